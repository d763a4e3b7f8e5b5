/*
 * Binds the hardware access library by name on first use and forwards each call to it. One shared
 * Entries table holds an atomic function pointer per exported name. Every forwarder goes through
 * forward, which binds if ZefoRegisterRead is still null, refuses board handle 0 with its own
 * refusal code, and returns kBindFailed while the entry is null. bindHardwareLibrary stores the
 * entries in list order with release stores, so an acquire load that sees ZefoRegisterRead set
 * also sees every earlier entry.
 */
#include "board/hardware_library.h"

#include <atomic>
#include <type_traits>

#include "board/install_directory.h"
#include "zefo_hw.h"

namespace hwlib {

namespace {

// ZefoRegisterRead marks the binding complete, so it comes last: entries are stored
// in this order.
#define VELMORA_HW_ENTRIES(X) \
  X(ZefoConfigureFpga) \
  X(ZefoConfigureSlave) \
  X(ZefoRegisterWrite) \
  X(ZefoDmaStartRead) \
  X(ZefoDmaStop) \
  X(ZefoDmaWaitForBuffer) \
  X(ZefoDmaTestBuffer) \
  X(ZefoGetDmaTag) \
  X(ZefoGetDmaLength) \
  X(ZefoGetCameraStatusExtended) \
  X(ZefoRegisterRead)

// The forwarders must keep the library's exact signatures.
#define VELMORA_HW_SAME_SIGNATURE(name) \
  static_assert(std::is_same_v<decltype(&::name), decltype(&hwlib::name)>, #name);
VELMORA_HW_ENTRIES(VELMORA_HW_SAME_SIGNATURE)
#undef VELMORA_HW_SAME_SIGNATURE

// Atomic so that two threads binding at once (both store the same addresses) stay
// well defined.
struct Entries {
#define VELMORA_HW_FIELD(name) std::atomic<decltype(&::name)> name{nullptr};
  VELMORA_HW_ENTRIES(VELMORA_HW_FIELD)
#undef VELMORA_HW_FIELD
};

// Every entry starts null; a null ZefoRegisterRead means the library is not bound yet.
Entries entries;

// When binding fails the entries stay null, so the next call tries to load the library again.
void ensureBound() {
  if (entries.ZefoRegisterRead.load(std::memory_order_acquire) == nullptr) bindHardwareLibrary();
}

template <typename Fn, typename... Args>
int forward(std::atomic<Fn>& entry, int refusal, uint32_t boardHandle, Args... args) {
  ensureBound();
  // Binding runs before the handle check, so a call with board handle 0 still loads the library,
  // yet its refusal is returned whatever binding gave. Example: ZefoGetDmaTag(0, ...) gives -1 and
  // ZefoDmaStop(0, ...) gives -6.
  if (boardHandle == 0) return refusal;
  const Fn fn = entry.load(std::memory_order_acquire);
  // Never call through a null entry: the library or this name is unavailable.
  if (fn == nullptr) return kBindFailed;
  return fn(boardHandle, args...);
}

}  // namespace

// Returns kBindFailed without touching the entries when the library cannot be loaded.
int bindHardwareLibrary() {
  const auto library = velmora::board::loadMakerLibrary("zefo_hw");
  if (!library) return kBindFailed;
#define VELMORA_HW_RESOLVE(name)                                                  \
  entries.name.store(reinterpret_cast<decltype(&::name)>(library->symbol(#name)), \
                     std::memory_order_release);
  VELMORA_HW_ENTRIES(VELMORA_HW_RESOLVE)
#undef VELMORA_HW_RESOLVE
  return 0;
}

// Clears every entry, ZefoRegisterRead included, so the next forwarder call binds again.
void resetBindingForTests() {
#define VELMORA_HW_CLEAR(name) entries.name.store(nullptr);
  VELMORA_HW_ENTRIES(VELMORA_HW_CLEAR)
#undef VELMORA_HW_CLEAR
}

int ZefoConfigureFpga(uint32_t boardHandle, uint32_t designHandle) {
  return forward(entries.ZefoConfigureFpga, kNoBoardHandle, boardHandle, designHandle);
}

int ZefoConfigureSlave(uint32_t boardHandle, uint32_t designHandle) {
  return forward(entries.ZefoConfigureSlave, kNoBoardHandle, boardHandle, designHandle);
}

int ZefoRegisterWrite(uint32_t boardHandle, uint32_t registerHandle, uint32_t valueLow,
                      uint32_t valueHigh) {
  return forward(entries.ZefoRegisterWrite, kNoBoardHandle, boardHandle, registerHandle, valueLow,
                 valueHigh);
}

int ZefoRegisterRead(uint32_t boardHandle, uint32_t registerHandle, uint64_t* value) {
  return forward(entries.ZefoRegisterRead, kNoBoardHandle, boardHandle, registerHandle, value);
}

int ZefoDmaStartRead(uint32_t boardHandle, uint32_t dma, int first, int reserved1, void* memHandle,
                     int mode, int picCount, int reserved2, int timeoutSeconds) {
  return forward(entries.ZefoDmaStartRead, kNoBoardHandle, boardHandle, dma, first, reserved1,
                 memHandle, mode, picCount, reserved2, timeoutSeconds);
}

int ZefoDmaStop(uint32_t boardHandle, uint32_t dma, int reserved1, int reserved2) {
  return forward(entries.ZefoDmaStop, kNoBoardHandle, boardHandle, dma, reserved1, reserved2);
}

int ZefoDmaWaitForBuffer(uint32_t boardHandle, uint32_t dma, int picNr, void* memHandle,
                         int timeoutSeconds) {
  return forward(entries.ZefoDmaWaitForBuffer, kNoBoardHandle, boardHandle, dma, picNr, memHandle,
                 timeoutSeconds);
}

int ZefoDmaTestBuffer(uint32_t boardHandle, uint32_t dma, void* memHandle) {
  return forward(entries.ZefoDmaTestBuffer, kNoBoardHandle, boardHandle, dma, memHandle);
}

// The two picture queries refuse with -1 instead of kNoBoardHandle.
int ZefoGetDmaTag(uint32_t boardHandle, void* memHandle, int picNr) {
  return forward(entries.ZefoGetDmaTag, -1, boardHandle, memHandle, picNr);
}

int ZefoGetDmaLength(uint32_t boardHandle, void* memHandle, int picNr) {
  return forward(entries.ZefoGetDmaLength, -1, boardHandle, memHandle, picNr);
}

int ZefoGetCameraStatusExtended(uint32_t boardHandle, int index) {
  return forward(entries.ZefoGetCameraStatusExtended, kNoBoardHandle, boardHandle, index);
}

}  // namespace hwlib
