// A stand-in applet with only three exports whose Std_entry always fails, to drive the
// host library's missing-export and failed-open paths.
#include <cstdint>

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

STUB_EXPORT void* Std_entry(uint32_t, int* err, int) {
  *err = -2110;
  return nullptr;
}

STUB_EXPORT int Info(int, int, int, intptr_t*, intptr_t*) { return -2130; }

STUB_EXPORT int Fg_FreeGrabber(void*) { return 0; }
