/*
 * Checks the spin-lock guard over an atomic int that holds 1 while locked and 0 when free. When an
 * owner variable is also given, the guard stores the holder's thread id, lets that same thread
 * enter again without taking the lock, and resets the id to 0 on release.
 */
#include "velmora_os/spin_lock.h"

#include <gtest/gtest.h>

#include <thread>

#include "velmora_os/os.h"

namespace {

using zefo::templates::platform::SpinLockVariableGuard;

TEST(SpinLockVariableGuard, SerialisesTwoThreads) {
  std::atomic<int32_t> lock{0};
  long counter = 0;  // deliberately plain: only the guard protects it
  constexpr int kRounds = 20000;
  auto work = [&] {
    for (int i = 0; i < kRounds; ++i) {
      SpinLockVariableGuard guard(&lock);
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  // Any lost increment would leave the total below 40000, and the lock must end up free.
  EXPECT_EQ(counter, 2L * kRounds);
  EXPECT_EQ(lock.load(), 0);
}

TEST(SpinLockVariableGuard, HoldsUntilDestroyed) {
  std::atomic<int32_t> lock{0};
  {
    SpinLockVariableGuard guard(&lock);
    EXPECT_TRUE(guard.isAcquired());
    EXPECT_EQ(lock.load(), 1);
  }
  EXPECT_EQ(lock.load(), 0);
}

TEST(SpinLockVariableGuard, OwnerThreadReentersWithoutDeadlock) {
  std::atomic<int32_t> lock{0};
  std::atomic<uint32_t> owner{0};
  {
    SpinLockVariableGuard outer(&lock, &owner);
    EXPECT_TRUE(outer.isAcquired());
    EXPECT_EQ(owner.load(), velmora::os::currentThreadId());
    {
      SpinLockVariableGuard inner(&lock, &owner);
      // The inner guard did not acquire the lock, so its destruction must leave both the lock and
      // the owner alone.
      EXPECT_FALSE(inner.isAcquired());
    }
    // The inner guard must not have released what the outer one holds.
    EXPECT_EQ(lock.load(), 1);
    EXPECT_EQ(owner.load(), velmora::os::currentThreadId());
  }
  EXPECT_EQ(lock.load(), 0);
  EXPECT_EQ(owner.load(), 0u);
}

TEST(SpinLockVariableGuard, OwnerOfAnotherThreadStillExcludes) {
  std::atomic<int32_t> lock{0};
  std::atomic<uint32_t> owner{0};
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 5000; ++i) {
      SpinLockVariableGuard guard(&lock, &owner);
      // Another thread's id in owner is no reason to skip locking, so every guard here acquires.
      ASSERT_TRUE(guard.isAcquired());
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 10000L);
}

}  // namespace
