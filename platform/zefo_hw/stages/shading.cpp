/*
 * Applies per-pixel shading correction to a line: an optional offset subtraction held at 0, then
 * an optional fixed-point gain whose scale is set by the shift. Both coefficients are read from
 * the shading memory at the pixel's position in the line, and positions past the memory's capacity
 * get coefficients that change nothing.
 */
#include "shading.h"

#include <algorithm>

namespace zefo_sim {

ShadingSettings ShadingSettings::from(const PortRegisters& r) {
  return {(r.shadingSubEnable & 1) != 0, (r.shadingMultEnable & 1) != 0,
          static_cast<unsigned>(r.coefMultShift & 3)};
}

uint16_t ShadingStage::offsetAt(const ShadingMemory& memory, uint32_t slot) {
  return slot < ShadingMemory::kCapacity ? memory.offset[slot] : 0;
}

uint16_t ShadingStage::gainAt(const ShadingMemory& memory, uint32_t slot, unsigned shift) {
  // Past the memory, the gain is the value that stands for 1.0 at this shift. Example: shift 2
  // gives 8192, which leaves the sample unchanged.
  return slot < ShadingMemory::kCapacity ? memory.gain[slot]
                                                    : static_cast<uint16_t>(32768u >> shift);
}

void ShadingStage::configure(const StageConfig& config) {
  settings_ = ShadingSettings::from(config.registers);
  memory_ = &config.memories.shading;
}

void ShadingStage::process(Line& line) {
  for (size_t x = 0; x < line.size(); ++x) {
    const auto slot = static_cast<uint32_t>(x);
    uint32_t v = line[x];
    if (settings_.sub) {
      const uint32_t offset = offsetAt(*memory_, slot);
      // Subtraction stops at 0 instead of wrapping around.
      v = v > offset ? v - offset : 0;
    }
    // Example: shift 1, v = 1000, gain 24576 gives 1000 * 24576 >> 14 = 1500. The product of two
    // 16-bit values is at most 65535 * 65535, which fits 32 bits before the clamp to 0xFFFF.
    if (settings_.mult) v = std::min<uint32_t>((v * gainAt(*memory_, slot, settings_.shift)) >> (15 - settings_.shift), 0xFFFF);
    line[x] = static_cast<uint16_t>(v);
  }
}

}  // namespace zefo_sim
