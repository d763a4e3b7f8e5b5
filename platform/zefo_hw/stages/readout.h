// Readout reordering: a multi-tap camera sends each line as clocks of four
// samples taken from its taps in turn; the stage puts them back in sensor order.
// Region t of the R = ReadOutTaps + 1 regions runs forwards or, with bit t of
// ReadOutDirection, backwards, one clock of four pixels at a time; clock c of
// the stream belongs to region c % R. Within a clock the lanes pass the
// PixelOrder selection (2-bit source lane per output lane), then ReadOutMirror
// bit t exchanges the pixels of each lane pair and ReadOutSwap bit t the pairs.
// Stream clocks past the last whole round of regions pass unchanged, in order,
// to the pixels the regions leave.
#ifndef ZEFO_HW_STAGES_READOUT_H
#define ZEFO_HW_STAGES_READOUT_H

#include <cstdint>
#include <vector>

#include "stage.h"

namespace zefo_sim {

struct ReadoutSettings {
  uint32_t taps = 0, direction = 0, pixelOrder = 0xE4, mirror = 0, swap = 0;
  static ReadoutSettings from(const PortRegisters& r);
  bool operator==(const ReadoutSettings&) const = default;
};

// For each sensor pixel x < width: source[x], the position in the camera's
// stream that carries it; slot[x], its place in the stream once the lanes of
// each clock are sorted (clock * 4 + output lane), the order in which the
// shading memories are addressed and downloaded.
struct ReadoutMap {
  std::vector<uint32_t> source, slot;
};
ReadoutMap readoutMap(const ReadoutSettings& settings, uint32_t width);

class ReadoutStage {
 public:
  void configure(const StageConfig& config);
  void process(Line& line);
  const ReadoutMap& map() const { return map_; }

 private:
  ReadoutSettings settings_;
  uint32_t width_ = 0;
  bool valid_ = false;
  ReadoutMap map_;
  Line scratch_;
};

}  // namespace zefo_sim

#endif
