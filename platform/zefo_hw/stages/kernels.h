// The per-pixel loops of the fast path, one per stage, over whole lines.
// Where the processor has AVX2 the vectorisable ones run in a variant built
// for it, chosen once at load time.
#ifndef ZEFO_HW_STAGES_KERNELS_H
#define ZEFO_HW_STAGES_KERNELS_H

#include <cstdint>
#include <vector>

// A function built twice, for AVX2 and for the baseline, picked at load time. Not in sanitizer
// builds: the picking runs while the library is relocated, before the sanitizer's runtime is
// ready, and an instrumented picker crashes there.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEFO_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEFO_SANITIZED_BUILD 1
#endif
#if defined(__x86_64__) && !defined(ZEFO_SANITIZED_BUILD)
#define ZEFO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZEFO_VECTOR_CLONES
#endif

namespace zefo_sim::kernels {

// Gathers and table look-ups read whole 32-bit words: the stream of a gather
// and every table must be readable this many bytes past their last entry.
constexpr unsigned kReadPast = 4;

// Whether the AVX2 variants run (when the processor has them; on by default).
// Tests switch them off to hold the plain loops to the same results.
bool useVectorUnits(bool on);

// out[i] = stream[source[i]], prepared for the way taps move pixels: where the
// four pixels of an output clock come from the four pixels of one stream clock,
// that clock is fetched at once and its lanes put in order; other pixels are
// gathered sixteen at a time.
class ClockGather {
 public:
  // source[i] for the n output pixels.
  void prepare(const uint32_t* source, uint32_t n);
  // stream readable kReadPast bytes past its last entry.
  void run(const uint16_t* stream, uint16_t* out) const;

 private:
  static constexpr uint16_t kLoose = 0x100;  // the clock's pixels come from several clocks
  std::vector<uint32_t> source_;
  std::vector<uint32_t> clock_;     // per output clock: its stream clock
  std::vector<uint16_t> pattern_;   // per output clock: the source lane of each pixel, 2 bits each
};

// Camera link, then shading: v = (in[i] & mask) << align; v -= offset[i]
// (down to 0); out[i] = v * gain[i] >> shift (up to 65535).
void shade(const uint16_t* in, uint16_t* out, const uint16_t* offset, const uint16_t* gain, uint32_t n, uint16_t mask,
           unsigned align, unsigned shift);
// Knee table with the output format folded in: out[i] = table[in[i]], or with
// four tables, table + (i % 4) * 65536.
void lookup(const uint16_t* in, const uint8_t* table, unsigned tables, uint32_t n, uint8_t* out);
void lookup(const uint16_t* in, const uint16_t* table, unsigned tables, uint32_t n, uint16_t* out);

}  // namespace zefo_sim::kernels

#endif
