// Std_entry under allocation failure: this program replaces operator new with one that fails
// at the N-th allocation after it is armed, and opens the applet once for every N up to what a
// successful open needs. Every open either succeeds or returns null with a negative code; it
// never terminates the process, and nothing stays allocated (LeakSanitizer judges that in the
// sanitizer build; a failed open that left the board's design loaded shows here as well).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "velmora.h"
#include "velmora_params.h"
#include "velmora_host/applet.h"
#include "zefo_hw.h"

namespace {

std::atomic<long> countdown{0};  // > 0: the allocation at which it reaches 1 fails
std::atomic<long> allocations{0};

void* allocate(std::size_t size, std::size_t alignment = 0) {
  if (countdown.load(std::memory_order_relaxed) > 0 && countdown.fetch_sub(1) == 1) return nullptr;
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment = 0) {
  if (void* p = allocate(size, alignment)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocateOrThrow(n); }
void* operator new[](std::size_t n) { return allocateOrThrow(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocateOrThrow(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocateOrThrow(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

TEST(AllocationFailure, StdEntryFailsCleanlyAtEveryAllocation) {
  const auto library = velmora::host::AppletLibrary::load();
  const velmora::host::ExportTable& x = library->exports();
  uint32_t board = 0;
  ASSERT_EQ(ZefoOpenBoard(1, &board), 0);
  ZefoSimSetPacing(board, 0);

  // One successful open first: it binds the platform libraries and counts what an open needs.
  int err = 0;
  allocations = 0;
  void* handle = x.Std_entry(board, &err, 0);
  const long needed = allocations.load();
  ASSERT_NE(handle, nullptr);
  Fg_Struct fg{handle};
  x.Fg_FreeGrabber(&fg);
  ASSERT_GT(needed, 500) << "the replaced operator new sees the applet's allocations";

  int failed = 0;
  for (long n = 1; n <= needed; ++n) {
    err = 0;
    countdown = n;
    handle = x.Std_entry(board, &err, 0);
    countdown = 0;
    if (handle) {
      Fg_Struct opened{handle};
      EXPECT_EQ(x.Fg_FreeGrabber(&opened), 0);
      EXPECT_EQ(err, 0) << "allocation " << n;
    } else {
      ++failed;
      EXPECT_LT(err, 0) << "allocation " << n;
    }
  }
  EXPECT_GT(failed, 0) << "some failure reaches the caller";

  // Still a working applet afterwards.
  err = 0;
  handle = x.Std_entry(board, &err, 0);
  ASSERT_NE(handle, nullptr);
  Fg_Struct again{handle};
  int32_t width = 0;
  EXPECT_EQ(x.Fg_getParameterWithType(&again, FG_WIDTH, &width, 0, FG_PARAM_TYPE_INT32_T), 0);
  EXPECT_EQ(width, 1024);
  x.Fg_FreeGrabber(&again);
  ZefoCloseBoard(board);
}

}  // namespace
