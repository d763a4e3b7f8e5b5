/*
 * Turns a port's registers, memories and the camera's link order into a gather map, per-pixel
 * shading coefficients and expanded knee tables, then applies them to each line with the kernels.
 * configure must run before process, since it sizes the scratch buffers and tables that process
 * and run use. Output pixels that lie past the camera's line are written as zeros.
 */
#include "fast_path.h"

#include <algorithm>
#include <cstring>

#include "kernels.h"
#include "knee_lut.h"
#include "readout.h"
#include "shading.h"

namespace zefo_sim {

namespace {
constexpr size_t kTableSize = 65536;
}

void FastPath::configure(const StageConfig& config, const std::vector<uint32_t>& linkOrder) {
  const WindowSettings window = WindowSettings::from(config.registers);
  const uint32_t lineLength = config.link.lineLength;
  width_ = window.width;
  // valid_ is the part of the window inside the camera line. A 2048-sample line with x 2000 and
  // width 100 gives 48, and any x at or past 2048 gives 0.
  valid_ = window.x < lineLength ? std::min(window.width, lineLength - window.x) : 0;
  // Bit 0 of OutputFormat alone selects 16-bit output.
  bytesPerPixel_ = (config.registers.outputFormat & 1) ? 2 : 1;
  align_ = static_cast<unsigned>(16 - config.link.depth);
  sampleMask_ = static_cast<uint16_t>((1u << config.link.depth) - 1);

  ReadoutMap map = readoutMap(ReadoutSettings::from(config.registers), lineLength);
  // The camera's tap order folded in: output pixel i reads the sensor pixel sent at its link position.
  if (linkOrder.size() == lineLength)
    for (uint32_t& s : map.source) s = s < lineLength ? linkOrder[s] : s;
  // From here on, source[i] is the link position of output pixel i, with the window's first pixel
  // at index 0.
  const uint32_t* source = map.source.data() + window.x;
  contiguous_ = true;
  // The loop stops at the first mismatch. When every source equals window.x + i, no gather is
  // prepared and run reads the stream directly from firstSource_.
  for (uint32_t i = 0; i < valid_ && contiguous_; ++i) contiguous_ = source[i] == window.x + i;
  if (!contiguous_) source_.prepare(source, valid_);
  firstSource_ = window.x;
  // streamUsed_ tells the camera how many samples it must fill: up to the window's end when
  // contiguous, otherwise one past the highest source position.
  streamUsed_ = valid_ == 0 ? 0 : contiguous_ ? window.x + valid_ : *std::max_element(source, source + valid_) + 1;

  const ShadingSettings shading = ShadingSettings::from(config.registers);
  shading_ = shading.sub || shading.mult;
  // A neutral gain of 1 << multShift_ returns v unchanged after the shift by multShift_. For
  // example, shift 3 gives multShift_ 12 and a gain of 4096.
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
  // If every table memory equals the first one, a single expanded table serves all lanes, and the
  // look-up takes its one-table path.
  bool same = true;
  for (unsigned t = 1; t < KneeLutMemory::kTables && same; ++t)
    same = std::memcmp(&lut.tables[t], &lut.tables[0], sizeof(lut.tables[0])) == 0;
  tables_ = same ? 1 : KneeLutMemory::kTables;
  table8_.clear();
  table16_.clear();
  // Only the table for the chosen output width is built. The kReadPast extra entries let the
  // gather read a whole 32-bit word at the last index.
  if (bytesPerPixel_ == 1)
    table8_.resize(kTableSize * tables_ + kernels::kReadPast);
  else
    table16_.resize(kTableSize * tables_ + kernels::kReadPast);
  for (unsigned t = 0; t < tables_; ++t) {
    for (size_t in = 0; in < kTableSize; ++in) {
      // With shading on, the index is the shaded internal value. With it off, the camera-link
      // alignment is folded into the table so the raw sample indexes it directly; at depth 8, raw
      // 0x12 maps to internal 0x1200, and bits above the depth are ignored.
      const auto internal = shading_ ? static_cast<uint16_t>(in)
                                     : static_cast<uint16_t>((in & sampleMask_) << align_);
      const uint16_t out = kneeLutMap(lut, t, internal);
      if (bytesPerPixel_ == 1)
        table8_[t * kTableSize + in] = static_cast<uint8_t>(out >> 8);
      else
        table16_[t * kTableSize + in] = out;
    }
  }
  // scratch_ takes the gathered line, and scratch16_ takes 16-bit output bound for an odd address;
  // both are valid_ pixels long.
  scratch_.resize(valid_);
  scratch16_.resize(valid_);
}

template <class Out>
void FastPath::run(const uint16_t* stream, Out* dst) {
  // Out matches bytesPerPixel_, so only the table that configure built is cast.
  const Out* table = bytesPerPixel_ == 1 ? reinterpret_cast<const Out*>(table8_.data())
                                         : reinterpret_cast<const Out*>(table16_.data());
  const uint16_t* in = stream + firstSource_;
  if (!contiguous_) {
    // A non-contiguous map gathers the window's pixels into scratch_ first, so the later steps
    // work on a dense array.
    source_.run(stream, scratch_.data());
    in = scratch_.data();
  }
  if (!shading_) {
    kernels::lookup(in, table, tables_, valid_, dst);
    return;
  }
  // Shaded a piece at a time into the table: the 16-bit values stay in the
  // first-level cache instead of making a line-long pass of their own. Pieces
  // of a multiple of four pixels keep the lanes of four tables.
  constexpr uint32_t kPiece = 1024;
  // The piece lives on the stack: 1024 samples, 2 KiB.
  uint16_t piece[kPiece];
  for (uint32_t i = 0; i < valid_; i += kPiece) {
    // The last piece may be shorter; valid_ 2500 runs pieces of 1024, 1024 and 452.
    const uint32_t n = std::min(kPiece, valid_ - i);
    kernels::shade(in + i, piece, offset_.data() + i, gain_.data() + i, n, sampleMask_, align_, multShift_);
    kernels::lookup(piece, table, tables_, n, dst + i);
  }
}

void FastPath::process(const uint16_t* stream, uint8_t* dst) {
  if (valid_ == 0) {
    // The window lies past the camera's line.
  } else if (bytesPerPixel_ == 1) {
    run(stream, dst);
  } else {
    // 16-bit pixels are little-endian, as the host reads them on this machine.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    uint16_t* out = reinterpret_cast<uint16_t*>(dst);
    // Only an odd destination takes the detour through scratch16_ and memcpy.
    if (reinterpret_cast<uintptr_t>(dst) % alignof(uint16_t) == 0) {
      run(stream, out);
    } else {
      run(stream, scratch16_.data());
      std::memcpy(dst, scratch16_.data(), size_t{valid_} * 2);
    }
  }
  // The width_ - valid_ pixels past the camera line are zeroed; when valid_ is 0, that is the
  // whole line.
  std::memset(dst + size_t{valid_} * bytesPerPixel_, 0, size_t{width_ - valid_} * bytesPerPixel_);
}

}  // namespace zefo_sim
