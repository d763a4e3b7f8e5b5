/*
 * Drives the start, stop, wait, picture-number and status exports of one DMA channel through the
 * AppletTest fixture, each test running once for channel 0 and once for channel 1. Every test
 * allocates its own DmaMemory and passes its handle to each call, then checks both the returned
 * code and the stored last error. Board faults armed with ZefoSimInjectFault stay armed until the
 * test sets them back to 0, which it does before its final start or stop. Register writes are only
 * recorded between traceOn and trace or writesTo.
 */
#include <future>
#include <thread>

#include "applet_fixture.h"

namespace {

// One MiB per frame, enough for the 512 by 16 window set in FramesHaveTheWindowSize.
constexpr size_t kFrameBytes = 1024 * 1024;

// The parameter is the channel; 1 - ch is always the other one of the two instantiated values.
class Acquisition : public AppletTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(Acquisition, StartPictureNumbersStopOnEitherChannel) {
  const unsigned ch = GetParam();
  DmaMemory mem(board, kFrameBytes, 4);
  // The idle query answers 1 before the start and 0 while the channel runs.
  EXPECT_EQ(x().Fg_getStatusEx(fg, FG_STATUS_QUERY_IDLE, 0, ch, mem.handle), 1);
  ASSERT_EQ(x().Fg_AcquireEx(fg, ch, 0, ACQ_STANDARD, mem.handle), 0);
  EXPECT_EQ(x().Fg_getLastErrorNumber(fg), 0);
  EXPECT_EQ(x().Fg_getStatusEx(fg, FG_STATUS_QUERY_IDLE, 0, ch, mem.handle), 0);
  EXPECT_EQ(get(FG_DMASTATUS, ch), 1);
  // Starting one channel leaves the other channel's DMA status at 0.
  EXPECT_EQ(get(FG_DMASTATUS, 1 - ch), 0);

  // The blocking wait returns the number reached, which can be past 3 because frames keep
  // arriving, so the later non-blocking read can only be equal or larger.
  const int reached = x().Fg_getLastPicNumberBlockingEx(fg, 3, ch, 10, mem.handle);
  EXPECT_GE(reached, 3);
  const int last = x().Fg_getLastPicNumberEx(fg, ch, mem.handle);
  EXPECT_GE(last, reached);
  EXPECT_EQ(x().Fg_getLastErrorNumber(fg), 0);

  // A second start on a running channel is refused with -2090, and the stop that follows still
  // succeeds, so the refusal left the acquisition as it was.
  EXPECT_EQ(x().Fg_AcquireEx(fg, ch, 0, ACQ_STANDARD, mem.handle), -2090);
  EXPECT_EQ(x().Fg_stopAcquireEx(fg, ch, mem.handle), 0);
  EXPECT_EQ(x().Fg_getStatusEx(fg, FG_STATUS_QUERY_IDLE, 0, ch, mem.handle), 1);
  EXPECT_EQ(get(FG_DMASTATUS, ch), 0);
  // A stop on an idle channel gives -3010, and that code is also stored as the last error.
  EXPECT_EQ(x().Fg_stopAcquireEx(fg, ch, mem.handle), -3010);
  EXPECT_EQ(x().Fg_getLastErrorNumber(fg), -3010);
}

TEST_P(Acquisition, BlockingWaitFromAnotherThread) {
  const unsigned ch = GetParam();
  DmaMemory mem(board, kFrameBytes, 4);
  ASSERT_EQ(x().Fg_AcquireEx(fg, ch, 0, ACQ_STANDARD, mem.handle), 0);
  // std::async with launch::async runs the wait on its own thread; get blocks until that wait has
  // returned.
  auto waiter = std::async(std::launch::async, [&] {
    return x().Fg_getLastPicNumberBlockingEx(fg, 6, ch, 10, mem.handle);
  });
  EXPECT_GE(waiter.get(), 6);
  EXPECT_EQ(x().Fg_stopAcquireEx(fg, ch, mem.handle), 0);
}

TEST_P(Acquisition, RegisterSideOfStartAndStop) {
  const unsigned ch = GetParam();
  const char* reset = ch == 0 ? "AAReset" : "ABReset";
  const char* work = ch == 0 ? "AAglobal_work" : "ABglobal_work";
  DmaMemory mem(board, kFrameBytes, 2);
  // The first trace holds the writes of the start; the second traceOn restarts the record so that
  // the seven writes checked below belong to the stop alone.
  traceOn();
  ASSERT_EQ(x().Fg_AcquireEx(fg, ch, 0, ACQ_STANDARD, mem.handle), 0);
  // The start pulses the reset register (five writes of 1, then 0) and writes global work once, as
  // the last write.
  EXPECT_EQ(writesTo(reset), (std::vector<uint64_t>{1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(writesTo(work), (std::vector<uint64_t>{1}));
  auto all = trace();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().first, work) << "global work follows the reset pulse and the DMA start";
  traceOn();
  ASSERT_EQ(x().Fg_stopAcquireEx(fg, ch, mem.handle), 0);
  all = trace();
  ASSERT_EQ(all.size(), 7u);
  // The stop clears global work first and then repeats the same six-write reset pulse, which makes
  // up its seven writes.
  EXPECT_EQ(all.front(), std::make_pair(std::string(work), uint64_t{0}));
  EXPECT_EQ(writesTo(reset), (std::vector<uint64_t>{1, 1, 1, 1, 1, 0}));
}

TEST_P(Acquisition, ArgumentRefusalsStoreTheirCode) {
  const unsigned ch = GetParam();
  DmaMemory mem(board, kFrameBytes, 2);
  // Modes 0 and 3 are refused with -2070, and the code is stored for each refusal.
  for (int mode : {0, 3}) {
    EXPECT_EQ(x().Fg_AcquireEx(fg, ch, 0, mode, mem.handle), -2070) << mode;
    EXPECT_EQ(x().Fg_getLastErrorNumber(fg), -2070);
  }
  EXPECT_EQ(x().Fg_AcquireEx(fg, ch, 0, ACQ_STANDARD, nullptr), -2070);
  EXPECT_EQ(x().Fg_getStatusEx(fg, FG_STATUS_QUERY_IDLE, 0, ch, mem.handle), 1) << "nothing started";
  // A negative time-out is refused, as is a null memory handle on every call, even a stop on a
  // running channel.
  EXPECT_EQ(x().Fg_getLastPicNumberBlockingEx(fg, 1, ch, -1, mem.handle), -2070);
  EXPECT_EQ(x().Fg_getLastPicNumberBlockingEx(fg, 1, ch, 1, nullptr), -2070);
  EXPECT_EQ(x().Fg_getLastPicNumberEx(fg, ch, nullptr), -2070);
  EXPECT_EQ(x().Fg_stopAcquireEx(fg, ch, nullptr), -2070);
  ASSERT_EQ(x().Fg_AcquireEx(fg, ch, 0, ACQ_STANDARD, mem.handle), 0);
  EXPECT_EQ(x().Fg_stopAcquireEx(fg, ch, nullptr), -2070) << "even while an acquisition runs";
  EXPECT_EQ(x().Fg_stopAcquireEx(fg, ch, mem.handle), 0);
}

TEST_P(Acquisition, TimeOutZeroIsPassedOnAndAnswersAtOnce) {
  const unsigned ch = GetParam();
  DmaMemory mem(board, kFrameBytes, 2);
  // A time-out of 0 answers at once; before any start the answer is negative, and that same code
  // becomes the last error.
  const int r = x().Fg_getLastPicNumberBlockingEx(fg, 1, ch, 0, mem.handle);
  EXPECT_LT(r, 0) << "no picture before a start";
  EXPECT_EQ(x().Fg_getLastErrorNumber(fg), r);
}

TEST_P(Acquisition, RefusedStopKeepsTheChannelStarted) {
  const unsigned ch = GetParam();
  DmaMemory mem(board, kFrameBytes, 2);
  ASSERT_EQ(x().Fg_AcquireEx(fg, ch, 0, ACQ_STANDARD, mem.handle), 0);
  // A board failure of the DMA stop turns into -2042, yet the channel stays started: it is not
  // idle, and a new start is refused with -2090.
  ASSERT_EQ(ZefoSimInjectFault(board, "dma-stop", -5), 0);
  traceOn();
  EXPECT_EQ(x().Fg_stopAcquireEx(fg, ch, mem.handle), -2042);
  // The reset pulse comes before global work on this path.
  auto all = trace();
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all.back().first, ch == 0 ? "AAglobal_work" : "ABglobal_work");
  EXPECT_EQ(x().Fg_getStatusEx(fg, FG_STATUS_QUERY_IDLE, 0, ch, mem.handle), 0);
  EXPECT_EQ(x().Fg_AcquireEx(fg, ch, 0, ACQ_STANDARD, mem.handle), -2090);
  // Clearing the fault lets the pending stop succeed.
  ASSERT_EQ(ZefoSimInjectFault(board, "dma-stop", 0), 0);
  EXPECT_EQ(x().Fg_stopAcquireEx(fg, ch, mem.handle), 0);
}

TEST_P(Acquisition, FailedStartLeavesTheChannelIdleWithGlobalWorkSet) {
  const unsigned ch = GetParam();
  DmaMemory mem(board, kFrameBytes, 2);
  // The board's no-memory code at the DMA start comes back as ERR_NO_MEMORY, but global work stays
  // at 1 although the channel is idle.
  ASSERT_EQ(ZefoSimInjectFault(board, "dma-start", ZEFO_ERR_NO_MEMORY), 0);
  EXPECT_EQ(x().Fg_AcquireEx(fg, ch, 0, ACQ_STANDARD, mem.handle), ERR_NO_MEMORY);
  EXPECT_EQ(x().Fg_getLastErrorNumber(fg), ERR_NO_MEMORY);
  EXPECT_EQ(reg(ch == 0 ? "AAglobal_work" : "ABglobal_work"), 1u);
  EXPECT_EQ(x().Fg_getStatusEx(fg, FG_STATUS_QUERY_IDLE, 0, ch, mem.handle), 1);
  EXPECT_EQ(get(FG_DMASTATUS, ch), 0);
  ASSERT_EQ(ZefoSimInjectFault(board, "dma-start", 0), 0);
  // Once the fault is cleared a start works again, so the failed start blocked nothing.
  EXPECT_EQ(x().Fg_AcquireEx(fg, ch, 0, ACQ_STANDARD, mem.handle), 0);
  EXPECT_EQ(x().Fg_stopAcquireEx(fg, ch, mem.handle), 0);
}

TEST_P(Acquisition, BufferStatusFailureBecomesPictureStatusError) {
  const unsigned ch = GetParam();
  DmaMemory mem(board, kFrameBytes, 2);
  // A failed buffer-status read becomes -2120; once the fault is cleared the same read gives 0, as
  // no picture has arrived.
  ASSERT_EQ(ZefoSimInjectFault(board, "buffer-status", -3), 0);
  EXPECT_EQ(x().Fg_getLastPicNumberEx(fg, ch, mem.handle), -2120);
  EXPECT_EQ(x().Fg_getLastErrorNumber(fg), -2120);
  ASSERT_EQ(ZefoSimInjectFault(board, "buffer-status", 0), 0);
  EXPECT_EQ(x().Fg_getLastPicNumberEx(fg, ch, mem.handle), 0);
}

TEST_P(Acquisition, TimeoutParameterReachesTheNextStart) {
  const unsigned ch = GetParam();
  DmaMemory mem(board, kFrameBytes, 2);
  EXPECT_EQ(set(FG_TIMEOUT, 5, ch), 0);
  ASSERT_EQ(x().Fg_AcquireEx(fg, ch, 0, ACQ_BLOCK, mem.handle), 0);
  int mode = 0, count = -1, timeout = 0;
  // ZefoSimLastDmaStart reports the arguments of the latest DMA start: ACQ_BLOCK becomes mode 32,
  // ACQ_STANDARD mode 16, the picture count is passed on as given (0, then 7), and the FG_TIMEOUT
  // set beforehand arrives as the time-out.
  ASSERT_EQ(ZefoSimLastDmaStart(board, ch, &mode, &count, &timeout), 0);
  EXPECT_EQ(mode, 32);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(timeout, 5);
  EXPECT_EQ(x().Fg_stopAcquireEx(fg, ch, mem.handle), 0);
  ASSERT_EQ(x().Fg_AcquireEx(fg, ch, 7, ACQ_STANDARD, mem.handle), 0);
  ASSERT_EQ(ZefoSimLastDmaStart(board, ch, &mode, &count, &timeout), 0);
  EXPECT_EQ(mode, 16);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(x().Fg_stopAcquireEx(fg, ch, mem.handle), 0);
}

TEST_P(Acquisition, FramesHaveTheWindowSize) {
  const unsigned ch = GetParam();
  // The window is set before the memory is allocated and before the start.
  ASSERT_EQ(set(FG_WIDTH, 512, ch), 0);
  ASSERT_EQ(set(FG_HEIGHT, 16, ch), 0);
  DmaMemory mem(board, kFrameBytes, 2);
  ASSERT_EQ(x().Fg_AcquireEx(fg, ch, 1, ACQ_STANDARD, mem.handle), 0);
  ASSERT_GE(x().Fg_getLastPicNumberBlockingEx(fg, 1, ch, 10, mem.handle), 1);
  // The DMA length of frame 1 equals width times height, 512 * 16 = 8192.
  EXPECT_EQ(ZefoGetDmaLength(board, mem.handle, 1), 512 * 16);
  EXPECT_NE(ZefoMemFrame(mem.handle, 1), nullptr);
  x().Fg_stopAcquireEx(fg, ch, mem.handle);
}

TEST_P(Acquisition, WindowCannotChangeWhileTheTransferRuns) {
  const unsigned ch = GetParam();
  DmaMemory mem(board, kFrameBytes, 2);
  ASSERT_EQ(x().Fg_AcquireEx(fg, ch, 0, ACQ_STANDARD, mem.handle), 0);
  // The window of a running channel is refused with -7090, while the other channel's window and
  // this channel's time-out can still change.
  EXPECT_EQ(set(FG_WIDTH, 512, ch), -7090);
  EXPECT_EQ(set(FG_WIDTH, 512, 1 - ch), 0);
  EXPECT_EQ(set(FG_TIMEOUT, 9, ch), 0) << "the time-out may change while acquiring";
  EXPECT_EQ(x().Fg_stopAcquireEx(fg, ch, mem.handle), 0);
  EXPECT_EQ(set(FG_WIDTH, 512, ch), 0);
}

INSTANTIATE_TEST_SUITE_P(Channels, Acquisition, ::testing::Values(0u, 1u));

TEST_F(AppletTest, StatusQueryRules) {
  DmaMemory mem(board, kFrameBytes, 2);
  ASSERT_EQ(set(FG_TIMEOUT, 5), 0);
  // Channel 2 is refused with -2070 on the status query, and also on the start below.
  EXPECT_EQ(x().Fg_getStatusEx(fg, FG_STATUS_QUERY_IDLE, 0, 2, mem.handle), -2070);
  EXPECT_EQ(x().Fg_getLastErrorNumber(fg), -2070);
  // This successful set must leave the last error at 0, or the check after the bad query code
  // would still see the -2070 stored just above.
  ASSERT_EQ(set(FG_TIMEOUT, 5), 0);
  EXPECT_EQ(x().Fg_getStatusEx(fg, 101, 0, 1, mem.handle), -2070);
  EXPECT_EQ(x().Fg_getLastErrorNumber(fg), 0) << "a bad query code is not stored";
  EXPECT_EQ(x().Fg_AcquireEx(fg, 2, 0, ACQ_STANDARD, mem.handle), -2070);
}

}  // namespace
