// Readout reordering: the receiver's blocks (receiver.h) placed in sensor
// order, block b of region t from start(t) + b * step(t).
#ifndef ZEFO_HW_STAGES_READOUT_H
#define ZEFO_HW_STAGES_READOUT_H

#include <cstdint>
#include <vector>

#include "receiver.h"
#include "stage.h"

namespace zefo_sim {

// Per sensor pixel x < width: the position of the block stream that carries it.
std::vector<uint32_t> placementSource(const ReadoutSettings& settings, uint32_t width);

// Receiver and reordering together, for each sensor pixel x < width:
// source[x], the position of the link line that carries it; slot[x], its
// position in the block stream, by which the shading memories are addressed.
struct ReadoutMap {
  std::vector<uint32_t> source, slot;
};
ReadoutMap readoutMap(const ReadoutSettings& settings, uint32_t width);

// The block stream in, sensor order out.
class ReadoutStage : public ReorderStage {
 public:
  ReadoutStage() : ReorderStage(placementSource) {}
};

}  // namespace zefo_sim

#endif
