/*
 * Maps each 16-bit sample through a piecewise-linear table: the top 10 bits of the sample (v >> 6)
 * pick a segment, the low 6 bits interpolate between its ends, and process() picks the table by
 * pixel position, x & 3.
 */
#include "knee_lut.h"

#include <algorithm>

namespace zefo_sim {

uint16_t kneeLutMap(const KneeLutMemory& memory, unsigned table, uint16_t v) {
  const KneeLutMemory::Segment& s = memory.tables[table % KneeLutMemory::kTables][v >> 6];
  // Example: start 1000, end 1064, v & 63 = 33 gives 1000 + ((64 * 33 + 32) >> 6) = 1000 + 33 =
  // 1033. The +32 rounds to nearest. The 64-bit difference carries a falling segment's negative
  // step.
  const int64_t out = s.start + ((int64_t{s.end - s.start} * (v & 63) + 32) >> 6);
  return static_cast<uint16_t>(std::clamp<int64_t>(out, 0, 0xFFFF));
}

void KneeLutStage::configure(const StageConfig& config) { memory_ = &config.memories.lut; }

void KneeLutStage::process(Line& line) {
  for (size_t x = 0; x < line.size(); ++x) line[x] = kneeLutMap(*memory_, static_cast<unsigned>(x & 3), line[x]);
}

}  // namespace zefo_sim
