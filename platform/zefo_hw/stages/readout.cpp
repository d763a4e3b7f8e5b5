#include "readout.h"

#include <algorithm>

namespace zefo_sim {

namespace {
constexpr uint32_t kLanes = 4;
}

ReadoutSettings ReadoutSettings::from(const PortRegisters& r) {
  return {static_cast<uint32_t>(r.readOutTaps & 3), static_cast<uint32_t>(r.readOutDirection & 0xF),
          static_cast<uint32_t>(r.pixelOrder & 0xFF), static_cast<uint32_t>(r.readOutMirror & 0xF),
          static_cast<uint32_t>(r.readOutSwap & 0xF)};
}

ReadoutMap readoutMap(const ReadoutSettings& s, uint32_t width) {
  const uint32_t regions = (s.taps & 3) + 1;
  const uint32_t blocks = width / (kLanes * regions);
  ReadoutMap map;
  map.source.assign(width, 0);
  map.slot.assign(width, 0);
  std::vector<bool> covered(width, false);
  for (uint32_t t = 0; t < regions; ++t) {
    const bool backwards = (s.direction >> t) & 1;
    const uint32_t exchange = (((s.mirror >> t) & 1) ? 1u : 0u) | (((s.swap >> t) & 1) ? 2u : 0u);
    const int64_t start = backwards ? int64_t{t + 1} * width / regions - kLanes : int64_t{t} * width / regions;
    const int64_t step = backwards ? -int64_t{kLanes} : int64_t{kLanes};
    for (uint32_t b = 0; b < blocks; ++b) {
      const uint32_t clock = b * regions + t;
      for (uint32_t k = 0; k < kLanes; ++k) {
        const auto x = static_cast<uint32_t>(start + b * step + k);
        const uint32_t lane = (s.pixelOrder >> (2 * (k ^ exchange))) & 3;
        map.source[x] = clock * kLanes + lane;
        map.slot[x] = clock * kLanes + k;
        covered[x] = true;
      }
    }
  }
  uint32_t next = blocks * regions * kLanes;
  for (uint32_t x = 0; x < width; ++x)
    if (!covered[x]) map.source[x] = map.slot[x] = next++;
  return map;
}

void ReadoutStage::configure(const StageConfig& config) {
  const ReadoutSettings settings = ReadoutSettings::from(config.registers);
  if (valid_ && settings == settings_ && width_ == config.link.lineLength) return;
  settings_ = settings;
  width_ = config.link.lineLength;
  map_ = readoutMap(settings_, width_);
  scratch_.resize(width_);
  valid_ = true;
}

void ReadoutStage::process(Line& line) {
  for (uint32_t x = 0; x < width_; ++x) scratch_[x] = line[map_.source[x]];
  std::copy(scratch_.begin(), scratch_.end(), line.begin());
}

}  // namespace zefo_sim
