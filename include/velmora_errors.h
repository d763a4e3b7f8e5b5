/* Error codes of the applet: every operation returns 0 or a non-negative value on success
 * and one of these on failure. velmora_error_info() gives a code's name and meaning. */
#ifndef VELMORA_ERRORS_H
#define VELMORA_ERRORS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Each row is X(name, code, meaning), and both the enum and the lookup table below expand from it,
   so one new row updates both. Names must be distinct because they become enumerators. A
   duplicated code would compile, but the lookup would only ever return the first row with that
   code. */
#define VELMORA_ERROR_TABLE(X)                                                                   \
  X(ERR_NOT_HANDLED, -1, "the section does not handle this parameter, or a default section operation was called") \
  X(ERR_NO_BOARD_HANDLE, -6, "a hardware library operation was called with board handle 0")   \
  X(ERR_BUSY, -60, "line-trigger operation refused in its current state")                       \
  X(ERR_INVALID_PORT, -61, "port index not allowed (ports linked, or port out of range)")       \
  X(ERR_FUNCTION_NOT_BOUND, -114, "a design runtime function cannot be bound")                 \
  X(ERR_NO_MEMORY, -500, "an allocation failed, or the caller's buffer is too small")          \
  X(ERR_TYPE_NOT_AVAILABLE, -2031, "parameter type not supported for this operation, no registry, or register missing") \
  X(ERR_DMA_STOP_FAILED, -2042, "the hardware library refused to stop the DMA channel")        \
  X(ERR_INVALID_PARAMETER, -2070, "unknown parameter id or argument out of range")             \
  X(ERR_VALUE_REJECTED, -2075, "a generator value that cannot be realised")                   \
  X(ERR_ALREADY_STARTED, -2090, "acquisition already started on that DMA channel")             \
  X(ERR_NOT_CONFIGURED, -2110, "the board's FPGA is not configured")                           \
  X(ERR_PICTURE_STATUS, -2120, "the hardware library cannot report the DMA buffer status")    \
  X(ERR_NOT_AVAILABLE, -2130, "query not available for this parameter or code")                \
  X(ERR_NOT_STARTED, -3010, "acquisition on that DMA channel was not started")                 \
  X(ERR_CONFIG_FILE, -5000, "file cannot be read or does not belong to this applet")           \
  X(ERR_CONFIG_FILE_CREATE, -5001, "file cannot be created or written")                        \
  X(ERR_OUT_OF_RANGE, -6000, "value outside the limits, not an entry, or refused by the check") \
  X(ERR_REGISTER_NOT_FOUND, -7040, "a named register is missing in the loaded design")         \
  X(ERR_REFERENCE_IMAGE, -7060, "shading reference image unsuitable")                          \
  X(ERR_NOT_ON_STEP, -7080, "integer value not on the parameter's step")                       \
  X(ERR_ACQUISITION_ACTIVE, -7090, "parameter not writable while the port's DMA transfer is active") \
  X(ERR_TOKEN_NOT_FOUND, -8000, "configuration file key not found")                            \
  X(ERR_READ_ONLY, -8010, "parameter not writable")

enum VelmoraErrorCode {
/* Each row becomes one enumerator with its code as the value, e.g. ERR_BUSY = -60. The comma left
   after the last row is allowed in both C and C++. */
#define VELMORA_ERROR_ENUM(name, code, text) name = code,
  VELMORA_ERROR_TABLE(VELMORA_ERROR_ENUM)
#undef VELMORA_ERROR_ENUM
};

/* One table row. name and meaning point at string literals, so the pointers stay valid for the
   whole run and the caller must not free them. */
typedef struct VelmoraErrorInfo {
  int code;
  const char* name;
  const char* meaning;
} VelmoraErrorInfo;

/* The entry of a code, or null for a code not in the table. */
static inline const VelmoraErrorInfo* velmora_error_info(int code) {
  /* Built from the rows in table order. #name turns the identifier into text, so the row for -60
     carries "ERR_BUSY". Because the function is static, each translation unit gets its own copy of
     this array. */
  static const VelmoraErrorInfo table[] = {
#define VELMORA_ERROR_ROW(name, value, text) {value, #name, text},
      VELMORA_ERROR_TABLE(VELMORA_ERROR_ROW)
#undef VELMORA_ERROR_ROW
  };
  /* Linear search over the 24 rows, returning the first match. For example, -7090 stops at
     ERR_ACQUISITION_ACTIVE. */
  for (unsigned i = 0; i < sizeof table / sizeof table[0]; ++i)
    if (table[i].code == code) return &table[i];
  /* Reached for 0, for any positive result and for any negative code the table lacks. */
  return 0;
}

#ifdef __cplusplus
}
#endif
#endif
