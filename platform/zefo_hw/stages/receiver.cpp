/*
 * Turns a link line into the block stream, and moves the pixels of a line by a precomputed index
 * map. ReadoutSettings::from masks the readout registers into settings. receiverSource computes,
 * for each stream position, the link position it reads. ReorderStage caches that map per settings
 * and line length, then applies it to each line through a scratch buffer, so configure() must run
 * before process().
 */
#include "receiver.h"

#include <algorithm>

namespace zefo_sim {

namespace {
constexpr uint32_t kGroup = 4;  // P, the pixels per clock after the receiver
}

ReadoutSettings ReadoutSettings::from(const PortRegisters& r) {
  // Each register is cut to its field width; lanes is set to 4 here.
  return {static_cast<uint32_t>(r.readOutTaps & 3),   static_cast<uint32_t>(r.readOutDirection & 0xF),
          static_cast<uint32_t>(r.pixelOrder & 0xFF), static_cast<uint32_t>(r.readOutMirror & 0xF),
          static_cast<uint32_t>(r.readOutSwap & 0xF), 4};
}

std::vector<uint32_t> receiverSource(const ReadoutSettings& s, uint32_t width) {
  // Any lane count other than 8 is treated as 4.
  const uint32_t lanes = s.lanes == 8 ? 8 : 4;
  const uint32_t fieldBits = lanes == 8 ? 3 : 2, fieldMask = lanes - 1;
  // Example: width 10 with 4 lanes lane-orders the 8 positions of two whole words; positions 8 and
  // 9 pass through as they are.
  const uint32_t ordered = width / lanes * lanes;  // whole words
  // The link position behind position q of the lane-ordered stream.
  auto laneOrdered = [&](uint32_t q) {
    if (q >= ordered) return q;
    // Output lane j takes the input lane named by field j of pixelOrder. With the default 0xE4,
    // the 2-bit fields read 0, 1, 2, 3, so the order is unchanged.
    return q / lanes * lanes + ((s.pixelOrder >> (fieldBits * (q % lanes))) & fieldMask);
  };
  const uint32_t regions = (s.taps & 3) + 1;
  const uint32_t blocks = width / (kGroup * regions);
  std::vector<uint32_t> source(width);
  for (uint32_t b = 0; b < blocks; ++b)
    for (uint32_t t = 0; t < regions; ++t) {
      // Bit 0 of exchange (mirror) swaps k within a pair and bit 1 (swap) swaps the pairs. With
      // both set, k ^ 3 reverses the group: k = 0 reads pixel 3 of the group.
      const uint32_t exchange = ((s.mirror >> t) & 1) | (((s.swap >> t) & 1) << 1);
      for (uint32_t k = 0; k < kGroup; ++k) {
        // Pixel n of region t is position n * R + t of the lane-ordered stream.
        const uint32_t n = b * kGroup + (k ^ exchange);
        source[(b * regions + t) * kGroup + k] = laneOrdered(n * regions + t);
      }
    }
  // Positions past the last whole round of blocks read their own link position.
  for (uint32_t p = blocks * regions * kGroup; p < width; ++p) source[p] = p;
  return source;
}

void ReorderStage::configure(const StageConfig& config) {
  const ReadoutSettings settings = ReadoutSettings::from(config.registers);
  // The map is rebuilt only when the settings or the line length change, so configuring once per
  // frame rebuilds nothing otherwise.
  if (valid_ && settings == settings_ && width_ == config.link.lineLength) return;
  settings_ = settings;
  width_ = config.link.lineLength;
  source_ = map_(settings_, width_);
  scratch_.resize(width_);
  valid_ = true;
}

void ReorderStage::process(Line& line) {
  // Gathering into scratch_ first is needed because a source position may lie before p, where the
  // line would already have been overwritten. The line must hold at least width_ samples.
  for (uint32_t p = 0; p < width_; ++p) scratch_[p] = line[source_[p]];
  std::copy(scratch_.begin(), scratch_.end(), line.begin());
}

}  // namespace zefo_sim
