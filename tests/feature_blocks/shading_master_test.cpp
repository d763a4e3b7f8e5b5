/*
 * Exercises shading managers through the applet exports at an image width of 16. It covers
 * allocation per port, the neutral defaults, pixel range checks, channel handling of the grey
 * manager, and which manager of a port gets downloaded. It also covers a manager that outlives the
 * applet. Each download is read back from the register trace with lastDownload, where a gain of
 * 1.0 appears as the word 32768.
 */
#include <memory>
#include <vector>

#include "feature_blocks/shading_master.h"
#include "shading_fixture.h"

namespace {

using Words = std::vector<uint64_t>;

class ShadingManagers : public ShadingTest {
 protected:
  // Every test works at width 16, far below the manager's line capacity of 16384.
  void SetUp() override {
    ShadingTest::SetUp();
    ASSERT_EQ(set(FG_WIDTH, 16), 0);
  }
};

TEST_F(ShadingManagers, FreshManagerIsNeutralAndUsesWhatWasSet) {
  ShadingMaster* m = alloc();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(x().Shad_GetMaxLine(fg, m), 16384);
  EXPECT_EQ(x().Shad_GetAccess(fg, m), 0);
  traceOn();
  EXPECT_EQ(writeLine(m), 0);
  Download d = lastDownload();
  EXPECT_TRUE(d.seen);
  EXPECT_TRUE(d.gains.empty()) << "nothing set: used width 0";

  ASSERT_EQ(mult(m, 99, 1.5f), 0);  // only pixel 99: used width 100
  traceOn();
  EXPECT_EQ(writeLine(m), 0);
  d = lastDownload();
  ASSERT_EQ(d.gains.size(), 100u);
  // 1.5 × 32768 = 49152, while the 99 pixels never set keep gain 1.0 and offset 0.
  EXPECT_EQ(d.gains[99], 49152u);
  EXPECT_EQ(Words(d.gains.begin(), d.gains.begin() + 99), Words(99, 32768));
  EXPECT_EQ(d.offsets, Words(100, 0));
  EXPECT_EQ(x().Shad_FreeAccess(fg, m), 0);
  freeManager(m);
}

TEST_F(ShadingManagers, SettersRefusePixelsOutsideTheCapacity) {
  ShadingMaster* m = alloc();
  struct Case {
    int px;
    int expected;
  } cases[] = {{0, 0}, {16383, 0}, {16384, ERR_INVALID_PARAMETER}, {-1, ERR_INVALID_PARAMETER}};
  for (const Case& c : cases) {
    EXPECT_EQ(sub(m, c.px, 0.1f), c.expected) << c.px;
    EXPECT_EQ(mult(m, c.px, 1.1f), c.expected) << c.px;
    EXPECT_EQ(x().Shad_SetFixedPatternNoiseLine(fg, m, c.px, 0, 1), c.expected) << c.px;
  }
  freeManager(m);
}

TEST_F(ShadingManagers, GreyManagerIgnoresTheChannel) {
  ShadingMaster* m = alloc();
  ASSERT_EQ(mult(m, 0, 1.5f, 2), 0);
  ASSERT_EQ(mult(m, 1, 1.25f, 0), 0);
  ASSERT_EQ(mult(m, 1, 1.75f, 1), 0);  // overwrites channel 0's value
  ASSERT_EQ(mult(m, 3, 1.0f, 7), 0);
  traceOn();
  ASSERT_EQ(writeLine(m), 0);
  // The channel is ignored: pixel 1 keeps the last value, 1.75 → 57344, and pixel 2, never set,
  // stays at 32768.
  EXPECT_EQ(lastDownload().gains, (Words{49152, 57344, 32768, 32768}));
  freeManager(m);
}

TEST_F(ShadingManagers, TheLatestManagerOfAPortIsTheOneDownloaded) {
  ShadingMaster* first = alloc();
  ShadingMaster* second = alloc();
  ShadingMaster* otherPort = alloc(1);
  for (int px = 0; px < 4; ++px) {
    ASSERT_EQ(mult(first, px, 1.5f), 0);
    ASSERT_EQ(mult(second, px, 1.25f), 0);
  }
  traceOn();
  // Writing through the first manager downloads the second one's gains, 1.25 × 32768 = 40960,
  // because the latest manager allocated for port 0 is the current one.
  ASSERT_EQ(writeLine(first), 0);
  EXPECT_EQ(lastDownload().gains, Words(4, 40960));
  EXPECT_FALSE(lastDownload(1).seen);

  freeManager(second);
  traceOn();
  EXPECT_EQ(writeLine(first), 0);
  EXPECT_TRUE(trace().empty()) << "the port has no current manager after the free";
  freeManager(first);
  freeManager(otherPort);
}

TEST_F(ShadingManagers, AllocationNeedsAValidPort) {
  // Only ports 0 and 1 allocate; freeing a null manager succeeds, while writing through one is
  // refused.
  EXPECT_EQ(x().Fg_AllocShading(fg, 0, 2), nullptr);
  EXPECT_EQ(x().Fg_AllocShading(fg, 0, -1), nullptr);
  EXPECT_EQ(x().Fg_FreeShading(fg, nullptr), 0);
  EXPECT_EQ(x().Shad_WriteActLine(fg, nullptr, 0), ERR_INVALID_PARAMETER);
}

TEST_F(ShadingManagers, ManagerKeptPastTheApplet) {
  // The host keeps a manager after freeing the grabber: it is detached, not left pointing at a
  // destroyed section.
  ShadingMaster* m = alloc();
  ASSERT_EQ(mult(m, 0, 1.5f), 0);
  // The export is copied before the applet is destroyed, then called with a null grabber on the
  // detached manager and returns 0.
  const auto writeActLine = x().Shad_WriteActLine;
  applet.reset();
  EXPECT_EQ(writeActLine(nullptr, m, 0), 0);
  // With the grabber gone the manager is deleted directly, and the applet is opened again for the
  // fixture.
  delete m;
  open();
}

}  // namespace
