// Line shading: with ShadingSubEnable the offset memory is subtracted (down to
// 0), with ShadingMultEnable the result is multiplied by the gain memory, where
// 32768 >> CoefMultShift stands for 1.0 (cut to 16 bits). The stage works on
// the receiver's block stream and addresses the memories by stream position,
// the order the download sends the coefficients in.
#ifndef ZEFO_HW_STAGES_SHADING_H
#define ZEFO_HW_STAGES_SHADING_H

#include "stage.h"

namespace zefo_sim {

struct ShadingSettings {
  bool sub = false, mult = false;
  unsigned shift = 0;
  static ShadingSettings from(const PortRegisters& r);
};

class ShadingStage {
 public:
  void configure(const StageConfig& config);
  void process(Line& line);

  // The coefficients at a slot (past the memories: no correction).
  static uint16_t offsetAt(const ShadingMemory& memory, uint32_t slot);
  static uint16_t gainAt(const ShadingMemory& memory, uint32_t slot, unsigned shift);

 private:
  ShadingSettings settings_;
  const ShadingMemory* memory_ = nullptr;
};

}  // namespace zefo_sim

#endif
