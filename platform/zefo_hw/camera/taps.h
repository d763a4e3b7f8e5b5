// The order in which a multi-tap camera sends the pixels of a line over the
// link, from the readout diagrams: per pixel clock one pixel of each tap, tap 1
// first, each tap reading its segment of the sensor line in its arrow's
// direction. Nothing here knows how the board undoes it.
#ifndef ZEFO_HW_CAMERA_TAPS_H
#define ZEFO_HW_CAMERA_TAPS_H

#include <cstdint>
#include <vector>

#include "../stages/kernels.h"

namespace zefo_sim {

// The camera's diagram of a readout mode ("12> <34"), or nullptr for a value
// that is no readout mode.
const char* tapDiagram(int mode);
// The number of taps of a mode's camera (0 for no mode); a line's width must
// be a multiple of it.
uint32_t tapCount(int mode);
// For each link position of a line `width` pixels wide: the sensor pixel it
// carries.
std::vector<uint32_t> linkOrder(int mode, uint32_t width);

// Sends a sensor-order line in the camera's tap order.
class TapOrder {
 public:
  void configure(int mode, uint32_t width);
  bool natural() const { return natural_; }
  // For each link position, the sensor pixel it carries.
  const std::vector<uint32_t>& pixelAt() const { return pixelAt_; }
  // out[link position] = line[the pixel it carries]; out holds width samples,
  // line is readable kernels::kReadPast bytes past them.
  void send(const uint16_t* line, uint16_t* out) const;

 private:
  bool natural_ = true;
  uint32_t width_ = 0;
  std::vector<uint32_t> pixelAt_;
  kernels::ClockGather gather_;
};

}  // namespace zefo_sim

#endif
