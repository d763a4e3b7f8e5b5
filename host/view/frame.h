// One delivered picture of a port and what the page shows of it: statistics, the profile of a
// line, and a grey 8-bit JPEG scaled to fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::view {

struct Frame {
  int64_t picture = 0;
  int width = 0;
  int height = 0;
  int bytesPerPixel = 1;     // 1, or 2 for 16-bit samples (little-endian, as the DMA writes them)
  uint32_t fullScale = 255;  // the largest value a pixel can carry at the port's depth
  std::vector<uint8_t> data;

  size_t pixels() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
  uint32_t at(size_t index) const {
    if (bytesPerPixel == 1) return data[index];
    return static_cast<uint32_t>(data[2 * index]) | static_cast<uint32_t>(data[2 * index + 1]) << 8;
  }
};

constexpr int kHistogramBins = 256;

struct FrameStats {
  uint32_t min = 0;
  uint32_t max = 0;
  double mean = 0;
  // kHistogramBins equal bins over 0..fullScale; values above full scale count in the last.
  std::vector<uint64_t> histogram;
};

FrameStats frameStats(const Frame& frame);

// The values of one line; empty when the line is outside the frame.
std::vector<uint32_t> lineProfile(const Frame& frame, int line);

struct DisplayImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// 8-bit grey, full scale mapped to 255; a frame larger than maxSide in either direction is
// shrunk by a whole factor, each output pixel the mean of its block.
DisplayImage displayImage(const Frame& frame, int maxSide);

// Grey JPEG through libturbojpeg; throws HostError when the encoder fails.
std::string encodeJpeg(const DisplayImage& image, int quality);

}  // namespace velmora::view
