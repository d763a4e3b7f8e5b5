/* A stand-in hardware library that records the last call: lets tests check exactly
 * what the bindings pass on. ZefoGetCameraStatusExtended is left out on purpose. */
#include <stdint.h>
#include <string.h>

#define FAKE_API __attribute__((visibility("default")))

/* Arguments are widened to int64_t so one array holds both unsigned handles and signed values.
   Nine slots is the largest count any call below records (ZefoDmaStartRead). */
typedef struct FakeCall {
  const char* name;
  int64_t args[9];
  void* pointer;
} FakeCall;

/* lastCall is overwritten by every call. nextResult starts at 0 and is returned by every call
   until FakeZefoSetResult changes it. */
static FakeCall lastCall;
static int nextResult;

/* The whole record is zeroed first, so slots past count and an absent pointer read back as 0
   instead of a previous call's values. count must not exceed 9. */
static void record(const char* name, int count, const int64_t* args, void* pointer) {
  memset(&lastCall, 0, sizeof lastCall);
  lastCall.name = name;
  memcpy(lastCall.args, args, (size_t)count * sizeof *args);
  lastCall.pointer = pointer;
}

/* Points at the single static record, so what it shows changes with the next recorded call. */
FAKE_API const FakeCall* FakeZefoLastCall(void) { return &lastCall; }
FAKE_API void FakeZefoSetResult(int result) { nextResult = result; }

FAKE_API int ZefoConfigureFpga(uint32_t board, uint32_t design) {
  int64_t a[] = {board, design};
  record("ZefoConfigureFpga", 2, a, 0);
  return nextResult;
}

FAKE_API int ZefoConfigureSlave(uint32_t board, uint32_t design) {
  int64_t a[] = {board, design};
  record("ZefoConfigureSlave", 2, a, 0);
  return nextResult;
}

/* The two 32-bit halves of the value are recorded as separate arguments. */
FAKE_API int ZefoRegisterWrite(uint32_t board, uint32_t reg, uint32_t low, uint32_t high) {
  int64_t a[] = {board, reg, low, high};
  record("ZefoRegisterWrite", 4, a, 0);
  return nextResult;
}

/* Register 0 fails; any other register reads back as its handle times 0x100000001. */
FAKE_API int ZefoRegisterRead(uint32_t board, uint32_t reg, uint64_t* value) {
  int64_t a[] = {board, reg};
  record("ZefoRegisterRead", 2, a, value);
  /* Register 0 fails with -24 before *value is touched, and nextResult is ignored in that case. */
  if (reg == 0) return -24;
  *value = (uint64_t)reg * 0x100000001ULL;
  return nextResult;
}

FAKE_API int ZefoDmaStartRead(uint32_t board, uint32_t dma, int first, int r1, void* mem, int mode,
                              int count, int r2, int size) {
  /* The buffer pointer is kept in the pointer field, not in the args; its slot (4) is left 0, so
     mode, count and size stay at fixed positions. */
  int64_t a[] = {board, dma, first, r1, 0, mode, count, r2, size};
  record("ZefoDmaStartRead", 9, a, mem);
  return nextResult;
}

FAKE_API int ZefoDmaStop(uint32_t board, uint32_t dma, int r1, int r2) {
  int64_t a[] = {board, dma, r1, r2};
  record("ZefoDmaStop", 4, a, 0);
  return nextResult;
}

FAKE_API int ZefoDmaWaitForBuffer(uint32_t board, uint32_t dma, int picNr, void* mem, int timeout) {
  /* As with the DMA start, the buffer's slot is 0 and the pointer is recorded separately. */
  int64_t a[] = {board, dma, picNr, 0, timeout};
  record("ZefoDmaWaitForBuffer", 5, a, mem);
  return nextResult;
}

FAKE_API int ZefoDmaTestBuffer(uint32_t board, uint32_t dma, void* mem) {
  int64_t a[] = {board, dma};
  record("ZefoDmaTestBuffer", 2, a, mem);
  return nextResult;
}

FAKE_API int ZefoGetDmaTag(uint32_t board, void* mem, int picNr) {
  /* Slot 1 is left 0 and the buffer goes to the pointer field, so picNr sits in slot 2, as in the
     other per-picture calls. */
  int64_t a[] = {board, 0, picNr};
  record("ZefoGetDmaTag", 3, a, mem);
  return nextResult;
}

FAKE_API int ZefoGetDmaLength(uint32_t board, void* mem, int picNr) {
  int64_t a[] = {board, 0, picNr};
  record("ZefoGetDmaLength", 3, a, mem);
  return nextResult;
}
