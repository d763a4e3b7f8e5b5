/*
 * Cuts the window out of a sensor-ordered line. from() turns the clock-counted area registers into
 * pixels, and process() copies width pixels starting at x, padding with 0 past the line's end.
 */
#include "window.h"

namespace zefo_sim {

namespace {
// The design moves 4 pixels per clock; the window registers count clocks.
constexpr uint32_t kPixelsPerClock = 4;
}

WindowSettings WindowSettings::from(const PortRegisters& r) {
  WindowSettings w;
  // The register holds the width minus one, in clocks: AreaWidth 9 gives (9 + 1) * 4 = 40 pixels.
  // The offset likewise counts clocks: AreaXPos 3 drops 12 pixels.
  w.width = (static_cast<uint32_t>(r.areaWidth & 0xFFFFFFFFu) + 1) * kPixelsPerClock;
  w.height = static_cast<uint32_t>(r.areaHeight & 0xFFFFFFFFu) + 1;
  w.x = static_cast<uint32_t>(r.areaXPos & 0xFFFFFFFFu) * kPixelsPerClock;
  w.y = static_cast<uint32_t>(r.areaYPos & 0xFFFFFFFFu);
  return w;
}

void WindowStage::configure(const StageConfig& config) { settings_ = WindowSettings::from(config.registers); }

void WindowStage::process(const Line& line, Line& out) const {
  out.assign(settings_.width, 0);
  for (uint32_t i = 0; i < settings_.width; ++i) {
    // The sum is taken in size_t so that x + i does not wrap at 32 bits.
    const size_t x = size_t{settings_.x} + i;
    if (x < line.size()) out[i] = line[x];
  }
}

}  // namespace zefo_sim
