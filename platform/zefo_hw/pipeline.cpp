#include "pipeline.h"

#include <algorithm>

namespace zefo_sim {

namespace {

// The design moves 4 pixels per clock; the window registers count clocks.
constexpr uint32_t kPixelsPerClock = 4;

uint16_t sampleMask(int bitDepth) { return static_cast<uint16_t>((1u << bitDepth) - 1); }

// Width, height and offsets: camera lines above the window and samples left of
// it are dropped.
class WindowStage : public PixelStage {
 public:
  void beginFrame(const ChannelRegisters& regs, FrameGeometry& geometry) override {
    width_ = (static_cast<uint32_t>(regs("AreaWidth") & 0xFFFFFFFFu) + 1) * kPixelsPerClock;
    height_ = static_cast<uint32_t>(regs("AreaHeight") & 0xFFFFFFFFu) + 1;
    xpos_ = static_cast<uint32_t>(regs("AreaXPos") & 0xFFFFFFFFu) * kPixelsPerClock;
    ypos_ = static_cast<uint32_t>(regs("AreaYPos") & 0xFFFFFFFFu);
    geometry.sensorWidth = xpos_ + width_;
    geometry.cameraLines = ypos_ + height_;
    geometry.outputWidth = width_;
    geometry.outputLines = height_;
  }
  bool process(CameraLine& line) override {
    if (line.line < ypos_ || line.line - ypos_ >= height_) return false;
    auto& px = line.pixels;
    if (px.size() < size_t{xpos_} + width_) px.resize(size_t{xpos_} + width_, 0);
    px.erase(px.begin(), px.begin() + xpos_);
    px.resize(width_);
    return true;
  }

 private:
  uint32_t width_ = 0, height_ = 0, xpos_ = 0, ypos_ = 0;
};

}  // namespace

void produceCameraLine(const CameraSettings& settings, int64_t picture, const LineRequest& request,
                       uint32_t width, CameraLine& out) {
  const uint32_t line = request.cameraLine;
  out.picture = picture;
  out.line = line;
  out.bitDepth = settings.bitDepth;
  out.pixels.resize(width);
  const uint16_t mask = sampleMask(settings.bitDepth);
  if (settings.pattern == 1) {
    std::fill(out.pixels.begin(), out.pixels.end(), static_cast<uint16_t>(settings.value & mask));
    return;
  }
  const uint64_t base = static_cast<uint64_t>(picture) + line;
  for (uint32_t x = 0; x < width; ++x) out.pixels[x] = static_cast<uint16_t>((base + x) & mask);
  const int shift = settings.bitDepth - 8;
  const uint64_t pic = static_cast<uint64_t>(picture);
  for (uint32_t x = 0; x < std::min<uint32_t>(width, 8); ++x) {
    uint64_t byte = x < 4 ? (pic >> (8 * x)) & 0xFF : (uint64_t{line} >> (8 * (x - 4))) & 0xFF;
    out.pixels[x] = static_cast<uint16_t>(byte << shift);
  }
}

ChannelPipeline::ChannelPipeline(unsigned channel) : prefix_(channel == 0 ? "AA" : "AB") {
  stages_.push_back(std::make_unique<WindowStage>());
}

void ChannelPipeline::beginFrame(const RegisterSource& source) {
  ChannelRegisters regs(source, prefix_);
  geometry_ = FrameGeometry{};
  for (auto& stage : stages_) stage->beginFrame(regs, geometry_);

  // Output format bit: 1 = 16-bit pixels, 0 = 8-bit pixels.
  geometry_.bytesPerPixel = (regs("OutputFormat") & 1) ? 2 : 1;
}

bool ChannelPipeline::produceLine(CameraLine& line, std::vector<uint8_t>& out) {
  for (auto& stage : stages_)
    if (!stage->process(line)) return false;

  // Output format: 8 bit keeps the top 8 bits of the sample, 16 bit keeps the
  // sample right-aligned, little-endian.
  const auto& px = line.pixels;
  if (geometry_.bytesPerPixel == 1) {
    const int shift = std::max(line.bitDepth - 8, 0);
    out.resize(px.size());
    for (size_t i = 0; i < px.size(); ++i) out[i] = static_cast<uint8_t>(px[i] >> shift);
  } else {
    out.resize(px.size() * 2);
    for (size_t i = 0; i < px.size(); ++i) {
      out[2 * i] = static_cast<uint8_t>(px[i] & 0xFF);
      out[2 * i + 1] = static_cast<uint8_t>(px[i] >> 8);
    }
  }
  return true;
}

}  // namespace zefo_sim
