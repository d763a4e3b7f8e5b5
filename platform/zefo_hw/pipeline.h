// The way from the simulated camera to the DMA: a camera produces lines of
// samples, a per-channel pipeline turns each camera line into the bytes the DMA
// writes. The pipeline reads the channel's registers at the start of every frame.
//
// Today the pipeline holds the window and the output format; a model of the
// design's processing (readout reordering, shading, LUT, image selector,
// trigger timing) goes in as further PixelStages without touching the DMA side.
#ifndef ZEFO_HW_PIPELINE_H
#define ZEFO_HW_PIPELINE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "line_schedule.h"

namespace zefo_sim {

// Register values by name; 0 for a register the design lacks.
class RegisterSource {
 public:
  virtual ~RegisterSource() = default;
  virtual uint64_t registerValue(const std::string& name) const = 0;
};

struct CameraSettings {
  int pattern = 0;  // 0 moving ramp, 1 constant
  int bitDepth = 8;
  uint32_t value = 0;
};

struct CameraLine {
  int64_t picture = 0;
  uint32_t line = 0;  // camera line within the frame, from 0
  int bitDepth = 8;
  std::vector<uint16_t> pixels;
};

// Test pattern, ramp: sample x of line y of picture p is (x + y + p) masked to
// the bit depth, except the first eight samples, which carry p (samples 0-3)
// and y (samples 4-7) as bytes, least significant first, each shifted into the
// top 8 bits of the sample. Constant: every sample is the pattern value.
void produceCameraLine(const CameraSettings& settings, int64_t picture, const LineRequest& request,
                       uint32_t width, CameraLine& out);

struct FrameGeometry {
  uint32_t cameraLines = 0;  // lines the camera sends per frame
  uint32_t sensorWidth = 0;  // samples the camera sends per line
  uint32_t outputWidth = 0;  // pixels per delivered line
  uint32_t outputLines = 0;
  unsigned bytesPerPixel = 1;
  size_t outputLineBytes() const { return size_t{outputWidth} * bytesPerPixel; }
};

// The channel's registers: "AA"/"AB" + suffix.
class ChannelRegisters {
 public:
  ChannelRegisters(const RegisterSource& source, const std::string& prefix)
      : source_(source), prefix_(prefix) {}
  uint64_t operator()(const char* suffix) const { return source_.registerValue(prefix_ + suffix); }

 private:
  const RegisterSource& source_;
  const std::string& prefix_;
};

class PixelStage {
 public:
  virtual ~PixelStage() = default;
  virtual void beginFrame(const ChannelRegisters& regs, FrameGeometry& geometry) = 0;
  // false: the line is not delivered.
  virtual bool process(CameraLine& line) = 0;
};

class ChannelPipeline {
 public:
  explicit ChannelPipeline(unsigned channel);

  void beginFrame(const RegisterSource& source);
  const FrameGeometry& geometry() const { return geometry_; }
  // Runs a camera line through the stages; false when the line is not
  // delivered, else `out` holds the line's bytes.
  bool produceLine(CameraLine& line, std::vector<uint8_t>& out);

 private:
  std::string prefix_;
  std::vector<std::unique_ptr<PixelStage>> stages_;
  FrameGeometry geometry_;
};

}  // namespace zefo_sim

#endif
