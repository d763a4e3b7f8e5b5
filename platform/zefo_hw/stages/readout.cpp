/*
 * Builds the index maps that put the receiver's block stream back into sensor order.
 * placementSource gives each sensor pixel its block-stream position. readoutMap composes that map
 * with receiverSource, so each sensor pixel also knows its link-line position. ReadoutStage hands
 * placementSource to ReorderStage, which applies it to each line.
 */
#include "readout.h"

#include <algorithm>

namespace zefo_sim {

namespace {
constexpr uint32_t kGroup = 4;
}

std::vector<uint32_t> placementSource(const ReadoutSettings& s, uint32_t width) {
  const uint32_t regions = (s.taps & 3) + 1;
  // Whole rounds of blocks per region. Example: width 100 with two regions gives 100 / 8 = 12
  // blocks each, covering 96 pixels; stream positions 96..99 fill the four pixels left.
  const uint32_t blocks = width / (kGroup * regions);
  std::vector<uint32_t> source(width, 0);
  std::vector<bool> covered(width, false);
  for (uint32_t t = 0; t < regions; ++t) {
    const bool backwards = (s.direction >> t) & 1;
    // A backward region's first block ends at its right edge. Example: width 100, two regions,
    // region 1 backwards starts at 2 * 100 / 2 - 4 = 96 and steps to 92, 88, and so on.
    const int64_t start = backwards ? int64_t{t + 1} * width / regions - kGroup : int64_t{t} * width / regions;
    const int64_t step = backwards ? -int64_t{kGroup} : int64_t{kGroup};
    for (uint32_t b = 0; b < blocks; ++b)
      for (uint32_t k = 0; k < kGroup; ++k) {
        // Within a block, k counts upward even in a backward region; reversing the pixels inside a
        // group is left to the receiver's mirror and swap bits.
        const auto x = static_cast<uint32_t>(start + b * step + k);
        source[x] = (b * regions + t) * kGroup + k;
        covered[x] = true;
      }
  }
  // The regions never overlap (each stays within its W / R pixels), so the
  // positions past the blocks fill exactly the pixels left.
  uint32_t next = blocks * regions * kGroup;
  for (uint32_t x = 0; x < width; ++x)
    if (!covered[x]) source[x] = std::min(next++, width - 1);
  return source;
}

ReadoutMap readoutMap(const ReadoutSettings& settings, uint32_t width) {
  const std::vector<uint32_t> receiver = receiverSource(settings, width);
  ReadoutMap map;
  map.slot = placementSource(settings, width);
  map.source.resize(width);
  // Composition of the two maps: sensor pixel x sits at stream position slot[x], which the
  // receiver reads from link position receiver[slot[x]].
  for (uint32_t x = 0; x < width; ++x) map.source[x] = receiver[map.slot[x]];
  return map;
}

}  // namespace zefo_sim
