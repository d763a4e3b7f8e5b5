// The stages from the camera link to the output format fused into one pass over
// the window's pixels, with everything that depends only on the registers and
// memories prepared in configure(): the link position of every output pixel
// (receiver and readout reordering in one gather), its shading coefficients in
// fixed point (by its place in the receiver's block stream), and the knee
// table expanded to all 65536 inputs with the output format folded in (over
// the camera's samples when shading is off). Bit for bit what the stages give
// one after the other.
//
// Given the camera's link order, it reads the camera's line in sensor order
// instead: the camera's tap order and the receiver's reordering are then one
// gather, none at all when the registers undo the camera's readout mode.
#ifndef ZEFO_HW_STAGES_FAST_PATH_H
#define ZEFO_HW_STAGES_FAST_PATH_H

#include <cstdint>
#include <vector>

#include "kernels.h"
#include "stage.h"
#include "window.h"

namespace zefo_sim {

class FastPath {
 public:
  // linkOrder: for each link position the sensor pixel the camera sends there
  // (link.lineLength entries), or empty when the stream is the link's.
  void configure(const StageConfig& config, const std::vector<uint32_t>& linkOrder = {});
  // stream: the camera's line (link.lineLength samples, in the camera's order,
  // or the sensor's when configured with the link order; readable
  // kernels::kReadPast bytes further); dst: the window's width *
  // bytesPerPixel() bytes.
  void process(const uint16_t* stream, uint8_t* dst);
  unsigned bytesPerPixel() const { return bytesPerPixel_; }
  // How many samples from the stream's start the window's pixels come from.
  uint32_t streamUsed() const { return streamUsed_; }
  size_t lineBytes() const { return size_t{width_} * bytesPerPixel_; }

 private:
  template <class Out>
  void run(const uint16_t* stream, Out* dst);

  uint32_t width_ = 0;  // output pixels
  uint32_t valid_ = 0;  // of them, pixels inside the camera's line
  unsigned bytesPerPixel_ = 1;
  bool contiguous_ = true;  // source of output pixel i is firstSource_ + i
  uint32_t firstSource_ = 0;
  uint32_t streamUsed_ = 0;
  kernels::ClockGather source_;

  bool shading_ = false;
  unsigned align_ = 8;
  uint16_t sampleMask_ = 0xFF;
  unsigned multShift_ = 15;
  std::vector<uint16_t> offset_, gain_;

  // One table for every lane when the four table memories agree, else four;
  // indexed by the internal value with shading on, by the raw sample without.
  unsigned tables_ = 1;
  std::vector<uint8_t> table8_;
  std::vector<uint16_t> table16_;

  std::vector<uint16_t> scratch_;
  std::vector<uint16_t> scratch16_;  // an odd destination address
};

}  // namespace zefo_sim

#endif
