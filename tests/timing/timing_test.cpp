// Trigger and timing through the applet: parameters set through the exports
// program the board's trigger logic, signals drive its inputs, and what the
// DMA delivers (and the board's metadata of it) follows on virtual time.
#include <string>
#include <vector>

#include "applet_fixture.h"

namespace {

constexpr unsigned kWidth = 64;  // pixels, 8 bit: bytes per line
constexpr int kWait = 10;        // seconds; the waits end long before
constexpr int64_t kUsNs = 1000;

class Timing : public AppletTest {
 protected:
  void SetUp() override {
    AppletTest::SetUp();
    ASSERT_EQ(set(FG_WIDTH, kWidth), 0);
  }
  void TearDown() override {
    ZefoSimSetDigitalInputs(board, 0);
    AppletTest::TearDown();
  }

  void signals(const char* text) { ASSERT_EQ(ZefoSimConfigureSignals(board, text), 0) << text; }

  // Acquires `pictures` pictures of `height` lines on port 0 without pacing
  // and returns the board's metadata of each.
  std::vector<ZefoSimFrameMeta> grab(int pictures, uint32_t height) {
    EXPECT_EQ(set(FG_HEIGHT, static_cast<int32_t>(height)), 0);
    DmaMemory mem(board, size_t{kWidth} * height, static_cast<unsigned>(pictures));
    lengths.clear();
    std::vector<ZefoSimFrameMeta> metas;
    if (x().Fg_AcquireEx(fg, 0, pictures, ACQ_STANDARD, mem.handle) != 0) {
      ADD_FAILURE() << "acquisition refused";
      return metas;
    }
    EXPECT_EQ(x().Fg_getLastPicNumberBlockingEx(fg, pictures, 0, kWait, mem.handle), pictures);
    for (int p = 1; p <= pictures; ++p) {
      ZefoSimFrameMeta m{};
      EXPECT_EQ(ZefoSimFrameInfo(board, 0, p, &m), 0) << "picture " << p;
      metas.push_back(m);
      lengths.push_back(ZefoGetDmaLength(board, mem.handle, p));
    }
    EXPECT_EQ(x().Fg_stopAcquireEx(fg, 0, mem.handle), 0);
    return metas;
  }

  // Lines from the encoder on inputs 0 (A) and 1 (B), through the filter.
  void encoderLines(uint32_t downscale) {
    ASSERT_EQ(set(FG_LINETRIGGERMODE, ASYNC_TRIGGER), 0);
    ASSERT_EQ(set(FG_LINETRIGGERINSRC, 0), 0);
    ASSERT_EQ(set(FG_SHAFTENCODERINSRC, 1), 0);
    ASSERT_EQ(set(FG_SHAFTENCODERON, FG_ON), 0);
    ASSERT_EQ(set(FG_LINE_DOWNSCALE, static_cast<int32_t>(downscale)), 0);
  }

  std::vector<int> lengths;  // of the pictures of the last grab
};

TEST_F(Timing, EncoderGivesLinesAtItsSpeedOverTheDownscale) {
  // 20000 encoder ticks per second: one every 50 us; the first at 50 us.
  signals("encoder=0/1/20000");
  for (uint32_t downscale : {1u, 3u}) {
    SCOPED_TRACE(testing::Message() << "downscale " << downscale);
    encoderLines(downscale);
    const auto metas = grab(3, 100);
    ASSERT_EQ(metas.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(metas[k].cameraFrame, k + 1);
      EXPECT_EQ(metas[k].lines, 100u);
      EXPECT_EQ(metas[k].overtriggerLines, 0u);
      EXPECT_EQ(metas[k].firstLineTimeNs, (1 + int64_t{k} * 100 * downscale) * 50 * kUsNs);
      EXPECT_EQ(lengths[k], static_cast<int>(100 * kWidth));
    }
  }
}

TEST_F(Timing, ReversingTheWebPausesLinesUntilItComesBack) {
  // 200 ticks forward in 10 ms, 100 back, forward again: back at tick 200 at
  // 20 ms, so the third frame of 100 lines starts at tick 201, not at 10.05 ms.
  signals("encoder=0/1/20000/10000@-20000/15000@20000");
  encoderLines(1);
  const auto metas = grab(3, 100);
  ASSERT_EQ(metas.size(), 3u);
  EXPECT_EQ(metas[1].firstLineTimeNs, 101 * 50 * kUsNs);
  EXPECT_EQ(metas[2].firstLineTimeNs, 20050 * kUsNs);
  // With B as the leading signal, a web running backwards gives the lines.
  ASSERT_EQ(set(FG_SHAFTENCODERLEADING, 1), 0);
  signals("encoder=0/1/-20000");
  const auto back = grab(2, 10);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].firstLineTimeNs - back[0].firstLineTimeNs, 10 * 50 * kUsNs);
}

TEST_F(Timing, GateCutsFramesToItsLength) {
  ASSERT_EQ(setDouble(FG_LINEPERIODE, 100.0), 0);
  ASSERT_EQ(set(FG_IMGTRIGGERMODE, ASYNC_GATED), 0);
  ASSERT_EQ(set(FG_IMGTRIGGERINSRC, 4), 0);
  struct Case {
    uint32_t gateLines;
    unsigned lines;  // with a window of 64 lines
  } const cases[] = {{10, 10}, {37, 37}, {80, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "gate of " << c.gateLines << " lines");
    // A gate every 10 ms from 250 us on, gateLines line periods long.
    signals(("in4=pulses/10000/" + std::to_string(100 * c.gateLines) + "/0/250").c_str());
    const auto metas = grab(2, 64);
    ASSERT_EQ(metas.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(metas[k].lines, c.lines);
      EXPECT_EQ(lengths[k], static_cast<int>(c.lines * kWidth));
      EXPECT_EQ(metas[k].firstLineTimeNs, (300 + 10000 * int64_t{k}) * kUsNs);
    }
  }
}

TEST_F(Timing, ImageTriggerDelayShiftsTheFirstLine) {
  ASSERT_EQ(setDouble(FG_LINEPERIODE, 100.0), 0);
  ASSERT_EQ(set(FG_IMGTRIGGERMODE, ASYNC_TRIGGER), 0);
  ASSERT_EQ(set(FG_IMGTRIGGERINSRC, 3), 0);
  signals("in3=pulses/10000/10/0/550");
  for (int32_t delay : {0, 5}) {
    SCOPED_TRACE(testing::Message() << "delay " << delay << " lines");
    ASSERT_EQ(set(FG_IMGTRIGGERGATEDELAY, delay), 0);
    const auto metas = grab(2, 4);
    ASSERT_EQ(metas.size(), 2u);
    EXPECT_EQ(metas[0].firstLineTimeNs, (600 + 100 * delay) * kUsNs);
    EXPECT_EQ(metas[1].firstLineTimeNs, (10600 + 100 * delay) * kUsNs);
    EXPECT_EQ(metas[1].lines, 4u);
  }
}

TEST_F(Timing, LineAndImageTriggerParametersReachTheLogic) {
  // Pictures of 4 lines. External: triggers on input 0, 20 us every 100 us from 50 us. The
  // image trigger: input 3, 100 us every 10 ms from 550 us, lines every 100 us from 0.
  struct Case {
    const char* what;
    bool external;
    int32_t downscale, phase, linePolarity, imagePolarity;
    double delayUs;
    int64_t firstUs, secondUs;
  } const cases[] = {
      {"external", true, 1, 1, 0, 0, 0, 50, 450},
      {"delayed 30 us", true, 1, 1, 0, 0, 30, 80, 480},
      {"falling edges", true, 1, 1, 1, 0, 0, 70, 470},
      {"one in two from the second", true, 2, 2, 0, 0, 0, 150, 950},
      {"one in three from the first", true, 3, 1, 0, 0, 0, 50, 1250},
      {"image trigger, rising", false, 1, 1, 0, 0, 0, 600, 10600},
      {"image trigger, falling", false, 1, 1, 0, 1, 0, 700, 10700},
  };
  signals("in0=pulses/100/20/0/50,in3=pulses/10000/100/0/550");
  ASSERT_EQ(setDouble(FG_LINEPERIODE, 100.0), 0);  // writable in the generator's mode only
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(set(FG_LINETRIGGERMODE, c.external ? ASYNC_TRIGGER : GRABBER_CONTROLLED), 0);
    if (c.external) {
      ASSERT_EQ(set(FG_LINETRIGGERINSRC, 0), 0);
      ASSERT_EQ(set(FG_LINETRIGGERINPOLARITY, c.linePolarity), 0);
    }
    ASSERT_EQ(set(FG_LINE_DOWNSCALE, c.downscale), 0);
    ASSERT_EQ(set(FG_LINE_DOWNSCALEINIT, c.phase), 0);
    ASSERT_EQ(setDouble(FG_LINETRIGGERDELAY, c.delayUs), 0);
    ASSERT_EQ(set(FG_IMGTRIGGERMODE, c.external ? FREE_RUN : ASYNC_TRIGGER), 0);
    if (!c.external) {
      ASSERT_EQ(set(FG_IMGTRIGGERINSRC, 3), 0);
      ASSERT_EQ(set(FG_IMGTRIGGERINPOLARITY, c.imagePolarity), 0);
    }
    const auto metas = grab(2, 4);
    ASSERT_EQ(metas.size(), 2u);
    EXPECT_EQ(metas[0].firstLineTimeNs, c.firstUs * kUsNs);
    EXPECT_EQ(metas[1].firstLineTimeNs, c.secondUs * kUsNs);
  }
}

TEST_F(Timing, LinesFasterThanTheCameraAreLostAndCounted) {
  // ExSync every 5 us; the camera follows at most every 10 us.
  ASSERT_EQ(setDouble(FG_LINEEXPOSURE, 2.0), 0);
  ASSERT_EQ(setDouble(FG_LINEPERIODE, 5.0), 0);
  auto metas = grab(2, 10);
  ASSERT_EQ(metas.size(), 2u);
  EXPECT_EQ(metas[0].overtriggerLines, 9u) << "one lost between each two of its lines";
  EXPECT_EQ(metas[1].overtriggerLines, 10u);
  // 5 us are 312.5 ticks, rounded to 313: every second pulse makes a line.
  EXPECT_EQ(metas[1].firstLineTimeNs, 20 * 313 * 16);
  EXPECT_GE(ZefoSimOvertriggerCount(board, 0), 19);
  EXPECT_EQ(ZefoSimOvertriggerCount(board, 1), 0);
  EXPECT_EQ(ZefoSimOvertriggerCount(board, 2), ZEFO_ERR_INVALID_ARGUMENT);

  ASSERT_EQ(setDouble(FG_LINEPERIODE, 10.0), 0);
  metas = grab(2, 10);
  EXPECT_EQ(metas[1].overtriggerLines, 0u);
  EXPECT_EQ(ZefoSimOvertriggerCount(board, 0), 0) << "counted per acquisition";

  // A slower camera loses every second line of the same ExSync.
  ASSERT_EQ(ZefoSimConfigureCamera(board, 0, "linerate=50000"), 0);
  metas = grab(2, 10);
  EXPECT_EQ(metas[1].overtriggerLines, 10u);
  EXPECT_EQ(metas[1].firstLineTimeNs, 200 * kUsNs);
}

TEST_F(Timing, ExposureScalesTheFlatLevel) {
  // The camera is nominal at 1188 ticks (19.008 us); half and double of it.
  ASSERT_EQ(ZefoSimConfigureCamera(board, 0, "scene=flat,level=50"), 0);
  ASSERT_EQ(setDouble(FG_LINEPERIODE, 100.0), 0);
  struct Case {
    double exposureUs;
    int level;
  } const cases[] = {{19.008, 50}, {38.016, 100}, {9.504, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.exposureUs << " us");
    ASSERT_EQ(setDouble(FG_LINEEXPOSURE, c.exposureUs), 0);
    ASSERT_EQ(set(FG_HEIGHT, 4), 0);
    DmaMemory mem(board, kWidth * 4, 1);
    ASSERT_EQ(x().Fg_AcquireEx(fg, 0, 1, ACQ_STANDARD, mem.handle), 0);
    ASSERT_EQ(x().Fg_getLastPicNumberBlockingEx(fg, 1, 0, kWait, mem.handle), 1);
    const auto* f = static_cast<const uint8_t*>(ZefoMemFrame(mem.handle, 1));
    ASSERT_NE(f, nullptr);
    for (unsigned i = 0; i < kWidth * 4; ++i) ASSERT_EQ(f[i], c.level) << i;
    EXPECT_EQ(x().Fg_stopAcquireEx(fg, 0, mem.handle), 0);
  }
}

TEST_F(Timing, SoftwareTriggerStartsAFrame) {
  ASSERT_EQ(set(FG_IMGTRIGGERMODE, ASYNC_TRIGGER), 0);
  ASSERT_EQ(set(FG_IMGTRIGGERINSRC, -1), 0);
  ASSERT_EQ(set(FG_HEIGHT, 8), 0);
  DmaMemory mem(board, kWidth * 8, 4);
  ASSERT_EQ(x().Fg_AcquireEx(fg, 0, 0, ACQ_STANDARD, mem.handle), 0);
  EXPECT_EQ(ZefoDmaWaitForBuffer(board, 0, 1, mem.handle, 0), ZEFO_ERR_TIMEOUT) << "no trigger yet";
  for (int picture = 1; picture <= 2; ++picture) {
    ASSERT_EQ(set(FG_SENDSOFTWARETRIGGER, 1), 0);
    ASSERT_EQ(x().Fg_getLastPicNumberBlockingEx(fg, picture, 0, kWait, mem.handle), picture);
    ZefoSimFrameMeta m{};
    ASSERT_EQ(ZefoSimFrameInfo(board, 0, picture, &m), 0);
    EXPECT_EQ(m.cameraFrame, picture);
    EXPECT_EQ(m.lines, 8u);
  }
  EXPECT_EQ(ZefoDmaTestBuffer(board, 0, mem.handle), 2) << "one frame per trigger";
  EXPECT_EQ(x().Fg_stopAcquireEx(fg, 0, mem.handle), 0);
}

TEST_F(Timing, FlashOnCc1FollowsExSyncByTheDelay) {
  // The flash, low active, drives the camera instead of ExSync: it takes its
  // one line with the flash, FG_STROBEPULSEDELAY lines after the trigger.
  ASSERT_EQ(setDouble(FG_LINEPERIODE, 100.0), 0);
  ASSERT_EQ(set(FG_IMGTRIGGERMODE, ASYNC_TRIGGER), 0);
  ASSERT_EQ(set(FG_IMGTRIGGERINSRC, 3), 0);
  ASSERT_EQ(set(FG_FLASH_POLARITY, 0), 0);
  // Opening the applet does not write the flash enable: it is set here.
  ASSERT_EQ(set(FG_FLASHON, FG_ON), 0);
  signals("in3=pulses/10000/10/0/550");
  struct Case {
    int32_t cc1, flashDelay;
    int64_t firstLineUs;
  } const cases[] = {
      {CC_EXSYNC, 3, 600}, {CC_STROBEPULSE, 0, 600}, {CC_STROBEPULSE, 3, 900}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "CC1 " << c.cc1 << ", flash delay " << c.flashDelay);
    ASSERT_EQ(set(FG_CCSEL0, c.cc1), 0);
    ASSERT_EQ(set(FG_STROBEPULSEDELAY, c.flashDelay), 0);
    const auto metas = grab(2, 1);
    ASSERT_EQ(metas.size(), 2u);
    EXPECT_EQ(metas[0].firstLineTimeNs, c.firstLineUs * kUsNs);
    EXPECT_EQ(metas[1].firstLineTimeNs, (c.firstLineUs + 10000) * kUsNs);
  }
  // The flash switched off leaves the camera without a line.
  ASSERT_EQ(set(FG_FLASHON, FG_OFF), 0);
  DmaMemory mem(board, kWidth, 2);
  ASSERT_EQ(x().Fg_AcquireEx(fg, 0, 0, ACQ_STANDARD, mem.handle), 0);
  EXPECT_EQ(ZefoDmaWaitForBuffer(board, 0, 1, mem.handle, 0), ZEFO_ERR_TIMEOUT);
  EXPECT_EQ(x().Fg_stopAcquireEx(fg, 0, mem.handle), 0);
}

TEST_F(Timing, DigitalOutputWiredToAnInputTriggersAFrame) {
  signals("in5=out0");
  ASSERT_EQ(set(FG_IMGTRIGGERMODE, ASYNC_TRIGGER), 0);
  ASSERT_EQ(set(FG_IMGTRIGGERINSRC, 5), 0);
  ASSERT_EQ(set(FG_DIGIO_OUTPUT, 0), 0);
  EXPECT_EQ(get(FG_DIGIO_INPUT) & 0x20, 0);
  ASSERT_EQ(set(FG_HEIGHT, 4), 0);
  DmaMemory mem(board, kWidth * 4, 2);
  ASSERT_EQ(x().Fg_AcquireEx(fg, 0, 0, ACQ_STANDARD, mem.handle), 0);
  ASSERT_EQ(set(FG_DIGIO_OUTPUT, 1), 0);
  EXPECT_EQ(get(FG_DIGIO_INPUT) & 0x20, 0x20);
  EXPECT_EQ(x().Fg_getLastPicNumberBlockingEx(fg, 1, 0, kWait, mem.handle), 1);
  EXPECT_EQ(x().Fg_stopAcquireEx(fg, 0, mem.handle), 0);
}

TEST_F(Timing, AcquisitionWaitingForATriggerThatNeverComesStops) {
  ASSERT_EQ(set(FG_IMGTRIGGERMODE, ASYNC_TRIGGER), 0);
  ASSERT_EQ(set(FG_IMGTRIGGERINSRC, 6), 0);
  ASSERT_EQ(set(FG_HEIGHT, 4), 0);
  for (int pacing : {1, 0}) {
    SCOPED_TRACE(testing::Message() << "pacing " << pacing);
    ASSERT_EQ(ZefoSimSetPacing(board, pacing), 0);
    DmaMemory mem(board, kWidth * 4, 2);
    ASSERT_EQ(x().Fg_AcquireEx(fg, 0, 0, ACQ_STANDARD, mem.handle), 0);
    EXPECT_EQ(ZefoDmaWaitForBuffer(board, 0, 1, mem.handle, 0), ZEFO_ERR_TIMEOUT);
    EXPECT_EQ(x().Fg_stopAcquireEx(fg, 0, mem.handle), 0);
    EXPECT_EQ(ZefoDmaTestBuffer(board, 0, mem.handle), 0);
  }
}

TEST_F(Timing, BadSignalSettingsAreRefusedAndChangeNothing) {
  signals("in0=1,in2=pulses/100/50");
  EXPECT_EQ(get(FG_DIGIO_INPUT) & 0x05, 0x05);
  for (const char* text : {"in8=1", "in0=pulses/-10/2", "encoder=0/0/10", "gate=1", "in1=0,in1=1",
                           "in0=0,in3=maybe"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ZefoSimConfigureSignals(board, text), ZEFO_ERR_INVALID_ARGUMENT);
    EXPECT_STRNE(ZefoSimSignalsMessage(), "");
    EXPECT_EQ(get(FG_DIGIO_INPUT) & 0x0F, 0x05);
  }
  EXPECT_EQ(ZefoSimConfigureSignals(board, "in3=pulses/10/-2"), ZEFO_ERR_INVALID_ARGUMENT);
  EXPECT_STREQ(ZefoSimSignalsMessage(),
               "in3: pulse high time must be positive and shorter than the period");
  EXPECT_EQ(ZefoSimConfigureSignals(board, "in3=0"), 0);
  EXPECT_STREQ(ZefoSimSignalsMessage(), "");
  EXPECT_EQ(ZefoSimConfigureSignals(board, nullptr), ZEFO_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZefoSimConfigureSignals(0, "in0=1"), ZEFO_ERR_NO_BOARD_HANDLE);
  ZefoSimFrameMeta m{};
  EXPECT_EQ(ZefoSimFrameInfo(board, 0, 1, &m), ZEFO_ERR_INVALID_ARGUMENT) << "no picture yet";
  EXPECT_EQ(ZefoSimFrameInfo(board, 0, 1, nullptr), ZEFO_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZefoSimFrameInfo(board, 2, 1, &m), ZEFO_ERR_INVALID_ARGUMENT);
}

}  // namespace
