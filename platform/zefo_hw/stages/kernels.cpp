/*
 * Implements the fast path's per-pixel loops: gathering samples through a source map, shading, and
 * the knee-table look-up, each as a plain loop plus, on x86-64, an AVX2 variant. An AVX2 variant
 * handles the largest prefix that fits its block size and returns how many pixels it did, and the
 * plain loop finishes the rest. avx2On starts out as the processor support detected at load time,
 * and useVectorUnits can switch it off. ClockGather::prepare must precede run; it turns a source
 * map into per-clock stream positions and lane patterns.
 */
#include "kernels.h"

#include <atomic>

#if defined(__x86_64__)
#include <immintrin.h>
// ZEFO_AVX2 compiles the AVX2 helpers into any x86-64 build, and avx2On decides at run time
// whether they are called.
#define ZEFO_AVX2 1
#endif

namespace zefo_sim::kernels {

namespace {

constexpr uint32_t kTableSize = 65536;

#ifdef ZEFO_AVX2
// Eight 32-bit words at base + scale * index[k]; only their low bits are used.
#define ZEFO_GATHER8(base, index, scale) _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), index, scale)

// Gathers sixteen samples per step. Each 32-bit word holds the wanted sample in its low half and
// the following sample above it, which the mask drops. The pack then interleaves the 128-bit
// halves, and the 0xD8 permute puts them back in order. The return value is a multiple of 16.
__attribute__((target("avx2"))) uint32_t gatherAvx2(const uint16_t* stream, const uint32_t* source, uint32_t n,
                                                    uint16_t* out) {
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i a = ZEFO_GATHER8(stream, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i)), 2);
    const __m256i b = ZEFO_GATHER8(stream, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i + 8)), 2);
    const __m256i packed = _mm256_packus_epi32(_mm256_and_si256(a, low), _mm256_and_si256(b, low));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return i;
}

// Table entries of eight inputs, each in the low bits of a 32-bit word.
template <class Entry>
__attribute__((target("avx2"))) inline __m256i tableWords(const uint16_t* in, const Entry* table) {
  // The 16-bit inputs are widened to 32-bit indices, so every index from 0 to 65535 can be
  // reached.
  const __m256i index = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
  const __m256i words = ZEFO_GATHER8(table, index, sizeof(Entry));
  // The mask keeps only the entry's own bits and drops the neighbouring entries read in the same
  // word.
  return _mm256_and_si256(words, _mm256_set1_epi32(sizeof(Entry) == 1 ? 0xFF : 0xFFFF));
}

__attribute__((target("avx2"))) uint32_t lookupAvx2(const uint16_t* in, const uint8_t* table, uint32_t n,
                                                    uint8_t* out) {
  // After the two packs, dword 1 holds pixels 8..11 and dword 4 holds pixels 4..7. This order
  // brings all 32 bytes back into input order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  uint32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i ab = _mm256_packus_epi32(tableWords(in + i, table), tableWords(in + i + 8, table));
    const __m256i cd = _mm256_packus_epi32(tableWords(in + i + 16, table), tableWords(in + i + 24, table));
    const __m256i bytes = _mm256_packus_epi16(ab, cd);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permutevar8x32_epi32(bytes, order));
  }
  return i;
}

__attribute__((target("avx2"))) uint32_t lookupAvx2(const uint16_t* in, const uint16_t* table, uint32_t n,
                                                    uint16_t* out) {
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // The 16-bit table takes sixteen pixels per step, and the 0xD8 qword permute undoes the pack's
    // interleaving.
    const __m256i packed = _mm256_packus_epi32(tableWords(in + i, table), tableWords(in + i + 8, table));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return i;
}

// Four output clocks at a time: one 64-bit gather when they share a lane pattern.
__attribute__((target("avx2"))) void clockGatherAvx2(const uint16_t* stream, const uint32_t* clock,
                                                     const uint16_t* pattern, const uint32_t* source,
                                                     uint32_t clocks, uint32_t n, uint16_t* out) {
  // pshufb masks: output lane k of a clock takes bytes 2 * l_k and 2 * l_k + 1.
  static const auto masks = [] {
    // Each gathered 64-bit word is one stream clock of four samples. pshufb indexes within a
    // 128-bit half, so output clocks 1 and 3 find theirs at byte 8, hence (c & 1) * 8. Pattern
    // 0x1B (lanes 3, 2, 1, 0) reverses a clock's pixels. The table is built once, on the first
    // call.
    std::vector<uint8_t> m(256 * 32);
    for (unsigned p = 0; p < 256; ++p)
      for (unsigned c = 0; c < 4; ++c)
        for (unsigned k = 0; k < 4; ++k) {
          const unsigned lane = (p >> (2 * k)) & 3;
          m[p * 32 + c * 8 + 2 * k] = static_cast<uint8_t>((c & 1) * 8 + 2 * lane);
          m[p * 32 + c * 8 + 2 * k + 1] = static_cast<uint8_t>((c & 1) * 8 + 2 * lane + 1);
        }
    return m;
  }();
  uint32_t q = 0;
  // q counts output clocks; four of them make sixteen output pixels per step.
  for (; q + 4 <= clocks; q += 4) {
    const uint16_t p = pattern[q];
    // The single 64-bit gather applies only when all four clocks share one whole pattern; kLoose
    // is 0x100, so the test against 256 excludes it.
    if (p < 256 && pattern[q + 1] == p && pattern[q + 2] == p && pattern[q + 3] == p) {
      const __m128i index = _mm_loadu_si128(reinterpret_cast<const __m128i*>(clock + q));
      const __m256i words = _mm256_i32gather_epi64(reinterpret_cast<const long long*>(stream), index, 8);
      const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&masks[p * 32u]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * q), _mm256_shuffle_epi8(words, mask));
    } else {
      // Pixels from several stream clocks, as two-tap cameras send them: sixteen words at once.
      gatherAvx2(stream, source + 4 * q, 16, out + 4 * q);
    }
  }
  // Pixels after the last group of four clocks, including the n % 4 that belong to no clock, are
  // gathered one at a time.
  for (uint32_t i = 4 * q; i < n; ++i) out[i] = stream[source[i]];
}

// Shading in 16-bit lanes: the 32-bit product as its high and low halves.
__attribute__((target("avx2"))) uint32_t shadeAvx2(const uint16_t* in, uint16_t* out, const uint16_t* offset, const uint16_t* gain,
                                                   uint32_t n, uint16_t mask, unsigned align, unsigned shift) {
  const __m256i sampleMask = _mm256_set1_epi16(static_cast<short>(mask));
  const __m256i zero = _mm256_setzero_si256();
  const __m128i alignCount = _mm_cvtsi32_si128(static_cast<int>(align));
  const __m128i down = _mm_cvtsi32_si128(static_cast<int>(shift));
  const __m128i up = _mm_cvtsi32_si128(static_cast<int>(16 - shift));
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    // The mask and alignment place the sample as the camera link does, and subs_epu16 stops at 0
    // just as the plain loop does.
    v = _mm256_sll_epi16(_mm256_and_si256(v, sampleMask), alignCount);
    v = _mm256_subs_epu16(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offset + i)));
    const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gain + i));
    // mullo and mulhi give the low and high halves of the 32-bit product. lo shifted right by
    // shift, ORed with hi shifted left by 16 - shift, rebuilds product >> shift truncated to 16
    // bits.
    const __m256i lo = _mm256_mullo_epi16(v, g), hi = _mm256_mulhi_epu16(v, g);
    const __m256i result = _mm256_or_si256(_mm256_srl_epi16(lo, down), _mm256_sll_epi16(hi, up));
    // fits is all ones where hi >> shift is zero, meaning the shifted product fits in 16 bits.
    // Elsewhere, the inverted mask ORs the result up to 0xFFFF, matching the plain loop's clamp.
    const __m256i fits = _mm256_cmpeq_epi16(_mm256_srl_epi16(hi, down), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_or_si256(result, _mm256_xor_si256(fits, _mm256_cmpeq_epi16(zero, zero))));
  }
  return i;
}

// Evaluated once during static initialisation; __builtin_cpu_init must come first when the query
// runs that early.
const bool kHasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
// Atomic, so useVectorUnits can change it while other threads run kernels. Each kernel call loads
// it once with relaxed ordering.
std::atomic<bool> avx2On{kHasAvx2};
#endif


template <class Out>
void lookupLine(const uint16_t* __restrict in, const Out* __restrict table, unsigned tables, uint32_t n,
                Out* __restrict out) {
  // With one table, the AVX2 look-up takes whole blocks (32 bytes or 16 words) and the loop takes
  // the tail.
  if (tables == 1) {
    uint32_t i = 0;
#ifdef ZEFO_AVX2
    if (avx2On.load(std::memory_order_relaxed)) i = lookupAvx2(in, table, n, out);
#endif
    for (; i < n; ++i) out[i] = table[in[i]];
    return;
  }
  // With four tables, pixel i uses table i % 4; pixel 6, for example, reads table[2 * 65536 +
  // in[6]]. This case has no AVX2 variant.
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (uint32_t k = 0; k < 4; ++k) out[i + k] = table[k * kTableSize + in[i + k]];
  for (; i < n; ++i) out[i] = table[(i & 3) * kTableSize + in[i]];
}
}  // namespace

// Returns whether AVX2 is now on, so asking for on without processor support, or in a build
// without ZEFO_AVX2, returns false.
bool useVectorUnits(bool on) {
#ifdef ZEFO_AVX2
  avx2On = on && kHasAvx2;
  return avx2On;
#else
  (void)on;
  return false;
#endif
}

// Splits the map into output clocks of four pixels. clock_[q] is the stream clock (source / 4) of
// the first pixel. pattern_[q] packs each pixel's lane (source % 4) into two bits, and is kept
// only when all four pixels come from that clock; sources 13, 12, 15, 14 give clock 3 and pattern
// 0xB1.
void ClockGather::prepare(const uint32_t* source, uint32_t n) {
  source_.assign(source, source + n);
  clock_.assign(n / 4, 0);
  pattern_.assign(n / 4, kLoose);
  for (uint32_t q = 0; q < n / 4; ++q) {
    const uint32_t c = source[4 * q] / 4;
    uint16_t p = 0;
    bool whole = true;
    for (uint32_t k = 0; k < 4; ++k) {
      whole = whole && source[4 * q + k] / 4 == c;
      p = static_cast<uint16_t>(p | ((source[4 * q + k] & 3) << (2 * k)));
    }
    clock_[q] = c;
    if (whole) pattern_[q] = p;
  }
}

// The AVX2 path fetches whole 32-bit and 64-bit words, which is why the stream must be readable
// past its end.
void ClockGather::run(const uint16_t* stream, uint16_t* out) const {
#ifdef ZEFO_AVX2
  if (avx2On.load(std::memory_order_relaxed)) {
    clockGatherAvx2(stream, clock_.data(), pattern_.data(), source_.data(), static_cast<uint32_t>(clock_.size()),
                    static_cast<uint32_t>(source_.size()), out);
    return;
  }
#endif
  const uint32_t n = static_cast<uint32_t>(source_.size());
  for (uint32_t i = 0; i < n; ++i) out[i] = stream[source_[i]];
}

// The plain loop computes in 32 bits, so v 0x8000 times gain 0x4000, shifted by 12, gives 0x20000
// and is clamped to 0xFFFF. A shift outside 1..16 leaves the whole line to this loop.
void shade(const uint16_t* __restrict in, uint16_t* __restrict out, const uint16_t* __restrict offset,
           const uint16_t* __restrict gain, uint32_t n, uint16_t mask, unsigned align, unsigned shift) {
  uint32_t i = 0;
#ifdef ZEFO_AVX2
  if (avx2On.load(std::memory_order_relaxed) && shift >= 1 && shift <= 16) i = shadeAvx2(in, out, offset, gain, n, mask, align, shift);
#endif
  for (; i < n; ++i) {
    uint32_t v = static_cast<uint32_t>(in[i] & mask) << align;
    v = v > offset[i] ? v - offset[i] : 0;
    v = (v * gain[i]) >> shift;
    out[i] = static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v);
  }
}

void lookup(const uint16_t* in, const uint8_t* table, unsigned tables, uint32_t n, uint8_t* out) {
  lookupLine(in, table, tables, n, out);
}

void lookup(const uint16_t* in, const uint16_t* table, unsigned tables, uint32_t n, uint16_t* out) {
  lookupLine(in, table, tables, n, out);
}

}  // namespace zefo_sim::kernels
