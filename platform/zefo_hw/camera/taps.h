// The order in which a multi-tap camera sends the pixels of a line: for a
// readout mode, the stream that the board's readout reordering, programmed for
// that same mode, puts back into sensor order.
#ifndef ZEFO_HW_CAMERA_TAPS_H
#define ZEFO_HW_CAMERA_TAPS_H

#include <cstdint>
#include <vector>

#include "../stages/kernels.h"
#include "../stages/readout.h"

namespace zefo_sim {

// Modes of up to four taps; the eight-tap ones need a wider pixel order than
// the design has.
bool tapOrderKnown(int mode);
// The reordering registers a mode programs.
ReadoutSettings tapOrderSettings(int mode);

// Sends a sensor-order line in the camera's tap order.
class TapOrder {
 public:
  void configure(int mode, uint32_t width);
  bool natural() const { return natural_; }
  // out[position of pixel x] = line[x]; out holds width samples, line is
  // readable kernels::kReadPast bytes past them.
  void scatter(const uint16_t* line, uint16_t* out) const;

 private:
  bool natural_ = true;
  uint32_t width_ = 0;
  kernels::ClockGather pixelAt_;  // the pixel each stream position carries
};

}  // namespace zefo_sim

#endif
