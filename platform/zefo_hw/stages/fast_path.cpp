#include "fast_path.h"

#include <algorithm>
#include <cstring>

#include "knee_lut.h"
#include "readout.h"
#include "shading.h"

namespace zefo_sim {

namespace {
constexpr size_t kTableSize = 65536;
}

void FastPath::configure(const StageConfig& config) {
  const WindowSettings window = WindowSettings::from(config.registers);
  const uint32_t lineLength = config.link.lineLength;
  width_ = window.width;
  valid_ = window.x < lineLength ? std::min(window.width, lineLength - window.x) : 0;
  bytesPerPixel_ = (config.registers.outputFormat & 1) ? 2 : 1;
  align_ = static_cast<unsigned>(16 - config.link.depth);
  sampleMask_ = static_cast<uint16_t>((1u << config.link.depth) - 1);

  const ReadoutMap map = readoutMap(ReadoutSettings::from(config.registers), lineLength);
  source_.resize(valid_);
  contiguous_ = true;
  for (uint32_t i = 0; i < valid_; ++i) {
    source_[i] = map.source[window.x + i];
    if (source_[i] != window.x + i) contiguous_ = false;
  }
  firstSource_ = window.x;

  const ShadingSettings shading = ShadingSettings::from(config.registers);
  shading_ = shading.sub || shading.mult;
  multShift_ = 15 - shading.shift;
  offset_.assign(shading_ ? valid_ : 0, 0);
  gain_.assign(shading_ ? valid_ : 0, 0);
  const ShadingMemory& memory = config.memories.shading;
  for (uint32_t i = 0; shading_ && i < valid_; ++i) {
    // Disabled parts become the neutral 0 and 1.0.
    const uint32_t slot = map.slot[window.x + i];
    offset_[i] = shading.sub ? ShadingStage::offsetAt(memory, slot) : 0;
    gain_[i] = shading.mult ? ShadingStage::gainAt(memory, slot, shading.shift)
                            : static_cast<uint16_t>(1u << multShift_);
  }

  const KneeLutMemory& lut = config.memories.lut;
  bool same = true;
  for (unsigned t = 1; t < KneeLutMemory::kTables && same; ++t)
    same = std::memcmp(&lut.tables[t], &lut.tables[0], sizeof(lut.tables[0])) == 0;
  tables_ = same ? 1 : KneeLutMemory::kTables;
  table8_.clear();
  table16_.clear();
  if (bytesPerPixel_ == 1)
    table8_.resize(kTableSize * tables_);
  else
    table16_.resize(kTableSize * tables_);
  for (unsigned t = 0; t < tables_; ++t) {
    for (size_t in = 0; in < kTableSize; ++in) {
      const auto internal = shading_ ? static_cast<uint16_t>(in)
                                     : static_cast<uint16_t>((in & sampleMask_) << align_);
      const uint16_t out = kneeLutMap(lut, t, internal);
      if (bytesPerPixel_ == 1)
        table8_[t * kTableSize + in] = static_cast<uint8_t>(out >> 8);
      else
        table16_[t * kTableSize + in] = out;
    }
  }
  scratch_.resize(valid_);
  scratch16_.resize(valid_);
}

template <class Out>
void FastPath::run(const uint16_t* stream, Out* dst) {
  const Out* table = bytesPerPixel_ == 1 ? reinterpret_cast<const Out*>(table8_.data())
                                         : reinterpret_cast<const Out*>(table16_.data());
  const uint32_t n = valid_;
  const uint16_t* in;
  if (contiguous_ && !shading_) {
    in = stream + firstSource_;
  } else {
    uint16_t* s = scratch_.data();
    if (contiguous_)
      std::memcpy(s, stream + firstSource_, n * sizeof(uint16_t));
    else
      for (uint32_t i = 0; i < n; ++i) s[i] = stream[source_[i]];
    if (shading_) {
      const uint16_t* off = offset_.data();
      const uint16_t* gain = gain_.data();
      const uint16_t mask = sampleMask_;
      const unsigned align = align_, shift = multShift_;
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t v = static_cast<uint32_t>(s[i] & mask) << align;
        v = v > off[i] ? v - off[i] : 0;
        v = (v * gain[i]) >> shift;
        s[i] = static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v);
      }
    }
    in = s;
  }
  if (tables_ == 1) {
    for (uint32_t i = 0; i < n; ++i) dst[i] = table[in[i]];
  } else {
    // The window starts on a clock, so output pixel i is on lane i % 4.
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4)
      for (uint32_t k = 0; k < 4; ++k) dst[i + k] = table[k * kTableSize + in[i + k]];
    for (; i < n; ++i) dst[i] = table[(i & 3) * kTableSize + in[i]];
  }
}

void FastPath::process(const uint16_t* stream, uint8_t* dst) {
  if (bytesPerPixel_ == 1) {
    run(stream, dst);
  } else {
    // 16-bit pixels are little-endian, as the host reads them on this machine.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    uint16_t* out = reinterpret_cast<uint16_t*>(dst);
    if (reinterpret_cast<uintptr_t>(dst) % alignof(uint16_t) == 0) {
      run(stream, out);
    } else {
      run(stream, scratch16_.data());
      std::memcpy(dst, scratch16_.data(), size_t{valid_} * 2);
    }
  }
  std::memset(dst + size_t{valid_} * bytesPerPixel_, 0, size_t{width_ - valid_} * bytesPerPixel_);
}

}  // namespace zefo_sim
