#include "board/design_runtime.h"

#include <atomic>
#include <type_traits>

#include "board/install_directory.h"
#include "hwdrt.h"

namespace designrt {

namespace {

// HwdLoadHwdFileWithType marks the binding complete, so it comes last: entries are
// stored in this order.
#define VELMORA_DRT_ENTRIES(X) \
  X(HwdLoadDesignFromBuffer)   \
  X(HwdUnloadHwdFile)          \
  X(HwdGetRegisterByName)      \
  X(HwdGetRegisterBitRange)    \
  X(HwdGetNrOfRegister)        \
  X(HwdGetRegisterName)        \
  X(HwdGetRegisterDirection)   \
  X(HwdLoadHwdFileWithType)

// The forwarders must keep the runtime's exact signatures.
#define VELMORA_DRT_SAME_SIGNATURE(name) \
  static_assert(std::is_same_v<decltype(&::name), decltype(&designrt::name)>, #name);
VELMORA_DRT_ENTRIES(VELMORA_DRT_SAME_SIGNATURE)
#undef VELMORA_DRT_SAME_SIGNATURE

// Atomic so that concurrent first calls, which both bind, stay well defined.
struct Entries {
#define VELMORA_DRT_FIELD(name) std::atomic<decltype(&::name)> name{nullptr};
  VELMORA_DRT_ENTRIES(VELMORA_DRT_FIELD)
#undef VELMORA_DRT_FIELD
};

Entries entries;

// Binds when needed and hands back the entry, null when it is unavailable.
template <typename Fn>
Fn bound(std::atomic<Fn>& entry) {
  if (entries.HwdLoadHwdFileWithType.load(std::memory_order_acquire) == nullptr)
    bindDesignRuntime();
  return entry.load(std::memory_order_acquire);
}

}  // namespace

int bindDesignRuntime() {
  const auto library = velmora::board::loadMakerLibrary("hwdrt");
  if (!library) return kBindFailed;
#define VELMORA_DRT_RESOLVE(name)                                                 \
  entries.name.store(reinterpret_cast<decltype(&::name)>(library->symbol(#name)), \
                     std::memory_order_release);
  VELMORA_DRT_ENTRIES(VELMORA_DRT_RESOLVE)
#undef VELMORA_DRT_RESOLVE
  return 0;
}

void resetBindingForTests() {
#define VELMORA_DRT_CLEAR(name) entries.name.store(nullptr);
  VELMORA_DRT_ENTRIES(VELMORA_DRT_CLEAR)
#undef VELMORA_DRT_CLEAR
}

// An unavailable entry answers the way the runtime itself answers "nothing there":
// no design (0), no register (0), no registers at all (0, so nobody sizes a table
// with a negative count), width 0, no name, direction -1 (unknown, read only).

uint32_t HwdLoadHwdFileWithType(const char* fileName, int boardType, int flags) {
  const auto fn = bound(entries.HwdLoadHwdFileWithType);
  return fn != nullptr ? fn(fileName, boardType, flags) : 0;
}

uint32_t HwdLoadDesignFromBuffer(const void* buffer, uint32_t length, int flags) {
  const auto fn = bound(entries.HwdLoadDesignFromBuffer);
  return fn != nullptr ? fn(buffer, length, flags) : 0;
}

void HwdUnloadHwdFile(uint32_t designHandle) {
  const auto fn = bound(entries.HwdUnloadHwdFile);
  if (fn != nullptr) fn(designHandle);
}

uint32_t HwdGetRegisterByName(uint32_t designHandle, const char* name) {
  const auto fn = bound(entries.HwdGetRegisterByName);
  return fn != nullptr ? fn(designHandle, name) : 0;
}

int HwdGetRegisterBitRange(uint32_t designHandle, uint32_t registerHandle) {
  const auto fn = bound(entries.HwdGetRegisterBitRange);
  return fn != nullptr ? fn(designHandle, registerHandle) : 0;
}

int HwdGetNrOfRegister(uint32_t designHandle) {
  const auto fn = bound(entries.HwdGetNrOfRegister);
  return fn != nullptr ? fn(designHandle) : 0;
}

const char* HwdGetRegisterName(uint32_t designHandle, int index) {
  const auto fn = bound(entries.HwdGetRegisterName);
  return fn != nullptr ? fn(designHandle, index) : nullptr;
}

int HwdGetRegisterDirection(uint32_t designHandle, int index) {
  const auto fn = bound(entries.HwdGetRegisterDirection);
  return fn != nullptr ? fn(designHandle, index) : -1;
}

}  // namespace designrt
