// The DMA engine: pictures, waits, ring modes, frame geometry and content.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zefo_fixture.h"

namespace {


// Fixture for the DMA tests: it adds window, format and pattern helpers to the board fixture, and
// it keeps every ring it allocates so that TearDown can free them.
class ZefoDma : public ZefoBoard {
 protected:
  // Both ports on the ramp (port B's own camera is the web).
  void SetUp() override {
    ZefoBoard::SetUp();
    // Port 1 is set to pattern 0 at 8 bits, so both channels deliver the ramp whose header and
    // pixels expectedPixel predicts.
    ASSERT_EQ(ZefoSimSetCamera(board_, 1, 0, 8, 0), 0);
    for (const char* port : {"AA", "AB"}) setLineTiming(port, 1250);
  }
  void TearDown() override {
    // Both channels are stopped before any ring is freed, because ZefoMemFree refuses memory that
    // a running channel still uses with ZEFO_ERR_DMA_BUSY, as MemoryHandles shows.
    for (uint32_t ch : {0u, 1u}) EXPECT_EQ(ZefoDmaStop(board_, ch, 0, 0), 0);
    for (void* m : mems_) EXPECT_EQ(ZefoMemFree(board_, m), 0);
    ZefoBoard::TearDown();
  }

  // Records the handle before returning, so a test that ends early still has its ring freed in
  // TearDown.
  void* alloc(size_t bytes, unsigned frames) {
    void* m = nullptr;
    EXPECT_EQ(ZefoMemAlloc(board_, bytes, frames, &m), 0);
    mems_.push_back(m);
    return m;
  }
  int start(uint32_t ch, void* mem, int mode, int picCount) {
    // Picture count is the only varying argument; the last argument is the timeout, reported back
    // by ZefoSimLastDmaStart as the test with 7 shows.
    return ZefoDmaStartRead(board_, ch, 0, 0, mem, mode, picCount, 0, 5);
  }
  static std::string name(uint32_t ch, const char* suffix) {
    // Channel 0 maps to port "AA" and channel 1 to "AB", so name(1, "AreaWidth") is "ABAreaWidth".
    return std::string(ch == 0 ? "AA" : "AB") + suffix;
  }
  // Width and x are counted in groups of four pixels, and width and height are written minus one:
  // a 16x4 window at 0,0 writes AreaWidth 3, AreaHeight 3, AreaXPos 0, AreaYPos 0. Widths and x
  // positions must therefore be multiples of 4.
  void setWindow(uint32_t ch, uint32_t widthPx, uint32_t height, uint32_t xPx = 0, uint32_t y = 0) {
    ASSERT_EQ(write(name(ch, "AreaWidth").c_str(), widthPx / 4 - 1), 0);
    ASSERT_EQ(write(name(ch, "AreaHeight").c_str(), height - 1), 0);
    ASSERT_EQ(write(name(ch, "AreaXPos").c_str(), xPx / 4), 0);
    ASSERT_EQ(write(name(ch, "AreaYPos").c_str(), y), 0);
  }
  void set16Bit(uint32_t ch, bool on) { ASSERT_EQ(write(name(ch, "OutputFormat").c_str(), on), 0); }

  const uint8_t* frame(void* mem, int64_t picNr) {
    return static_cast<const uint8_t*>(ZefoMemFrame(mem, picNr));
  }
  // 16-bit pixels are read low byte first, so the bytes 0xC0, 0xAB give 0xABC0.
  static uint32_t pixel(const uint8_t* frame, size_t index, unsigned bytesPerPixel) {
    if (bytesPerPixel == 1) return frame[index];
    return frame[2 * index] | (uint32_t{frame[2 * index + 1]} << 8);
  }
  // Picture and line number from the pattern's header at the start of a line
  // (8-bit output of an 8-bit camera).
  static void header(const uint8_t* line, uint32_t* picture, uint32_t* lineNr) {
    // The first four bytes of a line hold the picture number and the next four hold the line
    // number, copied in host byte order.
    std::memcpy(picture, line, 4);
    std::memcpy(lineNr, line + 4, 4);
  }
  // The documented ramp pattern as delivered by stages at power-up: 16-bit
  // pixels hold the sample at the top of the word.
  static uint32_t expectedPixel(uint32_t sensorX, uint32_t line, uint32_t pic, int bitDepth,
                                unsigned bytesPerPixel) {
    uint32_t sample;
    if (sensorX < 4)
      sample = ((pic >> (8 * sensorX)) & 0xFF) << (bitDepth - 8);
    else if (sensorX < 8)
      sample = ((line >> (8 * (sensorX - 4))) & 0xFF) << (bitDepth - 8);
    else
      sample = (sensorX + line + pic) & ((1u << bitDepth) - 1);
    // 8-bit output keeps only the top eight bits of the sample, while 16-bit output left-aligns it
    // in the word. Header bytes are shifted up by (depth - 8) first, so in 8-bit output they come
    // back unchanged.
    return bytesPerPixel == 1 ? sample >> (bitDepth - 8) : sample << (16 - bitDepth);
  }
  template <class Pred>
  static bool eventually(Pred pred) {
    // Polls about ten seconds at 1 ms steps, then checks once more after the last sleep.
    for (int i = 0; i < 10000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
  }

  std::vector<void*> mems_;
};

// Runs each test once per channel, with 0 and 1 given by the instantiation below.
class ZefoDmaChannel : public ZefoDma, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ZefoDmaChannel, DeliversNumberedPicturesAndEndsAfterPicCount) {
  const uint32_t ch = GetParam();
  // A 16x4 window at 8 bits makes 64-byte pictures with 16-byte lines, well inside each 256-byte
  // buffer.
  setWindow(ch, 16, 4);
  void* mem = alloc(256, 4);
  // No picture has arrived yet, so the last picture reported is 0.
  EXPECT_EQ(ZefoDmaTestBuffer(board_, ch, mem), 0) << "before the first picture";
  ASSERT_EQ(ZefoDmaStartRead(board_, ch, 0, 0, mem, ZEFO_DMA_FREE_RUN, 3, 0, 7), 0);
  int mode = 0, count = 0, timeout = 0;
  ASSERT_EQ(ZefoSimLastDmaStart(board_, ch, &mode, &count, &timeout), 0);
  EXPECT_EQ(mode, ZEFO_DMA_FREE_RUN);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(timeout, 7);

  EXPECT_EQ(ZefoDmaWaitForBuffer(board_, ch, 3, mem, kWait), 3);
  // Three pictures were asked for, so the channel is idle after the third, and waiting for a
  // fourth fails rather than timing out.
  EXPECT_EQ(ZefoDmaWaitForBuffer(board_, ch, 4, mem, kWait), ZEFO_ERR_DMA_IDLE)
      << "the acquisition ended by itself";
  // A wait for a picture already passed answers at once with the latest one, 3, even with timeout
  // 0.
  EXPECT_EQ(ZefoDmaWaitForBuffer(board_, ch, 2, mem, 0), 3);
  EXPECT_EQ(ZefoDmaTestBuffer(board_, ch, mem), 3);
  EXPECT_EQ(ZefoDmaTestBuffer(board_, 1 - ch, mem), 0) << "the other channel did not use it";

  for (uint32_t p = 1; p <= 3; ++p) {
    EXPECT_EQ(ZefoGetDmaTag(board_, mem, static_cast<int>(p)), static_cast<int>(p));
    // Every tag equals its picture number, and every length is 16 * 4 * 1 = 64 bytes.
    EXPECT_EQ(ZefoGetDmaLength(board_, mem, static_cast<int>(p)), 64);
    const uint8_t* f = frame(mem, p);
    ASSERT_NE(f, nullptr);
    for (uint32_t y = 0; y < 4; ++y) {
      uint32_t pic = 0, line = 0;
      header(f + 16 * y, &pic, &line);
      EXPECT_EQ(pic, p);
      EXPECT_EQ(line, y);
    }
  }
  // Picture numbers start at 1 and end at the count delivered, so picture 4 has no frame and
  // picture 0 has no length.
  EXPECT_EQ(frame(mem, 4), nullptr);
  EXPECT_EQ(ZefoGetDmaTag(board_, mem, 4), ZEFO_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZefoGetDmaLength(board_, mem, 0), ZEFO_ERR_INVALID_ARGUMENT);
  // Stop succeeds both after a counted run ended by itself and on an idle channel.
  EXPECT_EQ(ZefoDmaStop(board_, ch, 0, 0), 0) << "stop after the end";
  EXPECT_EQ(ZefoDmaStop(board_, ch, 0, 0), 0) << "stop when idle";
}

TEST_P(ZefoDmaChannel, FrameFollowsWindowFormatAndCamera) {
  const uint32_t ch = GetParam();
  struct {
    uint32_t width, height, x, y;
    bool out16;
    int bitDepth;
  } const cases[] = {
      {16, 4, 0, 0, false, 8},  {32, 3, 8, 2, false, 8}, {16, 2, 0, 0, true, 12},
      {8, 5, 4, 1, true, 16},   {12, 1, 0, 0, false, 10}, {20, 2, 12, 0, true, 8},
  };
  // The other channel's window must not matter.
  setWindow(1 - ch, 64, 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "+" << c.x << "+" << c.y
                                    << (c.out16 ? " 16" : " 8") << " bit, camera " << c.bitDepth);
    setWindow(ch, c.width, c.height, c.x, c.y);
    set16Bit(ch, c.out16);
    ASSERT_EQ(ZefoSimSetCamera(board_, ch, 0, c.bitDepth, 0), 0);
    // 4096 bytes holds the largest case, 32 * 3 = 96 bytes, so no picture is cut.
    void* mem = alloc(4096, 2);
    ASSERT_EQ(start(ch, mem, ZEFO_DMA_FREE_RUN, 2), 0);
    ASSERT_EQ(ZefoDmaWaitForBuffer(board_, ch, 2, mem, kWait), 2);
    const unsigned bpp = c.out16 ? 2 : 1;
    // The length is width * height * bytes per pixel, so 20x2 at 16 bits gives 80.
    EXPECT_EQ(ZefoGetDmaLength(board_, mem, 2), static_cast<int>(c.width * c.height * bpp));
    const uint8_t* f = frame(mem, 2);
    ASSERT_NE(f, nullptr);
    int bad = 0;
    for (uint32_t row = 0; row < c.height; ++row)
      for (uint32_t col = 0; col < c.width; ++col)
        if (pixel(f, row * c.width + col, bpp) !=
            expectedPixel(c.x + col, c.y + row, 2, c.bitDepth, bpp))
          ++bad;
    EXPECT_EQ(bad, 0);
    // The channel must be stopped before the next case starts it again, because starting a running
    // channel gives ZEFO_ERR_DMA_BUSY.
    ASSERT_EQ(ZefoDmaStop(board_, ch, 0, 0), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(ZefoBothChannels, ZefoDmaChannel, ::testing::Values(0u, 1u));

// Pattern 1 sends a constant, left-aligned for 16-bit output and cut to its top byte for 8-bit.
// 0xABC at 12 bits gives 0xABC0 or 0xAB, 0x3FF at 10 bits gives 0xFFC0, and 0x1FF at 8 bits gives
// 0xFF.
TEST_F(ZefoDma, ConstantPatternPassesTheOutputFormat) {
  struct {
    int bitDepth;
    bool out16;
    uint32_t value, expected;
  } const cases[] = {
      {12, true, 0xABC, 0xABC0}, {12, false, 0xABC, 0xAB}, {8, false, 0x1FF, 0xFF}, {16, true, 0xFFFF, 0xFFFF},
      {10, true, 0x3FF, 0xFFC0},
  };
  setWindow(0, 16, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    set16Bit(0, c.out16);
    ASSERT_EQ(ZefoSimSetCamera(board_, 0, 1, c.bitDepth, c.value), 0);
    void* mem = alloc(256, 1);
    ASSERT_EQ(start(0, mem, ZEFO_DMA_FREE_RUN, 1), 0);
    ASSERT_EQ(ZefoDmaWaitForBuffer(board_, 0, 1, mem, kWait), 1);
    const uint8_t* f = frame(mem, 1);
    ASSERT_NE(f, nullptr);
    // A 16x2 window gives 32 pixels.
    for (size_t i = 0; i < 32; ++i) ASSERT_EQ(pixel(f, i, c.out16 ? 2 : 1), c.expected) << i;
    ASSERT_EQ(ZefoDmaStop(board_, 0, 0, 0), 0);
  }
  // Port 2, pattern 2, and depths 7 and 17 are all refused.
  for (auto [port, pattern, depth] : {std::tuple{2u, 0, 8}, {0u, 2, 8}, {0u, 0, 7}, {0u, 0, 17}})
    EXPECT_EQ(ZefoSimSetCamera(board_, port, pattern, depth, 0), ZEFO_ERR_INVALID_ARGUMENT);
}

TEST_F(ZefoDma, FrameLargerThanTheBufferIsCut) {
  // 64 pixels * 8 lines at 8 bits is 512 bytes against a 100-byte buffer, so the length stops at
  // the buffer size.
  setWindow(0, 64, 8);  // 512 bytes
  void* mem = alloc(100, 2);
  ASSERT_EQ(start(0, mem, ZEFO_DMA_FREE_RUN, 1), 0);
  ASSERT_EQ(ZefoDmaWaitForBuffer(board_, 0, 1, mem, kWait), 1);
  EXPECT_EQ(ZefoGetDmaLength(board_, mem, 1), 100);
  const uint8_t* f = frame(mem, 1);
  ASSERT_NE(f, nullptr);
  uint32_t pic = 0, line = 0;
  header(f + 64, &pic, &line);
  EXPECT_EQ(line, 1u);
  EXPECT_EQ(f[99], expectedPixel(35, 1, 1, 8, 1)) << "last byte: line 1, pixel 35";
}

// Free-run with two buffers and five pictures leaves only pictures 4 and 5. Their first byte is
// the low byte of the picture number. Overwritten pictures do not count as lost.
TEST_F(ZefoDma, FreeRunOverwritesTheRing) {
  void* mem = alloc(64, 2);
  ASSERT_EQ(start(0, mem, ZEFO_DMA_FREE_RUN, 5), 0);
  ASSERT_EQ(ZefoDmaWaitForBuffer(board_, 0, 5, mem, kWait), 5);
  for (int64_t p = 1; p <= 3; ++p) EXPECT_EQ(frame(mem, p), nullptr) << p;
  for (int64_t p = 4; p <= 5; ++p) {
    ASSERT_NE(frame(mem, p), nullptr) << p;
    EXPECT_EQ(frame(mem, p)[0], p);
  }
  EXPECT_EQ(ZefoMemLostFrames(mem), 0);
}

TEST_F(ZefoDma, BlockingModeKeepsUnreleasedBuffersAndCountsLostFrames) {
  void* mem = alloc(64, 2);
  // In blocking mode a filled buffer stays until it is released. With both buffers held the
  // camera's further frames are counted as lost, and picture 3 cannot arrive.
  ASSERT_EQ(start(1, mem, ZEFO_DMA_BLOCKING, 0), 0);
  ASSERT_EQ(ZefoDmaWaitForBuffer(board_, 1, 2, mem, kWait), 2);
  ASSERT_TRUE(eventually([&] { return ZefoMemLostFrames(mem) > 0; }));
  EXPECT_EQ(ZefoDmaTestBuffer(board_, 1, mem), 2);
  EXPECT_EQ(ZefoDmaWaitForBuffer(board_, 1, 3, mem, 0), ZEFO_ERR_TIMEOUT);
  ASSERT_NE(frame(mem, 1), nullptr);
  EXPECT_EQ(frame(mem, 1)[0], 1);

  // Picture 7 is not held, so releasing it fails. Releasing picture 1 frees its slot, which
  // picture 3 then takes, and that is why frame 1 turns null.
  EXPECT_EQ(ZefoMemRelease(mem, 7), ZEFO_ERR_INVALID_ARGUMENT) << "not held";
  ASSERT_EQ(ZefoMemRelease(mem, 1), 0);
  EXPECT_EQ(ZefoDmaWaitForBuffer(board_, 1, 3, mem, kWait), 3);
  EXPECT_EQ(frame(mem, 1), nullptr);
  ASSERT_NE(frame(mem, 3), nullptr);
  // DMA picture numbers stay consecutive, while the header's byte 0 follows the camera's own frame
  // counter, which ran ahead while frames were lost.
  EXPECT_EQ(ZefoGetDmaTag(board_, mem, 3), 3) << "numbers skip no picture";
  // The camera went on while no buffer was free: its frame count in the ramp
  // header shows the lost frames.
  ZefoSimFrameMeta meta{};
  ASSERT_EQ(ZefoSimFrameInfo(board_, 1, 3, &meta), 0);
  EXPECT_GT(meta.cameraFrame, 3);
  EXPECT_EQ(frame(mem, 3)[0], meta.cameraFrame & 0xFF);
  ASSERT_NE(frame(mem, 2), nullptr) << "still not released";
}

// The fast path reads the camera's line before its tap order: a camera whose
// readout mode changes while the DMA runs sends its new link order from the
// next frame on, the board's registers untouched (so seen raw).
TEST_F(ZefoDma, CameraChangingItsReadoutModeMidRunIsSeenInItsNewLinkOrder) {
  constexpr uint32_t kWidth = 16;
  setWindow(0, kWidth, 2);
  ASSERT_EQ(ZefoSimConfigureCamera(board_, 0, "scene=ramp,depth=8,width=16"), 0);
  // 16 pixels * 2 lines at 8 bits makes each 32-byte buffer exactly one picture. Blocking mode
  // keeps pictures 1 to 4 until they are released.
  void* mem = alloc(kWidth * 2, 4);
  ASSERT_EQ(start(0, mem, ZEFO_DMA_BLOCKING, 0), 0);
  ASSERT_EQ(ZefoDmaWaitForBuffer(board_, 0, 4, mem, kWait), 4);
  // Whether the picture's first line carries sensor pixel sensor(x) at each link position x.
  auto sends = [&](int64_t picture, auto sensor) {
    const uint8_t* f = frame(mem, picture);
    ZefoSimFrameMeta meta{};
    // Compares against the camera frame number from the frame info, not the picture number,
    // because in blocking mode the two can differ.
    if (!f || ZefoSimFrameInfo(board_, 0, picture, &meta) != 0) return false;
    for (uint32_t x = 0; x < kWidth; ++x)
      if (f[x] != expectedPixel(sensor(x), 0, static_cast<uint32_t>(meta.cameraFrame), 8, 1)) return false;
    return true;
  };
  auto natural = [](uint32_t x) { return x; };
  // "<2 <1": tap 1 reads the right half leftwards, tap 2 the left half.
  auto twoTaps = [](uint32_t x) { return x % 2 == 0 ? kWidth - 1 - x / 2 : kWidth / 2 - 1 - x / 2; };
  ASSERT_TRUE(sends(1, natural));
  ASSERT_FALSE(sends(1, twoTaps)) << "the two orders tell apart";

  ASSERT_EQ(ZefoSimConfigureCamera(board_, 0, "scene=ramp,depth=8,width=16,readout=4"), 0);
  // All four buffers are released so the blocked acquisition can go on past picture 4.
  for (int p = 1; p <= 4; ++p) ASSERT_EQ(ZefoMemRelease(mem, p), 0);
  // Picture 5's frame may have begun before the change; picture 6's began after it.
  // The wait answers the last picture reached, which may already be past 6: the ring holds
  // four, none of them released.
  ASSERT_GE(ZefoDmaWaitForBuffer(board_, 0, 6, mem, kWait), 6);
  EXPECT_TRUE(sends(6, twoTaps));
}

TEST_F(ZefoDma, WaitTimesOutOrAnswersAtOnce) {
  void* mem = alloc(64, 1);
  ASSERT_EQ(start(0, mem, ZEFO_DMA_BLOCKING, 0), 0);
  ASSERT_EQ(ZefoDmaWaitForBuffer(board_, 0, 1, mem, kWait), 1);
  // With one buffer held, picture 2 never comes, so timeouts of 0 and 1 both fail. A wait for 0 is
  // already passed and answers 1.
  EXPECT_EQ(ZefoDmaWaitForBuffer(board_, 0, 2, mem, 0), ZEFO_ERR_TIMEOUT);
  EXPECT_EQ(ZefoDmaWaitForBuffer(board_, 0, 2, mem, 1), ZEFO_ERR_TIMEOUT);
  EXPECT_EQ(ZefoDmaWaitForBuffer(board_, 0, 0, mem, 0), 1);
}

TEST_F(ZefoDma, WaitOnAnotherThreadSeesPictures) {
  void* mem = alloc(64, 4);
  int result = 0;
  // The waiter may call before the start below; it then gets ZEFO_ERR_DMA_IDLE and the wait is
  // asked again.
  std::thread waiter([&] { result = ZefoDmaWaitForBuffer(board_, 0, 20, mem, kWait); });
  // Started after the waiter may have begun: it waits for the new acquisition.
  ASSERT_EQ(start(0, mem, ZEFO_DMA_FREE_RUN, 0), 0);
  waiter.join();
  if (result == ZEFO_ERR_DMA_IDLE) {  // the waiter asked before the start
    result = ZefoDmaWaitForBuffer(board_, 0, 20, mem, kWait);
  }
  EXPECT_GE(result, 20);

  // Now certainly running: a second thread waits on the same channel.
  std::thread second([&] { result = ZefoDmaWaitForBuffer(board_, 0, result + 10, mem, kWait); });
  second.join();
  EXPECT_GE(result, 30);
}

TEST_F(ZefoDma, StopWakesWaiters) {
  void* mem = alloc(64, 1);
  ASSERT_EQ(start(0, mem, ZEFO_DMA_BLOCKING, 0), 0);
  ASSERT_EQ(ZefoDmaWaitForBuffer(board_, 0, 1, mem, kWait), 1);
  int result = 0;
  // With one unreleased buffer, picture 1000 never comes. The stop below must end the wait with
  // ZEFO_ERR_ABORTED before its timeout.
  std::thread waiter([&] { result = ZefoDmaWaitForBuffer(board_, 0, 1000, mem, 60); });
  ASSERT_EQ(ZefoDmaStop(board_, 0, 0, 0), 0);
  waiter.join();
  EXPECT_EQ(result, ZEFO_ERR_ABORTED);
  EXPECT_EQ(ZefoDmaTestBuffer(board_, 0, mem), 1) << "the last picture stays reported";
  ASSERT_EQ(start(0, mem, ZEFO_DMA_FREE_RUN, 1), 0) << "restart after stop";
  EXPECT_EQ(ZefoDmaWaitForBuffer(board_, 0, 1, mem, kWait), 1);
}

TEST_F(ZefoDma, StartRefusals) {
  void* mem = alloc(64, 2);
  void* busy = alloc(64, 2);
  // The address of a plain integer is not a ring handle.
  int64_t notMemory = 0;
  uint32_t other = 0, unconfigured = 0;
  ASSERT_EQ(ZefoOpenBoard(1, &other), 0);
  // Board 2 is opened but never configured, so starting on it gives ZEFO_ERR_NOT_CONFIGURED.
  ASSERT_EQ(ZefoOpenBoard(2, &unconfigured), 0);
  ASSERT_EQ(ZefoConfigureFpga(other, design_), 0);
  void* otherMem = nullptr;
  ASSERT_EQ(ZefoMemAlloc(other, 64, 2, &otherMem), 0);
  void* unconfiguredMem = nullptr;
  ASSERT_EQ(ZefoMemAlloc(unconfigured, 64, 2, &unconfiguredMem), 0);
  // Channel 0 running on busy makes both "channel running" on channel 0 and "memory in use" on
  // channel 1 give ZEFO_ERR_DMA_BUSY.
  ASSERT_EQ(start(0, busy, ZEFO_DMA_FREE_RUN, 0), 0);

  struct {
    const char* what;
    uint32_t board, ch;
    void* mem;
    int mode, expected;
  } const cases[] = {
      {"channel 2", board_, 2, mem, ZEFO_DMA_FREE_RUN, ZEFO_ERR_INVALID_ARGUMENT},
      {"mode 1", board_, 1, mem, 1, ZEFO_ERR_INVALID_ARGUMENT},
      {"mode 0", board_, 1, mem, 0, ZEFO_ERR_INVALID_ARGUMENT},
      {"unknown memory", board_, 1, &notMemory, ZEFO_DMA_FREE_RUN, ZEFO_ERR_MEM_HANDLE},
      {"null memory", board_, 1, nullptr, ZEFO_DMA_FREE_RUN, ZEFO_ERR_MEM_HANDLE},
      {"another board's memory", board_, 1, otherMem, ZEFO_DMA_FREE_RUN, ZEFO_ERR_MEM_HANDLE},
      {"channel running", board_, 0, mem, ZEFO_DMA_FREE_RUN, ZEFO_ERR_DMA_BUSY},
      {"memory in use", board_, 1, busy, ZEFO_DMA_BLOCKING, ZEFO_ERR_DMA_BUSY},
      {"not configured", unconfigured, 0, unconfiguredMem, ZEFO_DMA_FREE_RUN, ZEFO_ERR_NOT_CONFIGURED},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZefoDmaStartRead(c.board, c.ch, 0, 0, c.mem, c.mode, 0, 0, 5), c.expected) << c.what;
  EXPECT_EQ(ZefoDmaStop(board_, 2, 0, 0), ZEFO_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZefoDmaTestBuffer(board_, 2, mem), ZEFO_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZefoDmaWaitForBuffer(board_, 2, 1, mem, 0), ZEFO_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZefoDmaTestBuffer(board_, 0, otherMem), ZEFO_ERR_MEM_HANDLE);
  EXPECT_EQ(ZefoGetDmaTag(board_, otherMem, 1), ZEFO_ERR_MEM_HANDLE);
  EXPECT_EQ(ZefoSimLastDmaStart(board_, 2, nullptr, nullptr, nullptr), ZEFO_ERR_INVALID_ARGUMENT);
  // A board with no start yet has nothing to report.
  EXPECT_EQ(ZefoSimLastDmaStart(other, 0, nullptr, nullptr, nullptr), ZEFO_ERR_DMA_IDLE)
      << "no start yet";

  EXPECT_EQ(ZefoMemFree(other, otherMem), 0);
  EXPECT_EQ(ZefoMemFree(unconfigured, unconfiguredMem), 0);
  EXPECT_EQ(ZefoCloseBoard(other), 0);
  EXPECT_EQ(ZefoCloseBoard(unconfigured), 0);
}

TEST_F(ZefoDma, MemoryHandles) {
  void* m = nullptr;
  struct {
    size_t bytes;
    unsigned frames;
    void** out;
    int expected;
  } const refusals[] = {
      {0, 1, &m, ZEFO_ERR_INVALID_ARGUMENT},
      {64, 0, &m, ZEFO_ERR_INVALID_ARGUMENT},
      {size_t{1} << 31, 1, &m, ZEFO_ERR_INVALID_ARGUMENT},
      {64, 1, nullptr, ZEFO_ERR_INVALID_ARGUMENT},
      {0x7FFFFFFF, 0xFFFFFFFFu, &m, ZEFO_ERR_NO_MEMORY},
  };
  for (const auto& r : refusals)
    EXPECT_EQ(ZefoMemAlloc(board_, r.bytes, r.frames, r.out), r.expected) << r.bytes << " x " << r.frames;

  ASSERT_EQ(ZefoMemAlloc(board_, 48, 3, &m), 0);
  EXPECT_EQ(ZefoMemFrameSize(m), 48u);
  EXPECT_EQ(ZefoMemFrameCount(m), 3u);
  EXPECT_EQ(ZefoMemLostFrames(m), 0);
  ASSERT_EQ(start(1, m, ZEFO_DMA_FREE_RUN, 0), 0);
  // A ring used by a running channel cannot be freed until the channel stops.
  EXPECT_EQ(ZefoMemFree(board_, m), ZEFO_ERR_DMA_BUSY);
  ASSERT_EQ(ZefoDmaStop(board_, 1, 0, 0), 0);
  // board_ + 1 is a different board number, which did not allocate m.
  EXPECT_EQ(ZefoMemFree(board_ + 1, m), ZEFO_ERR_MEM_HANDLE) << "another board's handle";
  EXPECT_EQ(ZefoMemFree(board_, m), 0);

  // m is gone: every query refuses it.
  EXPECT_EQ(ZefoMemFree(board_, m), ZEFO_ERR_MEM_HANDLE);
  // After the free, pointer and size queries give null or 0, while the others give
  // ZEFO_ERR_MEM_HANDLE.
  EXPECT_EQ(ZefoMemFrame(m, 1), nullptr);
  EXPECT_EQ(ZefoMemRelease(m, 1), ZEFO_ERR_MEM_HANDLE);
  EXPECT_EQ(ZefoMemLostFrames(m), ZEFO_ERR_MEM_HANDLE);
  EXPECT_EQ(ZefoMemFrameSize(m), 0u);
  EXPECT_EQ(ZefoMemFrameCount(m), 0u);
  EXPECT_EQ(ZefoDmaTestBuffer(board_, 1, m), ZEFO_ERR_MEM_HANDLE);
  EXPECT_EQ(ZefoGetDmaLength(board_, m, 1), ZEFO_ERR_MEM_HANDLE);
  EXPECT_EQ(ZefoMemFrame(nullptr, 1), nullptr);
}

TEST_F(ZefoDma, ReconfigurationStopsTheDma) {
  void* mem = alloc(64, 2);
  ASSERT_EQ(start(0, mem, ZEFO_DMA_FREE_RUN, 0), 0);
  ASSERT_GE(ZefoDmaWaitForBuffer(board_, 0, 1, mem, kWait), 1);
  // Configuring the design again stops the running DMA. The pending wait ends with
  // ZEFO_ERR_ABORTED, and the channel accepts a new start.
  ASSERT_EQ(ZefoConfigureFpga(board_, design_), 0);
  EXPECT_EQ(ZefoDmaWaitForBuffer(board_, 0, 1 << 30, mem, kWait), ZEFO_ERR_ABORTED);
  EXPECT_EQ(start(0, mem, ZEFO_DMA_FREE_RUN, 1), 0) << "the channel is free again";
}

TEST_F(ZefoDma, ClosingTheBoardStopsItsDmaAndMemoryOutlivesIt) {
  uint32_t b = 0;
  ASSERT_EQ(ZefoOpenBoard(3, &b), 0);
  ASSERT_EQ(ZefoConfigureFpga(b, design_), 0);
  ASSERT_EQ(ZefoSimSetPacing(b, 0), 0);
  ::setLineTiming(b, design_, "AB", 1250);
  void* mem = nullptr;
  ASSERT_EQ(ZefoMemAlloc(b, 64, 2, &mem), 0);
  ASSERT_EQ(ZefoDmaStartRead(b, 1, 0, 0, mem, ZEFO_DMA_FREE_RUN, 0, 0, 5), 0);
  ASSERT_GE(ZefoDmaWaitForBuffer(b, 1, 1, mem, kWait), 1);
  // Closing succeeds with the DMA still running. The ring can still be queried and freed under the
  // closed board's number, and it is freed here since it is not in mems_.
  ASSERT_EQ(ZefoCloseBoard(b), 0);
  EXPECT_NE(ZefoMemFrameSize(mem), 0u);
  EXPECT_EQ(ZefoMemFree(b, mem), 0);
}

TEST_F(ZefoDma, PacedAcquisitionRunsAndStops) {
  // Pacing is switched on, so both channels deliver pictures at their own line times at the same
  // time.
  ASSERT_EQ(ZefoSimSetPacing(board_, 1), 0);
  setWindow(0, 16, 4);
  setWindow(1, 16, 4);
  setLineTiming("AA", 1250);  // 20 us lines
  setLineTiming("AB", 2500);  // 40 us lines
  void* a = alloc(64, 2);
  void* b = alloc(64, 2);
  ASSERT_EQ(start(0, a, ZEFO_DMA_FREE_RUN, 0), 0);
  ASSERT_EQ(start(1, b, ZEFO_DMA_FREE_RUN, 0), 0);
  EXPECT_GE(ZefoDmaWaitForBuffer(board_, 0, 2, a, kWait), 2);
  EXPECT_GE(ZefoDmaWaitForBuffer(board_, 1, 2, b, kWait), 2);
  EXPECT_EQ(ZefoDmaStop(board_, 0, 0, 0), 0);
  EXPECT_EQ(ZefoDmaStop(board_, 1, 0, 0), 0);
}

}  // namespace
