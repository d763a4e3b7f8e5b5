// The host's acquisition loop on the simulated board: frame delivery in picture order, lost
// pictures when the ring is overrun, a clean stop, geometry from the parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "applet_fixture.h"
#include "velmora_host/acquisition.h"
#include "velmora_host/errors.h"

namespace {

using velmora::host::GrabEnd;
using velmora::host::GrabRequest;
using velmora::host::PortStats;

// The test pattern's header: pixels 0-3 of every line carry the picture number.
uint32_t pictureOf(const std::vector<uint8_t>& frame) {
  // The four header bytes are read little-endian, byte i shifted left by 8 × i, so bytes 05 01 00
  // 00 give 0x0105 = 261. The frame must hold at least four bytes.
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(frame[i]) << (8 * i);
  return v;
}

// Before each test, both ports are set to 64 × 8, so a frame of one byte per pixel is 512 bytes.
// The tests below rely on that size.
class GrabTest : public AppletTest {
 protected:
  void SetUp() override {
    AppletTest::SetUp();
    // Port B's own camera looks at the web; the picture numbers come from the ramp.
    ASSERT_EQ(ZefoSimSetCamera(board, 1, 0, 8, 0), 0);
    for (unsigned port : {0u, 1u}) {
      ASSERT_EQ(set(FG_WIDTH, 64, port), 0);
      ASSERT_EQ(set(FG_HEIGHT, 8, port), 0);
    }
  }
  // Counts as idle only when the status query returns exactly 1. Each test that ends a grab checks
  // this so that no port is left acquiring.
  bool idle(unsigned port) {
    return x().Fg_getStatusEx(fg, FG_STATUS_QUERY_IDLE, 0, port, nullptr) == 1;
  }
};

// Both ports run over five frames, and the callback records each picture number per port. Port B's
// pictures still follow the ramp's numbering even though its camera shows the web.
TEST_F(GrabTest, BothPortsDeliverEveryPictureInOrder) {
  std::vector<std::vector<uint32_t>> seen(2);
  GrabRequest request;
  request.ports = {0, 1};
  request.frames = 5;
  // A failed ASSERT inside this void lambda returns only from the lambda, not from the test. The
  // EXPECT on the header then checks that the frame's own bytes agree with the number grab
  // reports.
  request.onFrame = [&](const PortStats& s, int64_t pic, const std::vector<uint8_t>& frame) {
    ASSERT_EQ(frame.size(), 64u * 8u);
    EXPECT_EQ(pictureOf(frame), static_cast<uint32_t>(pic));
    // seen has two slots, so s.port must be 0 or 1 here.
    seen[s.port].push_back(static_cast<uint32_t>(pic));
  };
  std::vector<PortStats> stats;
  EXPECT_EQ(velmora::host::grab(*applet, request, stats), GrabEnd::Complete);
  ASSERT_EQ(stats.size(), 2u);
  for (unsigned port : {0u, 1u}) {
    // Picture numbers start at 1, not 0.
    EXPECT_EQ(seen[port], (std::vector<uint32_t>{1, 2, 3, 4, 5})) << port;
    EXPECT_EQ(stats[port].delivered, 5);
    EXPECT_EQ(stats[port].lost, 0);
    EXPECT_TRUE(idle(port)) << "acquisition left running on port " << port;
  }
}

TEST_F(GrabTest, OverrunRingCountsLostPictures) {
  GrabRequest request;
  request.ports = {1};
  request.frames = 20;
  // 2 × 64 × 8 = 1024 bytes, which is room for exactly two 64 × 8 frames at one byte per pixel.
  request.ringBytesLimit = 2 * 64 * 8;  // two buffers
  std::vector<uint32_t> delivered;
  request.onFrame = [&](const PortStats& s, int64_t pic, const std::vector<uint8_t>& frame) {
    EXPECT_EQ(pictureOf(frame), static_cast<uint32_t>(pic));
    delivered.push_back(static_cast<uint32_t>(pic));
    // Only the first callback blocks. It polls every 1 ms for up to 10000 tries (about 10 s) until
    // the last picture number on port 1 reaches 20.
    if (delivered.size() != 1) return;
    // Hold the first picture until the DMA has written all twenty into the two buffers.
    for (int i = 0; i < 10000 && x().Fg_getLastPicNumberEx(fg, 1, s.memory) < 20; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::vector<PortStats> stats;
  EXPECT_EQ(velmora::host::grab(*applet, request, stats), GrabEnd::Complete);
  ASSERT_EQ(stats.size(), 1u);
  // Only the last two pictures are left in the ring (and maybe the first, if it was caught).
  ASSERT_GE(delivered.size(), 2u);
  EXPECT_LE(delivered.size(), 3u);
  // With two buffers and twenty pictures written while the first is held, the ring keeps pictures
  // 19 and 20, so those come last.
  EXPECT_EQ(delivered[delivered.size() - 2], 19u);
  EXPECT_EQ(delivered.back(), 20u);
  EXPECT_EQ(stats[0].delivered, static_cast<int>(delivered.size()));
  // Lost pictures are what is left of 20 after delivery: with 3 delivered, 17 are counted lost.
  EXPECT_EQ(stats[0].lost, 20 - stats[0].delivered);
  EXPECT_EQ(stats[0].lastPicture, 20);
}

TEST_F(GrabTest, StopRequestEndsCleanly) {
  GrabRequest request;
  request.ports = {0, 1};
  // The frame count is far beyond reach, so only the stop callback can end this grab, and the
  // result must be Stopped rather than Complete.
  request.frames = 1000000;
  int frames = 0;
  request.onFrame = [&](const PortStats&, int64_t, const std::vector<uint8_t>&) { ++frames; };
  // Frames may still arrive between the third callback and grab's next check of stopRequested, so
  // frames is only required to be at least 3.
  request.stopRequested = [&] { return frames >= 3; };
  std::vector<PortStats> stats;
  EXPECT_EQ(velmora::host::grab(*applet, request, stats), GrabEnd::Stopped);
  EXPECT_GE(frames, 3);
  EXPECT_TRUE(idle(0));
  EXPECT_TRUE(idle(1));
}

TEST_F(GrabTest, RefusedStartLeavesNothingRunning) {
  // The injected fault makes the DMA start fail with ZEFO_ERR_NO_MEMORY on the simulated board.
  // grab must throw, and neither port may be left running, even the one that may have started
  // first.
  ZefoSimInjectFault(board, "dma-start", ZEFO_ERR_NO_MEMORY);
  GrabRequest request;
  request.ports = {0, 1};
  request.frames = 3;
  std::vector<PortStats> stats;
  EXPECT_THROW(velmora::host::grab(*applet, request, stats), velmora::host::HostError);
  // The fault is cleared again so that later calls on this board see a normal DMA start.
  ZefoSimInjectFault(board, "dma-start", 0);
  EXPECT_TRUE(idle(0));
  EXPECT_TRUE(idle(1));
}

TEST_F(GrabTest, BadRequestsAreRefused) {
  std::vector<PortStats> stats;
  GrabRequest none;
  // An empty port list is refused with HostError.
  none.ports = {};
  EXPECT_THROW(velmora::host::grab(*applet, none, stats), velmora::host::HostError);
  GrabRequest zero;
  zero.ports = {0};
  // A frame count of zero is refused as well.
  zero.frames = 0;
  EXPECT_THROW(velmora::host::grab(*applet, zero, stats), velmora::host::HostError);
}

TEST_F(GrabTest, GeometryFollowsTheParameters) {
  // Only the width of port 1 changes here, and the height stays 8 from SetUp. This shows that
  // frameGeometry reads the current parameters.
  ASSERT_EQ(set(FG_WIDTH, 128, 1), 0);
  velmora::host::FrameGeometry g = velmora::host::frameGeometry(*applet, 1);
  EXPECT_EQ(g.width, 128);
  EXPECT_EQ(g.height, 8);
  EXPECT_EQ(g.bytesPerPixel, 1);
  // The id lookup by name matches FG_FORMAT only if the applet has that parameter; otherwise the
  // 16-bit part is skipped.
  if (x().Fg_getParameterIdByName(fg, "FG_FORMAT") != FG_FORMAT) GTEST_SKIP() << "no FG_FORMAT";
  ASSERT_EQ(set(FG_FORMAT, FG_GRAY16, 1), 0);
  g = velmora::host::frameGeometry(*applet, 1);
  EXPECT_EQ(g.bytesPerPixel, 2);
  // 128 × 8 × 2 = 2048 bytes.
  EXPECT_EQ(g.bytes(), 128u * 8u * 2u);
}

TEST_F(GrabTest, AGatedPictureIsCopiedWithItsLinesAndZerosBelowThem) {
  // A gate three line periods long every 10 ms: pictures of 3 of the 8 lines.
  ASSERT_EQ(setDouble(FG_LINEPERIODE, 100.0), 0);
  ASSERT_EQ(set(FG_IMGTRIGGERMODE, ASYNC_GATED), 0);
  ASSERT_EQ(set(FG_IMGTRIGGERINSRC, 4), 0);
  ASSERT_EQ(ZefoSimConfigureSignals(board, "in4=pulses/10000/300/0/250"), 0);
  const velmora::host::FrameGeometry g = velmora::host::frameGeometry(*applet, 0);
  velmora::host::PortAcquisition acquisition(*applet, 0, g, 2, 4);
  ASSERT_GE(acquisition.wait(2, 10), 2);
  for (int64_t pic : {1, 2}) {
    // The buffer is prefilled with 0xAB so that any byte copyFrame leaves untouched stands out
    // from the zeros it must write.
    std::vector<uint8_t> frame(g.bytes(), 0xAB);  // what an earlier picture left
    size_t length = 0;
    ASSERT_TRUE(acquisition.copyFrame(pic, frame.data(), length)) << pic;
    // A gated picture of 3 lines at 64 one-byte pixels gives 192 bytes.
    EXPECT_EQ(length, 3u * 64u) << pic;
    EXPECT_EQ(pictureOf(frame), static_cast<uint32_t>(pic));
    // Every byte from the reported length to the end of the 512-byte frame (320 bytes here) must
    // be zero.
    EXPECT_TRUE(std::all_of(frame.begin() + static_cast<std::ptrdiff_t>(length), frame.end(),
                            [](uint8_t v) { return v == 0; }))
        << "picture " << pic << " keeps bytes below its lines";
  }
}

}  // namespace
