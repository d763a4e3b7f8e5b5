/* KneeLutData: the record passed by pointer as the value of FG_KNEE_LUT.
 *
 * A host reads a curve in two steps: a get with `values` null fills `count` (and the other
 * fields); a second get with an array of `count` doubles copies the points. A set hands a
 * curve of 1025 points in the range 0.0 (black) .. 1.0 (full scale); the record's `channel`
 * selects the curve (0 grey or red, 1 green, 2 blue).
 *
 * The layout is fixed at 24 bytes: the pointer at offset 0 (on a 32-bit target the 4 bytes
 * after it are an unused word), `channel` at 8, `count` at 12, `kind` at 16, `flag` at 20. */
#ifndef VELMORA_KNEE_LUT_H
#define VELMORA_KNEE_LUT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KneeLutData {
  double* values; /* array of `count` doubles; may be null on a get */
#if UINTPTR_MAX == 0xFFFFFFFFu
  uint32_t unused; /* neither read nor written by the applet */
#endif
  uint32_t channel; /* 0 grey or red, 1 green, 2 blue */
  uint32_t count;   /* number of points; a set takes exactly 1025 */
  int32_t kind;     /* stored with the curve and handed back unchanged; built-in curves carry 3 */
  uint8_t flag;     /* stored with the curve and handed back unchanged */
} KneeLutData;

#define KNEE_LUT_POINTS 1025

#ifdef __cplusplus
}
#define VELMORA_KNEE_LUT_ASSERT(cond, text) static_assert(cond, text)
#else
#define VELMORA_KNEE_LUT_ASSERT(cond, text) _Static_assert(cond, text)
#endif

VELMORA_KNEE_LUT_ASSERT(sizeof(KneeLutData) == 24, "KneeLutData is 24 bytes");
VELMORA_KNEE_LUT_ASSERT(offsetof(KneeLutData, values) == 0, "values at offset 0");
VELMORA_KNEE_LUT_ASSERT(offsetof(KneeLutData, channel) == 8, "channel at offset 8");
VELMORA_KNEE_LUT_ASSERT(offsetof(KneeLutData, count) == 12, "count at offset 12");
VELMORA_KNEE_LUT_ASSERT(offsetof(KneeLutData, kind) == 16, "kind at offset 16");
VELMORA_KNEE_LUT_ASSERT(offsetof(KneeLutData, flag) == 20, "flag at offset 20");

#undef VELMORA_KNEE_LUT_ASSERT

#endif
