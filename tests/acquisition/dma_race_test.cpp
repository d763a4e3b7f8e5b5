// The DMA start, stop, wait and picture-number paths driven from several host threads at once:
// waiters on one channel released by a stop on another thread, and both ports started, polled
// and stopped at the same time. Built and run under ThreadSanitizer in CI (VELMORA_TSAN); in
// the other builds it checks the results the threads see. Nothing here waits on time: every
// thread ends on a result it was given.
#include <atomic>
#include <thread>
#include <vector>

#include "applet_fixture.h"
#include "velmora_errors.h"

namespace {

constexpr size_t kFrameBytes = 64 * 1024;

class DmaRace : public AppletTest {};

TEST_F(DmaRace, WaitersAreReleasedByAStopFromAnotherThread) {
  DmaMemory mem(board, kFrameBytes, 4);
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(x().Fg_AcquireEx(fg, 0, 0, ACQ_STANDARD, mem.handle), 0);
    // A picture that never comes: only the stop ends these waits.
    std::atomic<int> waiting{0};
    std::vector<int> results(3, 0);
    std::vector<std::thread> waiters;
    for (size_t i = 0; i < results.size(); ++i)
      waiters.emplace_back([&, i] {
        ++waiting;
        results[i] = x().Fg_getLastPicNumberBlockingEx(fg, 1 << 30, 0, 60, mem.handle);
      });
    // Frames are flowing before the stop.
    ASSERT_GE(x().Fg_getLastPicNumberBlockingEx(fg, 2, 0, 60, mem.handle), 2);
    while (waiting < static_cast<int>(waiters.size())) std::this_thread::yield();
    EXPECT_EQ(x().Fg_stopAcquireEx(fg, 0, mem.handle), 0);
    for (auto& t : waiters) t.join();
    for (int r : results) EXPECT_EQ(r, ERR_NOT_STARTED) << "round " << round;
    EXPECT_EQ(x().Fg_getStatusEx(fg, FG_STATUS_QUERY_IDLE, 0, 0, mem.handle), 1);
  }
}

TEST_F(DmaRace, BothPortsStartPollAndStopAtTheSameTime) {
  DmaMemory mem[2] = {{board, kFrameBytes, 4}, {board, kFrameBytes, 4}};
  std::atomic<bool> done{false};
  // A third thread reads the status and the last error all along.
  std::thread watcher([&] {
    while (!done) {
      for (unsigned ch : {0u, 1u}) {
        const int idle = x().Fg_getStatusEx(fg, FG_STATUS_QUERY_IDLE, 0, ch, mem[ch].handle);
        EXPECT_TRUE(idle == 0 || idle == 1);
      }
      (void)x().Fg_getLastErrorNumber(fg);
    }
  });
  std::vector<std::thread> ports;
  for (unsigned ch : {0u, 1u})
    ports.emplace_back([&, ch] {
      for (int round = 0; round < 10; ++round) {
        EXPECT_EQ(x().Fg_AcquireEx(fg, ch, 0, ACQ_STANDARD, mem[ch].handle), 0);
        EXPECT_GE(x().Fg_getLastPicNumberBlockingEx(fg, 3, ch, 60, mem[ch].handle), 3);
        EXPECT_GE(x().Fg_getLastPicNumberEx(fg, ch, mem[ch].handle), 3);
        EXPECT_EQ(x().Fg_stopAcquireEx(fg, ch, mem[ch].handle), 0);
      }
    });
  for (auto& t : ports) t.join();
  done = true;
  watcher.join();
  for (unsigned ch : {0u, 1u})
    EXPECT_EQ(x().Fg_getStatusEx(fg, FG_STATUS_QUERY_IDLE, 0, ch, mem[ch].handle), 1);
}

}  // namespace
