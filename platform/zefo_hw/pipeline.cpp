/*
 * Reads a port's registers by name and keeps its channel pipeline configured. At each frame start
 * the pipeline is rebuilt only when the registers, the camera link, the camera's readout or the
 * table memories changed. For each line, the camera fills the sample stream and the fast path
 * turns it into the output bytes. beginFrame has to run before produceLine, since it sizes the
 * stream and configures the fast path whose streamUsed() the camera is given.
 */
#include "pipeline.h"

#include "stages/kernels.h"

namespace zefo_sim {

PortRegisters PortRegisters::read(const RegisterSource& source, unsigned port) {
  // Port 0 reads the AA registers and any other port the AB ones, so port 1's width comes from
  // ABAreaWidth.
  const std::string prefix = port == 0 ? "AA" : "AB";
  auto r = [&](const char* suffix) { return source.registerValue(prefix + suffix); };
  PortRegisters p;
  p.areaWidth = r("AreaWidth");
  p.areaHeight = r("AreaHeight");
  p.areaXPos = r("AreaXPos");
  p.areaYPos = r("AreaYPos");
  p.outputFormat = r("OutputFormat");
  p.readOutTaps = r("ReadOutTaps");
  p.readOutDirection = r("ReadOutDirection");
  p.pixelOrder = r("PixelOrder");
  p.readOutMirror = r("ReadOutMirror");
  p.readOutSwap = r("ReadOutSwap");
  p.coefMultShift = r("CoefMultShift");
  p.shadingSubEnable = r("ShadingSubEnable");
  p.shadingMultEnable = r("ShadingMultEnable");
  p.imgSelectPeriod = r("ImgSelectPeriod");
  p.imgSelect = r("ImgSelect");
  return p;
}

void ChannelPipeline::beginFrame(const ChannelHost& host) {
  const PortRegisters registers = PortRegisters::read(host, port_);
  const WindowSettings window = WindowSettings::from(registers);
  camera_.configure(host.cameraSettings(port_));
  const LinkInfo link{camera_.width(), camera_.depth()};
  // refreshMemories runs on every frame, before the early return, so memories_ follows the table
  // memories even when nothing else changed, and a copy alone forces a reconfiguration.
  const bool memoriesChanged = host.refreshMemories(port_, memories_);
  // The first frame always configures, because configured_ starts false.
  if (configured_ && !memoriesChanged && registers == registers_ && link == link_ &&
      camera_.readout() == readout_)
    return;

  registers_ = registers;
  link_ = link;
  readout_ = camera_.readout();
  window_ = window;
  const StageConfig config{registers_, memories_, link_};
  selector_.configure(config);
  fast_.configure(config, camera_.linkOrder());
  // The stream gets kReadPast bytes of slack, counted in 16-bit samples (4 / 2 = 2 more), because
  // the gather kernels read whole 32-bit words past the last sample they use.
  stream_.resize(link_.lineLength + kernels::kReadPast / sizeof(uint16_t));
  geometry_.cameraLines = window.cameraLines();
  geometry_.outputWidth = window.width;
  geometry_.outputLines = window.height;
  geometry_.bytesPerPixel = fast_.bytesPerPixel();
  configured_ = true;
}

void ChannelPipeline::produceLine(const LineRequest& request, int64_t cameraFrame, uint8_t* dst) {
  // The camera's tap order and the receiver's reordering in one gather.
  camera_.sensorLine(request, cameraFrame, stream_.data(), fast_.streamUsed());
  fast_.process(stream_.data(), dst);
}

}  // namespace zefo_sim
