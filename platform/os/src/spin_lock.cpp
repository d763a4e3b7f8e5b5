/*
 * Takes the lock by spinning on a compare-exchange from 0 to 1 in the constructor and releases it
 * in the destructor. An optional owner variable holds the holder's thread id, so a nested guard on
 * the same thread passes through.
 */
#include "velmora_os/spin_lock.h"

#include <thread>

#include "velmora_os/os.h"

namespace zefo::templates::platform {

SpinLockVariableGuard::SpinLockVariableGuard(std::atomic<int32_t>* lockVariable,
                                             std::atomic<uint32_t>* ownerVariable)
    : lock(lockVariable), owner(ownerVariable) {
  const uint32_t self = velmora::os::currentThreadId();
  if (owner != nullptr && owner->load(std::memory_order_acquire) == self) return;
  for (;;) {
    int32_t expected = 0;
    if (lock->compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                    std::memory_order_relaxed))
      break;
    // Still busy waiting, but let a preempted holder run on a crowded machine.
    std::this_thread::yield();
  }
  // The owner is set only once the lock is held and cleared before it is released.
  if (owner != nullptr) owner->store(self, std::memory_order_release);
  acquired = true;
}

SpinLockVariableGuard::~SpinLockVariableGuard() {
  if (!acquired) return;
  if (owner != nullptr) owner->store(0, std::memory_order_release);
  lock->exchange(0, std::memory_order_release);
}

}  // namespace zefo::templates::platform
