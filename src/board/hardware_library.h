// Run-time binding of the hardware access library (libzefo_hw): bound by name on
// first use, never unloaded. The forwarders live in a namespace of their own so that
// they never clash with the library's exports when both end up in one program.
#pragma once

#include <cstdint>

namespace hwlib {

constexpr int kBindFailed = -101;
constexpr int kNoBoardHandle = -6;

// 0, or -101 when the library cannot be loaded.
int bindHardwareLibrary();

// Each forwarder binds first if needed, refuses board handle 0 (-6; -1 for the two
// picture queries) and returns -101 while the library or its entry is unavailable.
int ZefoConfigureFpga(uint32_t boardHandle, uint32_t designHandle);
int ZefoConfigureSlave(uint32_t boardHandle, uint32_t designHandle);
int ZefoRegisterWrite(uint32_t boardHandle, uint32_t registerHandle, uint32_t valueLow,
                      uint32_t valueHigh);
int ZefoRegisterRead(uint32_t boardHandle, uint32_t registerHandle, uint64_t* value);
int ZefoDmaStartRead(uint32_t boardHandle, uint32_t dma, int first, int reserved1, void* memHandle,
                     int mode, int picCount, int reserved2, int timeoutSeconds);
int ZefoDmaStop(uint32_t boardHandle, uint32_t dma, int reserved1, int reserved2);
int ZefoDmaWaitForBuffer(uint32_t boardHandle, uint32_t dma, int picNr, void* memHandle,
                         int timeoutSeconds);
int ZefoDmaTestBuffer(uint32_t boardHandle, uint32_t dma, void* memHandle);
int ZefoGetDmaTag(uint32_t boardHandle, void* memHandle, int picNr);
int ZefoGetDmaLength(uint32_t boardHandle, void* memHandle, int picNr);
int ZefoGetCameraStatusExtended(uint32_t boardHandle, int index);

// Forgets every bound entry so that tests can bind again.
void resetBindingForTests();

}  // namespace hwlib
