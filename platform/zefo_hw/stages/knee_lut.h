// Knee LUT: the 16-bit sample picks segment v / 64 of the table memory of its
// lane (sensor pixel x uses table x % 4) and is interpolated between the
// segment's start and end: start + ((end - start) * (v % 64) + 32) / 64,
// rounded down, then held within 0..65535.
#ifndef ZEFO_HW_STAGES_KNEE_LUT_H
#define ZEFO_HW_STAGES_KNEE_LUT_H

#include "stage.h"

namespace zefo_sim {

uint16_t kneeLutMap(const KneeLutMemory& memory, unsigned table, uint16_t v);

class KneeLutStage {
 public:
  void configure(const StageConfig& config);
  void process(Line& line);

 private:
  const KneeLutMemory* memory_ = nullptr;
};

}  // namespace zefo_sim

#endif
