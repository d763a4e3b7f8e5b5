// Run-time binding of the design runtime (libhwdrt): bound by name on first use from
// the same installation directory as the hardware library, never unloaded. The
// forwarders live in a namespace of their own, apart from the runtime's exports.
#pragma once

#include <cstdint>

namespace designrt {

constexpr int kBindFailed = -1;

// 0, or -1 when the runtime cannot be loaded.
int bindDesignRuntime();

// Each forwarder binds first if needed. While the runtime or an entry is unavailable
// they answer "nothing there": handle 0, no registers, width 0, null name, direction -1.
uint32_t HwdLoadHwdFileWithType(const char* fileName, int boardType, int flags);
uint32_t HwdLoadDesignFromBuffer(const void* buffer, uint32_t length, int flags);
void HwdUnloadHwdFile(uint32_t designHandle);
uint32_t HwdGetRegisterByName(uint32_t designHandle, const char* name);
int HwdGetRegisterBitRange(uint32_t designHandle, uint32_t registerHandle);
int HwdGetNrOfRegister(uint32_t designHandle);
const char* HwdGetRegisterName(uint32_t designHandle, int index);
int HwdGetRegisterDirection(uint32_t designHandle, int index);

// Forgets every bound entry so that tests can bind again.
void resetBindingForTests();

}  // namespace designrt
