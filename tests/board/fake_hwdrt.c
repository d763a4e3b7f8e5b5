/* A stand-in design runtime without HwdLoadDesignFromBuffer. FAKE_REGISTER_COUNT
 * differs between the two builds so a test can tell which copy is bound. */
#include <stdint.h>
#include <string.h>

/* Default visibility keeps these symbols exported even when the build hides symbols by default, so
   the bindings can find them by name. */
#define FAKE_API __attribute__((visibility("default")))

/* Counts every unload and remembers the last handle passed, so tests can check that a design was
   unloaded once and which one. */
static int unloadCount;
static uint32_t lastUnloaded;

FAKE_API int FakeHwdUnloadCount(void) { return unloadCount; }
FAKE_API uint32_t FakeHwdLastUnloaded(void) { return lastUnloaded; }

/* Only this exact file, type 2628 and flags 1 yields design handle 3; any other combination
   returns 0, the failure value. */
FAKE_API uint32_t HwdLoadHwdFileWithType(const char* fileName, int boardType, int flags) {
  return fileName != 0 && strcmp(fileName, "Plexa.stdhwd") == 0 && boardType == 2628 && flags == 1
             ? 3u
             : 0u;
}

FAKE_API void HwdUnloadHwdFile(uint32_t design) {
  ++unloadCount;
  lastUnloaded = design;
}

/* Only "AAKnown" resolves, to register 7. That is the one register the bit-range call reports as
   12 bits, and the name returned for index 1. */
FAKE_API uint32_t HwdGetRegisterByName(uint32_t design, const char* name) {
  (void)design;
  return name != 0 && strcmp(name, "AAKnown") == 0 ? 7u : 0u;
}

FAKE_API int HwdGetRegisterBitRange(uint32_t design, uint32_t reg) {
  (void)design;
  return reg == 7 ? 12 : 0;
}

FAKE_API int HwdGetNrOfRegister(uint32_t design) {
  (void)design;
  /* FAKE_REGISTER_COUNT comes from the build, so each copy of this library reports its own count. */
  return FAKE_REGISTER_COUNT;
}

FAKE_API const char* HwdGetRegisterName(uint32_t design, int index) {
  (void)design;
  return index == 1 ? "AAKnown" : 0;
}

FAKE_API int HwdGetRegisterDirection(uint32_t design, int index) {
  (void)design;
  return index == 1 ? 1 : -1;
}
