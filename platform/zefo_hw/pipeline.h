// The way from a port's camera to the DMA: the camera makes the line, the
// design's stages (camera link, receiver, shading, readout reordering, knee
// LUT, window, output format) turn it into the bytes the DMA writes, and the image selector
// decides which frames are delivered. Everything is read from the port's
// registers and table memories at the start of a frame and prepared only when
// something changed; a line then runs through the fast path.
#ifndef ZEFO_HW_PIPELINE_H
#define ZEFO_HW_PIPELINE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "camera/camera_settings.h"
#include "decoders.h"
#include "line_schedule.h"
#include "stages/fast_path.h"
#include "stages/image_selector.h"
#include "stages/stage.h"
#include "stages/window.h"
#include "timing_host.h"

namespace zefo_sim {

// Register values by name; 0 for a register the design lacks.
class RegisterSource {
 public:
  virtual ~RegisterSource() = default;
  virtual uint64_t registerValue(const std::string& name) const = 0;
};

// What a channel needs from its board while it runs.
class ChannelHost : public RegisterSource, public timing::TimingHost {
 public:
  virtual std::shared_ptr<const CameraSettings> cameraSettings(unsigned port) const = 0;
  virtual bool pacing() const = 0;
  // Copies the port's table memories into `copy` unless it holds their
  // current generation already; true when it copied.
  virtual bool refreshMemories(unsigned port, PortMemories& copy) const = 0;
};

struct FrameGeometry {
  uint32_t cameraLines = 0;  // lines the camera sends per frame
  uint32_t outputWidth = 0;  // pixels per delivered line
  uint32_t outputLines = 0;
  unsigned bytesPerPixel = 1;
  size_t outputLineBytes() const { return size_t{outputWidth} * bytesPerPixel; }
};

class ChannelPipeline {
 public:
  explicit ChannelPipeline(unsigned channel) : port_(channel) {}

  void beginFrame(const ChannelHost& host);
  const FrameGeometry& geometry() const { return geometry_; }
  // Image selector: whether camera frame n (from 1) is delivered.
  bool passes(int64_t cameraFrame) const { return selector_.passes(cameraFrame); }
  bool passesAny() const { return selector_.passesAny(); }
  // Window: whether a camera line of the frame is delivered.
  bool takes(uint32_t cameraLine) const { return window_.takes(cameraLine); }
  // The camera's line of its frame cameraFrame through the stages into dst
  // (outputLineBytes()).
  void produceLine(const LineRequest& request, int64_t cameraFrame, uint8_t* dst);
  // A line the camera takes but nobody reads.
  void skipLine(const LineRequest& request) { camera_.skip(request); }

 private:
  const unsigned port_;
  bool configured_ = false;
  PortRegisters registers_;
  LinkInfo link_;
  int readout_ = 0;  // the camera's, whose link order the fast path undoes
  PortMemories memories_;
  FrameGeometry geometry_;
  WindowSettings window_;
  ImageSelectorStage selector_;
  SimCamera camera_;
  FastPath fast_;
  std::vector<uint16_t> stream_;
};

}  // namespace zefo_sim

#endif
