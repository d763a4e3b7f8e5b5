/*
 * Checks the OS layer: library loading with missing or null input, a non-owning library handle,
 * mapping a code address to its module's path, the nanosecond counter and thread ids. The tests
 * rely on libm.so.6 being loadable and on the test binary being named os_tests.
 */
#include "velmora_os/os.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace velmora::os;

TEST(OsDynamicLoading, MissingLibraryFailsCleanly) {
  EXPECT_EQ(loadLibrary("/nonexistent/dir/libnothing_here.so"), nullptr);
  EXPECT_EQ(loadLibrary(nullptr), nullptr);
  EXPECT_EQ(findSymbol(nullptr, "anything"), nullptr);
  unloadLibrary(nullptr);
}

TEST(OsDynamicLoading, NonOwningHandleLeavesLibraryLoaded) {
  // libm.so.6 is the C math library of glibc systems, and it exports cos.
  void* module = loadLibrary("libm.so.6");
  ASSERT_NE(module, nullptr);
  { DynamicLibrary handle(module, false, "libm.so.6"); }
  // Still usable after the non-owning handle went away.
  EXPECT_NE(findSymbol(module, "cos"), nullptr);
  EXPECT_EQ(findSymbol(module, "no_such_symbol_here"), nullptr);
  DynamicLibrary owning(module, true, "libm.so.6");
  EXPECT_TRUE(owning.owning());
}

TEST(OsModuleFileName, FindsTheTestExecutable) {
  char path[4096];
  const int length = moduleFileName(reinterpret_cast<const void*>(&moduleFileName), path, sizeof path);
  ASSERT_GT(length, 0);
  // The returned length excludes the terminator, so it matches strlen.
  EXPECT_EQ(static_cast<size_t>(length), std::strlen(path));
  EXPECT_EQ(path[0], '/');
  EXPECT_TRUE(std::string(path).ends_with("/os_tests")) << path;
}

TEST(OsModuleFileName, FindsASharedLibrary) {
  char path[4096];
  void* module = loadLibrary("libm.so.6");
  ASSERT_NE(module, nullptr);
  ASSERT_GT(moduleFileName(findSymbol(module, "cos"), path, sizeof path), 0);
  EXPECT_NE(std::string(path).find("libm"), std::string::npos) << path;
}

TEST(OsModuleFileName, RefusesWhatDoesNotFit) {
  // Four bytes cannot hold the executable's absolute path, so the call must refuse rather than
  // truncate.
  char path[4];
  EXPECT_EQ(moduleFileName(reinterpret_cast<const void*>(&moduleFileName), path, sizeof path), -1);
  int local = 0;  // a stack address lies in no module
  char big[256];
  EXPECT_EQ(moduleFileName(&local, big, sizeof big), -1);
}

TEST(OsCounter, MonotonicInNanoseconds) {
  // A frequency of 1e9 means one tick per nanosecond, so 2 ms of sleep is at least 2,000,000
  // ticks.
  EXPECT_EQ(performanceFrequency(), 1000000000LL);
  int64_t previous = performanceCounter();
  for (int i = 0; i < 1000; ++i) {
    const int64_t now = performanceCounter();
    ASSERT_GE(now, previous);
    previous = now;
  }
  const int64_t before = performanceCounter();
  sleepMs(2);
  EXPECT_GE(performanceCounter() - before, 2000000);
}

TEST(OsThreadId, NonZeroAndDistinctPerThread) {
  const uint32_t mine = currentThreadId();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(currentThreadId(), mine);
  uint32_t other = 0;
  // join orders the thread's write to other before the checks below.
  std::thread([&] { other = currentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);
}

}  // namespace
