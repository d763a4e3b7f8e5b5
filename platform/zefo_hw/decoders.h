// The design's table memories and the register protocols that fill them. The
// host reaches a memory only through a few registers (address, data, strobe);
// the decoders watch those writes as they happen and rebuild the memories from
// them, so a stage sees exactly what the writes put there.
#ifndef ZEFO_HW_DECODERS_H
#define ZEFO_HW_DECODERS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zefo_sim {

// Knee LUT: four table memories (one per pixel lane of a clock) of 1024
// segments; a segment holds its start (16 bits) and end (18 bits, signed, so a
// curve may end at 65536 or below 0).
struct KneeLutMemory {
  static constexpr unsigned kTables = 4;
  static constexpr unsigned kSegments = 1024;
  struct Segment {
    int32_t start = 0;
    int32_t end = 0;
  };
  std::array<std::array<Segment, kSegments>, kTables> tables;
  // Power-up content: the identity, as the applet's default curve for 8-bit output.
  KneeLutMemory();
};

// Line shading: an offset memory and a gain memory of one coefficient per
// position of the camera's pixel stream.
struct ShadingMemory {
  static constexpr uint32_t kCapacity = 16384;
  std::vector<uint16_t> offset;  // in 16-bit full scale
  std::vector<uint16_t> gain;    // 32768 >> CoefMultShift = 1.0
  // Power-up content: offset 0, gain 1.0 at shift 0.
  ShadingMemory();
};

struct PortMemories {
  KneeLutMemory lut;
  ShadingMemory shading;
  uint64_t generation = 0;  // counts changes; a copy with the same number is current
};

// Which decoder a register's writes go to. Built when the register file is.
enum class DecodedRegister : uint8_t {
  None,
  LutAddr, LutStart, LutEnd, LutWrite,
  CoefReset, CoefOffset, CoefData, CoefEol,
};

// Both decoders of one port. Not synchronised; the board holds its lock.
class PortDecoder {
 public:
  // Register suffix (after "AA"/"AB") of a decoded register, or None.
  static DecodedRegister classify(const std::string& suffix);

  // A write that reached a decoded register (value after masking; the value
  // the register held before is `previous`).
  void write(DecodedRegister reg, uint64_t value, uint64_t previous, PortMemories& memories);
  // The board was configured again: memories and protocol state power up.
  void reset(PortMemories& memories);

 private:
  // Knee LUT protocol: Addr, Start and End are latched; each set bit of a
  // Write strobe stores the latched segment into that table.
  uint32_t lutAddr_ = 0;
  int32_t lutStart_ = 0, lutEnd_ = 0;
  // Coefficient stream: CoefReset restarts at position 0, CoefOffset selects
  // the memory (1 offset, 2 gain, else none), each CoefData stores at the
  // next position, a rising CoefEol starts the next line at position 0.
  uint32_t coefPosition_ = 0;
  uint32_t coefTarget_ = 0;
};

}  // namespace zefo_sim

#endif
