// What every stage of the board's pipeline is configured from: the port's
// registers (read once per frame), its table memories and what the camera link
// tells about the incoming line. A stage prepares itself in configure() and
// then processes lines of 16-bit internal samples without allocating.
#ifndef ZEFO_HW_STAGES_STAGE_H
#define ZEFO_HW_STAGES_STAGE_H

#include <cstdint>
#include <vector>

#include "../decoders.h"

namespace zefo_sim {

class RegisterSource;

// The registers of one port the stages read ("AA…" or "AB…").
struct PortRegisters {
  uint64_t areaWidth = 0, areaHeight = 0, areaXPos = 0, areaYPos = 0;
  uint64_t outputFormat = 0;
  uint64_t readOutTaps = 0, readOutDirection = 0, pixelOrder = 0xE4, readOutMirror = 0, readOutSwap = 0;
  uint64_t coefMultShift = 0, shadingSubEnable = 0, shadingMultEnable = 0;
  uint64_t imgSelectPeriod = 0, imgSelect = 0;

  static PortRegisters read(const RegisterSource& source, unsigned port);
  bool operator==(const PortRegisters&) const = default;
};

// The link carries the camera's line length (line valid) and its samples at
// the top of the 16-bit internal word.
struct LinkInfo {
  uint32_t lineLength = 0;
  int depth = 8;
  bool operator==(const LinkInfo&) const = default;
};

struct StageConfig {
  const PortRegisters& registers;
  const PortMemories& memories;
  LinkInfo link;
};

using Line = std::vector<uint16_t>;

}  // namespace zefo_sim

#endif
