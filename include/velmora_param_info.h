/* The parameter description tree that Fg_getParameterInfo hands to the host: per port, a chain
 * of top-level categories (newest first, over `older`), each with an array of children that are
 * categories or parameter nodes. All records share one layout of 22 words; on a 32-bit target
 * every field sits at the word given in its comment (a double takes two words). */
#ifndef VELMORA_PARAM_INFO_H
#define VELMORA_PARAM_INFO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum ParameterInfoKind {
  PARAMINFO_CATEGORY = 0,
  PARAMINFO_ENUMERATION = 3,
  PARAMINFO_STRING = 5,
  PARAMINFO_FLOAT = 6,
  PARAMINFO_INTEGER = 11,
};

typedef struct ParameterInfoRecord ParameterInfoRecord;

struct ParameterInfoRecord {
  int32_t kind;          /* word 0 */
  int32_t index;         /* word 1: index among the parent's children */
  char* name;            /* word 2: category name, or the parameter's display name */
  char* fgName;          /* word 3: 0 for categories */
  int32_t access;        /* word 4 */
  int32_t attrA;         /* word 5 */
  int32_t attrB;         /* word 6 */
  int32_t id;            /* word 7 */
  union {                /* words 8 to 15 */
    struct {
      int32_t childCount;              /* word 8 */
      ParameterInfoRecord** children;  /* word 9 */
      int32_t nextChildIndex;          /* word 10 */
      int32_t unused11, unused12;
      int32_t zero13;                  /* word 13 */
    } category;
    struct {
      int32_t min; /* word 8 */
      int32_t max; /* word 9 */
      int32_t inc; /* word 10 */
    } integer;
    struct {
      double min; /* words 8-9 */
      double max; /* words 10-11 */
      double inc; /* words 12-13 */
    } floating;
    struct {
      int32_t unused8;
      char* fileFilter; /* word 9 */
      int32_t zero10;   /* word 10 */
      int32_t unused11, unused12;
      int32_t zero13;   /* word 13 */
    } string;
    struct {
      int32_t count;        /* word 8 */
      char** names;         /* word 9 */
      int32_t* values;      /* word 10 */
      int32_t unused11, unused12;
      char** descriptions;  /* word 13: entries may be null */
    } enumeration;
    int32_t words[8];
  } u;
  ParameterInfoRecord* older; /* word 16: top-level categories only */
  ParameterInfoRecord* newer; /* word 17: top-level categories only */
  int32_t level;              /* word 18: categories */
  char* parentName;           /* word 19: child categories */
  char* unit;                 /* word 20: nodes */
  int32_t port;               /* word 21 */
};

#ifdef __cplusplus
}
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#define VELMORA_PARAMINFO_AT(field, word) \
  _Static_assert(offsetof(ParameterInfoRecord, field) == 4 * (word), #field " sits at word " #word)
#ifdef __cplusplus
#undef VELMORA_PARAMINFO_AT
#define VELMORA_PARAMINFO_AT(field, word) \
  static_assert(offsetof(ParameterInfoRecord, field) == 4 * (word), #field " sits at word " #word)
#endif
VELMORA_PARAMINFO_AT(kind, 0);
VELMORA_PARAMINFO_AT(index, 1);
VELMORA_PARAMINFO_AT(name, 2);
VELMORA_PARAMINFO_AT(fgName, 3);
VELMORA_PARAMINFO_AT(access, 4);
VELMORA_PARAMINFO_AT(attrA, 5);
VELMORA_PARAMINFO_AT(attrB, 6);
VELMORA_PARAMINFO_AT(id, 7);
VELMORA_PARAMINFO_AT(u.category.childCount, 8);
VELMORA_PARAMINFO_AT(u.category.children, 9);
VELMORA_PARAMINFO_AT(u.category.nextChildIndex, 10);
VELMORA_PARAMINFO_AT(u.category.zero13, 13);
VELMORA_PARAMINFO_AT(u.integer.min, 8);
VELMORA_PARAMINFO_AT(u.integer.max, 9);
VELMORA_PARAMINFO_AT(u.integer.inc, 10);
VELMORA_PARAMINFO_AT(u.floating.min, 8);
VELMORA_PARAMINFO_AT(u.floating.max, 10);
VELMORA_PARAMINFO_AT(u.floating.inc, 12);
VELMORA_PARAMINFO_AT(u.string.fileFilter, 9);
VELMORA_PARAMINFO_AT(u.string.zero10, 10);
VELMORA_PARAMINFO_AT(u.enumeration.count, 8);
VELMORA_PARAMINFO_AT(u.enumeration.names, 9);
VELMORA_PARAMINFO_AT(u.enumeration.values, 10);
VELMORA_PARAMINFO_AT(u.enumeration.descriptions, 13);
VELMORA_PARAMINFO_AT(older, 16);
VELMORA_PARAMINFO_AT(newer, 17);
VELMORA_PARAMINFO_AT(level, 18);
VELMORA_PARAMINFO_AT(parentName, 19);
VELMORA_PARAMINFO_AT(unit, 20);
VELMORA_PARAMINFO_AT(port, 21);
#if defined(__cplusplus)
static_assert(sizeof(ParameterInfoRecord) == 22 * 4, "22 words");
#else
_Static_assert(sizeof(ParameterInfoRecord) == 22 * 4, "22 words");
#endif
#undef VELMORA_PARAMINFO_AT
#endif

#endif
