/*
 * Turns a port's register writes into the contents of its knee LUT and shading memories. classify
 * maps a register suffix to its decoder kind; each write then goes through write, which either
 * latches protocol state in the PortDecoder or stores into PortMemories and bumps its generation.
 * reset restores both to power-up while the generation keeps climbing.
 */
#include "decoders.h"

namespace zefo_sim {

namespace {

// The End register is 18 bits wide and read as a signed value.
int32_t signExtend18(uint64_t value) {
  const int32_t v = static_cast<int32_t>(value & 0x3FFFF);
  // Bit 17 is the sign: 0x3FFFF gives -1, 0x20000 gives -131072, 0x10000 stays 65536.
  return (v & 0x20000) ? v - 0x40000 : v;
}

}  // namespace

KneeLutMemory::KneeLutMemory() {
  // Identity curve: segment i runs from 64*i to 64*(i+1), so segment 1023 ends at 65536.
  for (auto& table : tables)
    for (unsigned i = 0; i < kSegments; ++i) table[i] = {static_cast<int32_t>(64 * i), static_cast<int32_t>(64 * (i + 1))};
}

ShadingMemory::ShadingMemory() : offset(kCapacity, 0), gain(kCapacity, 32768) {}

DecodedRegister PortDecoder::classify(const std::string& suffix) {
  static const struct {
    const char* suffix;
    DecodedRegister reg;
  } kTable[] = {
      {"KneeLutAddr", DecodedRegister::LutAddr},   {"KneeLutStart", DecodedRegister::LutStart},
      {"KneeLutEnd", DecodedRegister::LutEnd},     {"KneeLutWrite", DecodedRegister::LutWrite},
      {"CoefReset", DecodedRegister::CoefReset},   {"CoefOffset", DecodedRegister::CoefOffset},
      {"CoefData", DecodedRegister::CoefData},     {"CoefEol", DecodedRegister::CoefEol},
  };
  for (const auto& entry : kTable)
    if (suffix == entry.suffix) return entry.reg;
  return DecodedRegister::None;
}

void PortDecoder::reset(PortMemories& memories) {
  const uint64_t generation = memories.generation;
  // Carrying the old generation forward and adding one keeps a copy taken before the reset from
  // matching the fresh memories.
  memories = PortMemories{};
  memories.generation = generation + 1;
  *this = PortDecoder{};
}

void PortDecoder::write(DecodedRegister reg, uint64_t value, uint64_t previous, PortMemories& memories) {
  switch (reg) {
    case DecodedRegister::CoefData:
      // The hot path of a shading download: one store and a step.
      if (coefPosition_ < ShadingMemory::kCapacity && (coefTarget_ == 1 || coefTarget_ == 2)) {
        auto& memory = coefTarget_ == 1 ? memories.shading.offset : memories.shading.gain;
        memory[coefPosition_] = static_cast<uint16_t>(value);
        ++memories.generation;
      }
      ++coefPosition_;
      break;
    case DecodedRegister::CoefEol:
      // Every line of the download carries the same coefficients; the memory
      // holds one line, which each line rewrites.
      if (value != 0 && previous == 0) coefPosition_ = 0;
      break;
    case DecodedRegister::CoefReset:
      if (value != 0) coefPosition_ = 0;
      break;
    case DecodedRegister::CoefOffset:
      coefTarget_ = static_cast<uint32_t>(value);
      break;
    case DecodedRegister::LutAddr:
      // The address wraps: 1025 selects segment 1.
      lutAddr_ = static_cast<uint32_t>(value % KneeLutMemory::kSegments);
      break;
    case DecodedRegister::LutStart:
      lutStart_ = static_cast<int32_t>(value & 0xFFFF);
      break;
    case DecodedRegister::LutEnd:
      lutEnd_ = signExtend18(value);
      break;
    case DecodedRegister::LutWrite:
      // Bit t selects table t, so 0x5 stores into tables 0 and 2; the generation rises once if any
      // of the low four bits is set.
      for (unsigned t = 0; t < KneeLutMemory::kTables; ++t)
        if (value & (1u << t)) memories.lut.tables[t][lutAddr_] = {lutStart_, lutEnd_};
      if (value & 0xF) ++memories.generation;
      break;
    case DecodedRegister::None:
      break;
  }
}

}  // namespace zefo_sim
