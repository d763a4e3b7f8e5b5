// Scoped busy-waiting lock on a process-wide int32 variable (0 free, 1 held).
#pragma once

#include <atomic>
#include <cstdint>

namespace zefo::templates::platform {

class SpinLockVariableGuard {
 public:
  // With an owner variable, a thread that already holds the lock passes through
  // without taking it again (and does not release it on destruction).
  explicit SpinLockVariableGuard(std::atomic<int32_t>* lock,
                                 std::atomic<uint32_t>* owner = nullptr);
  virtual ~SpinLockVariableGuard();
  SpinLockVariableGuard(const SpinLockVariableGuard&) = delete;
  SpinLockVariableGuard& operator=(const SpinLockVariableGuard&) = delete;

  bool isAcquired() const { return acquired; }

 private:
  std::atomic<int32_t>* lock;
  std::atomic<uint32_t>* owner;
  bool acquired = false;
};

}  // namespace zefo::templates::platform
