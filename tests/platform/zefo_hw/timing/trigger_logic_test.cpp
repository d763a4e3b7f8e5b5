// The trigger logic and the camera on virtual time: which lines, when, with
// what exposure, in which frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_ticks.h"
#include "trigger_logic.h"

namespace zefo_sim::timing {
namespace {


// Grabber-controlled ExSync, period 100 us, exposure 19 us, CC1 = ExSync,
// low active, free run: the applet's defaults but a shorter period.
TriggerProgram freeRun() {
  TriggerProgram p;
  p.exsyncOn = true;
  p.exsyncMode = 0;
  p.exsyncHigh = static_cast<uint32_t>(us(100) - 1);
  p.exsyncLow = static_cast<uint32_t>(us(19) - 1);
  p.imgTrgEnable = true;
  p.flashOn = true;
  p.ccConfig = 0xCCC0;
  return p;
}

// An external trigger on input 0 (ExSync cycle 15 us: exposure 10 + dead time 5).
TriggerProgram external() {
  TriggerProgram p = freeRun();
  p.exsyncMode = 1;
  p.exsyncLow = static_cast<uint32_t>(us(10) - 1);
  p.exsyncHigh = static_cast<uint32_t>(us(15));
  p.traceA = 0;
  p.traceB = 1;
  return p;
}

SignalSet signals(const char* text) {
  SignalSet s;
  EXPECT_EQ(s.apply(text), 0) << text;
  return s;
}

struct Taken {
  std::vector<TimingOutput> lines, frames, flashes;
  std::vector<Ticks> starts() const {
    std::vector<Ticks> out;
    for (const auto& l : lines) out.push_back(l.time);
    return out;
  }
};

// Steps the logic up to `limit`, answering each frame start with the height.
Taken run(TriggerLogic& logic, Ticks limit, uint32_t height) {
  Taken r;
  TimingOutput out;
  while (logic.step(limit, out)) {
    switch (out.kind) {
      case TimingOutput::Kind::FrameStart:
        logic.setFrameLines(height);
        break;
      case TimingOutput::Kind::Line: r.lines.push_back(out); break;
      case TimingOutput::Kind::FrameEnd: r.frames.push_back(out); break;
      case TimingOutput::Kind::Flash: r.flashes.push_back(out); break;
    }
  }
  return r;
}

// The next output other than a flash.
bool next(TriggerLogic& logic, TimingOutput& out, Ticks limit = kNever) {
  while (logic.step(limit, out))
    if (out.kind != TimingOutput::Kind::Flash) return true;
  return false;
}

Taken run(const TriggerProgram& p, const SignalSet& s, Ticks limit, uint32_t height,
        CameraTiming camera = {}) {
  TriggerLogic logic(p, s, camera);
  return run(logic, limit, height);
}

std::vector<Ticks> grid(Ticks first, Ticks step, int n) {
  std::vector<Ticks> out;
  for (int k = 0; k < n; ++k) out.push_back(first + step * k);
  return out;
}

std::vector<uint32_t> frameLines(const Taken& r) {
  std::vector<uint32_t> out;
  for (const auto& f : r.frames) out.push_back(f.frame.lines);
  return out;
}

TEST(TriggerLogic, GrabberControlledLinesFollowPeriodExposureAndHeight) {
  struct Case {
    double periodUs, exposureUs;
  } const cases[] = {{100, 19}, {100, 38}, {50, 10}, {20, 19.984}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.periodUs << " us / " << c.exposureUs << " us");
    TriggerProgram p = freeRun();
    p.exsyncHigh = static_cast<uint32_t>(us(c.periodUs) - 1);
    p.exsyncLow = static_cast<uint32_t>(us(c.exposureUs) - 1);
    const Taken r = run(p, SignalSet{}, us(c.periodUs) * 10 - 1, 4);
    EXPECT_EQ(r.starts(), grid(0, us(c.periodUs), 10));
    for (const auto& l : r.lines) EXPECT_EQ(l.exposure, us(c.exposureUs));
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[1].frame.number, 2);
    EXPECT_EQ(r.frames[1].frame.firstLine, us(c.periodUs) * 4);
    EXPECT_EQ(r.frames[1].frame.lines, 4u);
    EXPECT_EQ(r.frames[1].time, us(c.periodUs) * 7 + us(c.exposureUs)) << "ends with its last line";
  }
  // An exposure as long as the period leaves one tick between pulses.
  TriggerProgram p = freeRun();
  p.exsyncLow = p.exsyncHigh + 5;
  const Taken r = run(p, SignalSet{}, us(300), 1);
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0].exposure, us(100) - 1);
}

TEST(TriggerLogic, NoLineReachesTheCameraWithoutExSyncOnCc1) {
  // When the source comes on at 1 ms, the camera starts a line on the first
  // falling edge of CC1: at once from a high level (a pulse is out at 1 ms, or
  // a generator just switched on sends its first), at the next pulse from a
  // low one.
  struct Case {
    const char* what;
    bool exsyncOn;
    uint32_t cc;
    bool flashOn;
    Ticks firstLine;
  } const cases[] = {
      {"ExSync off", false, 0xCCC0, true, us(1000)},
      {"CC1 low", true, 0xCCC4, true, us(1100)},
      {"CC1 high", true, 0xCCCC, true, us(1000)},
      {"CC1 clock", true, 0xCCC3, true, us(1100)},
      {"CC1 on a switched-off flash", true, 0xCCC2, false, us(1000)},
      {"ExSync on CC2 only", true, 0xCC0C, true, us(1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TriggerProgram p = freeRun();
    p.exsyncOn = c.exsyncOn;
    p.ccConfig = c.cc;
    p.flashOn = c.flashOn;
    TriggerLogic logic(p, SignalSet{}, CameraTiming{});
    TimingOutput out;
    EXPECT_FALSE(logic.step(kNever, out)) << "no lines, and no spinning on an endless wait";
    EXPECT_TRUE(logic.quiescent());
    EXPECT_EQ(logic.nextEventTime(), kNever);
    // Paced, time still moves on.
    EXPECT_TRUE(run(logic, us(1000), 1).lines.empty());
    EXPECT_EQ(logic.now(), us(1000));
    p.exsyncOn = true;
    p.ccConfig = 0xCCC0;
    logic.reprogram(p);
    ASSERT_TRUE(next(logic, out));
    EXPECT_EQ(out.kind, TimingOutput::Kind::FrameStart);
    EXPECT_EQ(out.time, c.firstLine);
    ASSERT_TRUE(next(logic, out));
    EXPECT_EQ(out.exposure, us(19));
  }
}

TEST(TriggerLogic, PolarityAndCcInversionDecideWhatTheCameraIntegrates) {
  // The camera integrates while CC1 is low.
  struct Case {
    bool highActive;
    uint32_t cc;
    Ticks firstStart, exposure;
  } const cases[] = {
      {false, 0x0, 0, us(19)},                     // ExSync, low active: as meant
      {true, 0x8, 0, us(19)},                      // !ExSync, high active: as meant
      {false, 0x1, 0, us(19)},                     // the second ExSync output
      {true, 0x0, us(19), us(100) - us(19)},       // wrong polarity: the pause is exposed
      {false, 0x8, us(19), us(100) - us(19)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "high active " << c.highActive << ", CC1 field " << c.cc);
    TriggerProgram p = freeRun();
    p.exsyncHighActive = c.highActive;
    p.ccConfig = 0xCCC0 | c.cc;
    const Taken r = run(p, SignalSet{}, us(1000), 3);
    ASSERT_GE(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[0].time, c.firstStart);
    EXPECT_EQ(r.lines[1].time, c.firstStart + us(100));
    EXPECT_EQ(r.lines[0].exposure, c.exposure);
  }
}

TEST(TriggerLogic, TriggersFasterThanTheCameraAreLostAndCounted) {
  // ExSync every 4 us; the camera follows at most every 10 us: it takes every
  // third pulse and loses the two in between.
  TriggerProgram p = freeRun();
  p.exsyncHigh = static_cast<uint32_t>(us(4) - 1);
  p.exsyncLow = static_cast<uint32_t>(us(1) - 1);
  TriggerLogic logic(p, SignalSet{}, CameraTiming{us(10)});
  const Taken r = run(logic, us(12) * 4 - 1, 4);
  EXPECT_EQ(r.starts(), grid(0, us(12), 4));
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.frames[0].frame.overtriggers, 6u);
  EXPECT_EQ(logic.overtriggers(), 6 + 2);  // and two more before the limit

  // A camera fast enough loses nothing.
  TriggerLogic fast(p, SignalSet{}, CameraTiming{us(4)});
  EXPECT_EQ(run(fast, us(400), 4).lines.size(), 100u);
  EXPECT_EQ(fast.overtriggers(), 0);

  // External: a trigger within the ExSync cycle (exposure + dead time) is lost.
  TriggerLogic ext(external(), signals("in0=pulses/12/1"), CameraTiming{});
  const Taken e = run(ext, us(100), 100);
  EXPECT_EQ(e.starts(), grid(us(12), us(24), 4));
  EXPECT_EQ(ext.overtriggers(), 4);
}

TEST(TriggerLogic, ExternalTriggerHonoursPolarityDelayAndDownscale) {
  struct Case {
    const char* what;
    bool lowActive;
    uint32_t delayTicks, downscale, phase;
    std::vector<Ticks> starts;
  } const cases[] = {
      {"rising edges", false, 0, 1, 1, grid(us(50), us(100), 5)},
      {"falling edges", true, 0, 1, 1, grid(us(70), us(100), 5)},
      {"delayed", false, 100, 1, 1, grid(us(50) + 100, us(100), 5)},
      {"one in three", false, 0, 3, 1, grid(us(50), us(300), 2)},
      {"one in three from the second", false, 0, 3, 2, grid(us(150), us(300), 2)},
      {"phase beyond the factor", false, 0, 2, 4, grid(us(350), us(200), 1)},
      {"register 0 counts as 1", false, 0, 0, 0, grid(us(50), us(100), 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TriggerProgram p = external();
    p.traceLowActive = c.lowActive;
    p.exsyncDelay = c.delayTicks;
    p.downscale = c.downscale;
    p.downscaleInit = c.phase;
    // Pulses of 20 us every 100 us from 50 us on input 0; noise on input 3.
    const Taken r =
        run(p, signals("in0=pulses/100/20/0/50,in3=pulses/7/3"), us(500), 1000);
    EXPECT_EQ(r.starts(), c.starts);
  }
  // Another input selected: nothing.
  TriggerProgram p = external();
  p.traceA = 2;
  EXPECT_TRUE(run(p, signals("in0=pulses/100/20/0/50"), us(500), 10).lines.empty());
}

TEST(TriggerLogic, EncoderGivesLinesAtItsSpeedOverTheDownscale) {
  // 20000 encoder ticks per second for 100 ms: 2000 ticks.
  for (uint32_t downscale : {1u, 2u, 5u}) {
    for (bool filter : {false, true}) {
      SCOPED_TRACE(testing::Message() << "downscale " << downscale << ", filter " << filter);
      TriggerProgram p = external();
      p.encoderOn = filter;
      p.downscale = downscale;
      const Taken r = run(p, signals("encoder=0/1/20000"), us(100020), 100000);
      EXPECT_EQ(r.lines.size(), 2000u / downscale);
      // One line per `downscale` ticks of 50 us (3125 clock ticks), the first
      // at the first tick.
      ASSERT_GE(r.lines.size(), 3u);
      EXPECT_EQ(r.lines[0].time, 3125);
      EXPECT_EQ(r.lines[1].time - r.lines[0].time, 3125 * Ticks{downscale});
      EXPECT_EQ(r.lines[2].time - r.lines[1].time, 3125 * Ticks{downscale});
    }
  }
}

TEST(TriggerLogic, ReversingTheWebPausesLinesUntilItComesBack) {
  // Forward 10 ms (200 ticks), back 5 ms (to 100), forward again: the web is
  // back at 200 at 20 ms, and the next line is tick 201 at 20.05 ms.
  const SignalSet web = signals("encoder=0/1/20000/10000@-20000/15000@20000");
  TriggerProgram p = external();
  p.encoderOn = true;
  const Taken r = run(p, web, us(24990), 100000);
  std::vector<Ticks> expected = grid(3125, 3125, 200);
  for (Ticks t : grid(us(20050), 3125, 99)) expected.push_back(t);
  EXPECT_EQ(r.starts(), expected);

  // Without the filter every rising edge of A triggers, whichever way the web
  // goes: 200 forward, 100 back, 199 forward again.
  p.encoderOn = false;
  EXPECT_EQ(run(p, web, us(24990), 100000).lines.size(), 200u + 100u + 199u);

  // The leading signal sets which way is forward.
  p.encoderOn = true;
  p.encoderLeadingB = true;
  EXPECT_TRUE(run(p, signals("encoder=0/1/20000"), us(10020), 10).lines.empty());
  EXPECT_EQ(run(p, signals("encoder=0/1/-20000"), us(10020), 1000).lines.size(), 200u);
  // Phase A on input 1, B on 0: the same web seen the other way round.
  p.traceA = 1;
  p.traceB = 0;
  EXPECT_EQ(run(p, signals("encoder=0/1/20000"), us(10020), 1000).lines.size(), 200u);
}

TEST(TriggerLogic, ImageTriggerStartsAFrameAfterTheDelay) {
  // Image trigger pulses every 1 ms from 0.55 ms on input 3; lines every 100 us.
  for (uint32_t delay : {0u, 1u, 4u}) {
    SCOPED_TRACE(testing::Message() << "delay " << delay);
    TriggerProgram p = freeRun();
    p.gateMode = 1;
    p.imgIn = 3;
    p.imgDelay = delay;
    const Taken r = run(p, signals("in3=pulses/1000/10/0/550"), us(2500), 3);
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[0].frame.firstLine, us(600) + us(100) * delay);
    EXPECT_EQ(r.frames[1].frame.firstLine, us(1600) + us(100) * delay);
    EXPECT_EQ(frameLines(r), (std::vector<uint32_t>{3, 3}));
    EXPECT_EQ(r.lines.size(), 6u) << "lines outside frames are not taken";
  }
  // Low active: the frame starts on the falling edge (0.56 ms).
  TriggerProgram p = freeRun();
  p.gateMode = 1;
  p.imgIn = 3;
  p.imgInLowActive = true;
  p.imgDelay = 0;
  const Taken low = run(p, signals("in3=pulses/1000/100/0/550"), us(1500), 3);
  ASSERT_EQ(low.frames.size(), 1u);
  EXPECT_EQ(low.frames[0].frame.firstLine, us(700));
  // The trigger switched off: no frame.
  p.imgTrgEnable = false;
  EXPECT_TRUE(run(p, signals("in3=pulses/1000/100/0/550"), us(1500), 3).frames.empty());
}

TEST(TriggerLogic, GateCutsFramesToItsLength) {
  struct Case {
    unsigned mode;
    uint32_t gateLines, height, delay;
    std::vector<uint32_t> frames;
  } const cases[] = {
      {3, 7, 100, 0, {7}},        // gate: one frame of the gate's length
      {3, 7, 100, 3, {7}},        // delayed, same length
      {3, 12, 5, 0, {5}},         // longer than the window: cut, rest dropped
      {2, 12, 5, 0, {5, 5, 2}},   // multi-frame: the rest in further frames
      {2, 12, 5, 2, {5, 5, 2}},
      {2, 10, 5, 0, {5, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", gate " << c.gateLines
                                    << " lines, height " << c.height << ", delay " << c.delay);
    TriggerProgram p = freeRun();
    p.gateMode = c.mode;
    p.imgIn = 4;
    p.imgDelay = c.delay;
    // One gate from 250 us, c.gateLines line periods long.
    const std::string gate = "in4=pulses/100000/" + std::to_string(100 * c.gateLines) + "/1/250";
    const Taken r = run(p, signals(gate.c_str()), us(5000), c.height);
    EXPECT_EQ(frameLines(r), c.frames);
    ASSERT_FALSE(r.frames.empty());
    EXPECT_EQ(r.frames[0].frame.firstLine, us(300) + us(100) * c.delay);
  }
}

TEST(TriggerLogic, GatedExSyncRunsOnlyWhileTheGateIsOpen) {
  TriggerProgram p = freeRun();
  p.exsyncMode = 2;
  p.imgIn = 5;
  const Taken r = run(p, signals("in5=pulses/1000/350/2/120"), us(3000), 100);
  std::vector<Ticks> expected = grid(us(120), us(100), 4);
  for (Ticks t : grid(us(1120), us(100), 4)) expected.push_back(t);
  EXPECT_EQ(r.starts(), expected);

  // External triggers pass only while the gate is open.
  p = external();
  p.exsyncMode = 3;
  p.imgIn = 5;
  EXPECT_EQ(run(p, signals("in0=pulses/100/20/0/50,in5=pulses/1000/500/0/0"), us(2000), 100)
                .starts(),
            (std::vector<Ticks>{us(50), us(150), us(250), us(350), us(450), us(1050), us(1150),
                                us(1250), us(1350), us(1450)}));
}

TEST(TriggerLogic, SoftwareTriggerStartsAFrameAndTimeStandsWhileWaiting) {
  TriggerProgram p = freeRun();
  p.gateMode = 1;
  p.imgSoftware = true;
  p.imgIn = 2;  // ignored: the software trigger is the source
  TriggerLogic logic(p, signals("in2=pulses/500/10"), CameraTiming{});
  TimingOutput out;
  EXPECT_FALSE(logic.step(kNever, out));
  EXPECT_TRUE(logic.quiescent()) << "nothing but the host can start a frame";
  // Paced time runs on to 1234 us; then the host pulses the trigger.
  EXPECT_FALSE(logic.step(us(1234), out));
  logic.setSoftwareLevel(true);
  logic.setSoftwareLevel(false);
  const Taken r = run(logic, kNever, 2);
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.frames[0].frame.firstLine, us(1300));
  EXPECT_EQ(r.frames[0].frame.lines, 2u);
  EXPECT_TRUE(logic.quiescent());

  // Held high, the software trigger is a gate.
  p.gateMode = 3;
  logic.reprogram(p);
  logic.setSoftwareLevel(true);
  TimingOutput o;
  ASSERT_TRUE(next(logic, o));
  EXPECT_EQ(o.kind, TimingOutput::Kind::FrameStart);
  logic.setFrameLines(1000);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(next(logic, o));
  logic.setSoftwareLevel(false);
  const Taken rest = run(logic, kNever, 1000);
  EXPECT_EQ(frameLines(rest), (std::vector<uint32_t>{5})) << "the gate closed after 5 lines";
}

TEST(TriggerLogic, FlashFollowsExSyncByTheDelay) {
  struct Case {
    const char* what;
    unsigned gateMode;
    bool flashOn;
    uint32_t flashDelay;
    std::vector<Ticks> flashes;
  } const cases[] = {
      {"trigger, delay 0", 1, true, 0, {us(600), us(1600)}},
      {"trigger, delay 3", 1, true, 3, {us(900), us(1900)}},
      {"off", 1, false, 3, {}},
      {"free run: each frame", 0, true, 1, {us(100), us(500), us(900), us(1300), us(1700)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TriggerProgram p = freeRun();
    p.gateMode = c.gateMode;
    p.imgIn = 3;
    p.flashOn = c.flashOn;
    p.flashDelay = c.flashDelay;
    const Taken r = run(p, signals("in3=pulses/1000/10/0/550"), us(2000), 4);
    std::vector<Ticks> flashes;
    for (const auto& f : r.flashes) flashes.push_back(f.time);
    EXPECT_EQ(flashes, c.flashes);
  }
  // The flash on CC1: the camera takes a line only with the flash.
  TriggerProgram p = freeRun();
  p.gateMode = 1;
  p.imgIn = 3;
  p.flashDelay = 2;
  p.ccConfig = 0xCCC2;
  const Taken r = run(p, signals("in3=pulses/1000/10/0/550"), us(2000), 1);
  EXPECT_EQ(r.starts(), (std::vector<Ticks>{us(800), us(1800)}));
}

TEST(TriggerLogic, WaitsWithoutSpinningWhenNoTriggerCanCome) {
  // A trigger train that has ended, a static gate: after the frames it brings,
  // nothing can start another.
  TriggerProgram p = freeRun();
  p.gateMode = 1;
  p.imgIn = 3;
  TriggerLogic logic(p, signals("in3=pulses/1000/10/2/550"), CameraTiming{});
  const Taken r = run(logic, kNever, 2);
  EXPECT_EQ(r.frames.size(), 2u);
  EXPECT_TRUE(logic.quiescent());
  EXPECT_EQ(logic.nextEventTime(), kNever);
  const Ticks stood = logic.now();
  EXPECT_LT(stood, us(2000));
  // New signals are taken up from where time stands.
  SignalSet more = signals("in3=pulses/1000/10/0/3050");
  logic.setSignals(more);
  const Taken again = run(logic, us(4000), 2);
  ASSERT_EQ(again.frames.size(), 1u);
  EXPECT_EQ(again.frames[0].frame.firstLine, us(3100));
  EXPECT_EQ(again.frames[0].frame.number, 3);
}

TEST(TriggerLogic, DownscalePhaseRestartsAtEveryImageTriggerAndGateOpening) {
  // Line triggers every 100 us from 50 us; image triggers (or gates of 900 us)
  // at 1020 and 2520 us. With downscale 3 the first line after each is the
  // phase-th trigger, then every third, however many triggers came before.
  struct Case {
    unsigned gateMode;
    uint32_t downscale, phase;
    std::vector<Ticks> starts;
  };
  auto frames = [](Ticks first, Ticks step, int n) {
    std::vector<Ticks> out = grid(us(1050) + first, step, n);
    for (Ticks t : grid(us(2550) + first, step, n)) out.push_back(t);
    return out;
  };
  const Case cases[] = {
      {1, 3, 1, frames(0, us(300), 3)},
      {1, 3, 2, frames(us(100), us(300), 3)},
      {1, 3, 3, frames(us(200), us(300), 3)},
      {1, 3, 5, frames(us(400), us(300), 3)},  // phase beyond the factor
      {1, 2, 2, frames(us(100), us(200), 3)},
      {3, 3, 2, frames(us(100), us(300), 3)},  // gate: lines until it closes at 1920 us
      {2, 3, 3, frames(us(200), us(300), 3)},
      {3, 1, 1, frames(0, us(100), 9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.gateMode << ", downscale " << c.downscale
                                    << ", phase " << c.phase);
    TriggerProgram p = external();
    p.gateMode = c.gateMode;
    p.imgIn = 3;
    p.downscale = c.downscale;
    p.downscaleInit = c.phase;
    const Taken r = run(p, signals("in0=pulses/100/20/0/50,in3=pulses/1500/900/2/1020"), us(4000),
                        c.gateMode == 1 ? 3 : 1000);
    EXPECT_EQ(r.starts(), c.starts);
    EXPECT_EQ(r.frames.size(), 2u);
  }
}

TEST(TriggerLogic, ExternalTriggerIsTakenFromTheEndOfTheExSyncCycleOn) {
  // Exposure 10 us (625 ticks). The cycle is ExSyncHigh ticks, but at least
  // the pulse and one tick after it. Four triggers per case, 10 us in.
  struct Case {
    uint32_t exsyncHigh;
    const char* triggers;
    std::vector<Ticks> starts;
    int64_t lost;
  } const cases[] = {
      {938, "in0=pulses/15.008/1/4/10", grid(us(10), 938, 4), 0},      // at the end: taken
      {938, "in0=pulses/14.992/1/4/10", grid(us(10), 2 * 937, 2), 2},  // a tick early: lost
      {0, "in0=pulses/10.016/1/4/10", grid(us(10), 626, 4), 0},        // the pulse + 1 tick
      {0, "in0=pulses/10/1/4/10", grid(us(10), 2 * 625, 2), 2},
      {625, "in0=pulses/10/1/4/10", grid(us(10), 2 * 625, 2), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "cycle " << c.exsyncHigh << ", " << c.triggers);
    TriggerProgram p = external();
    p.exsyncHigh = c.exsyncHigh;
    TriggerLogic logic(p, signals(c.triggers), CameraTiming{1});
    const Taken r = run(logic, us(200), 100);
    EXPECT_EQ(r.starts(), c.starts);
    for (const auto& l : r.lines) EXPECT_EQ(l.exposure, 625);
    EXPECT_EQ(logic.overtriggers(), c.lost);
  }
}

TEST(TriggerLogic, CameraTakesALineFromItsShortestLinePeriodOn) {
  // Grabber-controlled ExSync every 10 us (625 ticks), exposure 5 us.
  struct Case {
    Ticks minLinePeriod;
    std::vector<Ticks> starts;
    int64_t lost;
  } const cases[] = {
      {625, grid(0, 625, 6), 0},
      {626, grid(0, 2 * 625, 3), 3},
      {1250, grid(0, 2 * 625, 3), 3},
      {1251, grid(0, 3 * 625, 2), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "camera " << c.minLinePeriod << " ticks");
    TriggerProgram p = freeRun();
    p.exsyncHigh = 624;
    p.exsyncLow = static_cast<uint32_t>(us(5) - 1);
    TriggerLogic logic(p, SignalSet{}, CameraTiming{c.minLinePeriod});
    const Taken r = run(logic, 6 * 625 - 1, 1000);
    EXPECT_EQ(r.starts(), c.starts);
    EXPECT_EQ(logic.overtriggers(), c.lost);
  }
}

TEST(TriggerLogic, GateClosingWithGatedExSyncEndsTheFrameAtTheGate) {
  // ExSync runs only while the gate (in4, 700 us from 250 us, twice) is open:
  // pulses at 250 + 100 k us. A delayed opening skips the first lines; the
  // closing cannot wait for lines that never come and ends the frame at the
  // gate.
  struct Case {
    unsigned mode;
    uint32_t delay;
  } const cases[] = {{3, 0}, {3, 1}, {3, 3}, {2, 0}, {2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", delay " << c.delay);
    TriggerProgram p = freeRun();
    p.exsyncMode = 2;
    p.gateMode = c.mode;
    p.imgIn = 4;
    p.imgDelay = c.delay;
    const Taken r = run(p, signals("in4=pulses/2000/700/2/250"), us(5000), 100);
    ASSERT_EQ(r.frames.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      const Ticks open = us(250) + us(2000) * k;
      EXPECT_EQ(r.frames[k].frame.firstLine, open + us(100) * c.delay);
      EXPECT_EQ(r.frames[k].frame.lines, 7u - c.delay);
      EXPECT_EQ(r.frames[k].time, open + us(700));
    }
    EXPECT_EQ(r.lines.size(), 2 * (7u - c.delay));
  }
  // Ungated, the delayed closing comes with the lines after the gate.
  TriggerProgram p = freeRun();
  p.gateMode = 3;
  p.imgIn = 4;
  p.imgDelay = 2;
  const Taken r = run(p, signals("in4=pulses/2000/700/1/250"), us(2000), 100);
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.frames[0].frame.firstLine, us(500));
  EXPECT_EQ(r.frames[0].frame.lines, 7u);
  EXPECT_EQ(r.frames[0].time, us(1200));
}

TEST(TriggerLogic, GatedGeneratorKeepsItsSpacingAcrossGateGaps) {
  // Gates of 120 us every 150 us: the generator (100 us) restarts at an
  // opening, but never sooner than a period after its last pulse.
  TriggerProgram p = freeRun();
  p.exsyncMode = 2;
  p.imgIn = 5;
  const Taken r = run(p, signals("in5=pulses/150/120"), us(999), 1000);
  EXPECT_EQ(r.starts(), grid(0, us(100), 10));
  // A gap longer than the period: the first pulse at the opening.
  const Taken wide = run(p, signals("in5=pulses/250/120"), us(999), 1000);
  EXPECT_EQ(wide.starts(), (std::vector<Ticks>{0, us(100), us(250), us(350), us(500), us(600),
                                               us(750), us(850)}));
}

TEST(TriggerLogic, ChangingThePeriodKeepsTheLastPulsesSpacing) {
  TriggerProgram p = freeRun();
  TriggerLogic logic(p, SignalSet{}, CameraTiming{});
  Taken r = run(logic, us(250), 1000);
  EXPECT_EQ(r.starts(), grid(0, us(100), 3));
  // At 250 us, 50 us after the last pulse: a shorter period starts at once,
  // a longer one a whole new period after the last pulse.
  p.exsyncHigh = static_cast<uint32_t>(us(40) - 1);
  logic.reprogram(p);
  r = run(logic, us(330), 1000);
  EXPECT_EQ(r.starts(), (std::vector<Ticks>{us(250), us(290)}));
  p.exsyncHigh = static_cast<uint32_t>(us(60) - 1);
  logic.reprogram(p);
  r = run(logic, us(500), 1000);
  EXPECT_EQ(r.starts(), (std::vector<Ticks>{us(330), us(390), us(450)}));
  // A period shorter than the running pulse: the next pulse, 10 us after the
  // last, ends it (and the line with it).
  run(logic, us(515), 1000);
  p.exsyncHigh = static_cast<uint32_t>(us(10) - 1);
  logic.reprogram(p);
  r = run(logic, us(521), 1000);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0].time, us(510));
  EXPECT_EQ(r.lines[0].exposure, us(10));
}

TEST(TriggerLogic, LevelsAtTheStartAreStatesNotEdges) {
  // The image input already active when the acquisition starts: an open gate,
  // but no trigger edge. Lines every 100 us, frames of 3 lines.
  struct Case {
    unsigned mode;
    bool lowActive;
    const char* level;
    std::vector<uint32_t> frames;
  } const cases[] = {
      {1, false, "in3=1", {}},
      {1, true, "in3=0", {}},
      {3, false, "in3=1", {3}},
      {3, true, "in3=0", {3}},
      {3, false, "in3=0", {}},
      {2, false, "in3=1", {3, 3, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", low active " << c.lowActive
                                    << ", " << c.level);
    TriggerProgram p = freeRun();
    p.gateMode = c.mode;
    p.imgIn = 3;
    p.imgInLowActive = c.lowActive;
    const Taken r = run(p, signals(c.level), us(950), 3);
    EXPECT_EQ(frameLines(r), c.frames);
    if (!r.frames.empty()) {
      EXPECT_EQ(r.frames[0].frame.firstLine, 0);
    }
  }
}

TEST(TriggerLogic, SwitchingToTheGeneratorDropsDelayedTriggers) {
  // An external trigger at 10 us, its pulse delayed by 50 us; at 20 us the
  // port switches to the generator (100 us from then on).
  TriggerProgram p = external();
  p.exsyncDelay = static_cast<uint32_t>(us(50));
  TriggerLogic logic(p, signals("in0=pulses/1000/1/1/10"), CameraTiming{});
  EXPECT_TRUE(run(logic, us(20), 1000).lines.empty());
  p.exsyncMode = 0;
  p.exsyncHigh = static_cast<uint32_t>(us(100) - 1);
  logic.reprogram(p);
  EXPECT_EQ(run(logic, us(250), 1000).starts(), (std::vector<Ticks>{us(20), us(120), us(220)}));
  // Left external, the delayed pulse comes.
  TriggerProgram q = external();
  q.exsyncDelay = static_cast<uint32_t>(us(50));
  TriggerLogic delayed(q, signals("in0=pulses/1000/1/1/10"), CameraTiming{});
  EXPECT_EQ(run(delayed, us(250), 1000).starts(), (std::vector<Ticks>{us(60)}));
}

TEST(TriggerLogic, ChangingTheLeadingSignalStartsTheCountAfresh) {
  // The web runs forward for 10 ms (200 ticks), then backwards. Leading B from
  // 15 ms on, backwards is forward: lines at once, not after the 100 ticks the
  // web went back with leading A.
  TriggerProgram p = external();
  p.encoderOn = true;
  TriggerLogic logic(p, signals("encoder=0/1/20000/10000@-20000"), CameraTiming{});
  EXPECT_EQ(run(logic, us(15000), 100000).lines.size(), 200u);
  p.encoderLeadingB = true;
  logic.reprogram(p);
  const Taken r = run(logic, us(20000) - 1, 100000);
  EXPECT_EQ(r.lines.size(), 100u);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_GT(r.lines[0].time, us(15000));
  EXPECT_LE(r.lines[0].time, us(15050)) << "within the first encoder tick";
}

TEST(TriggerLogic, StepRunsTheEventsAtItsLimitAndStopsThere) {
  // Lines of 19 us every 100 us: the second ends at 119 us.
  for (const Ticks limit : {us(119) - 1, us(119), us(119) + 1}) {
    SCOPED_TRACE(limit);
    TriggerLogic logic(freeRun(), SignalSet{}, CameraTiming{});
    const Taken r = run(logic, limit, 1000);
    EXPECT_EQ(r.lines.size(), limit >= us(119) ? 2u : 1u);
    EXPECT_EQ(logic.now(), limit);
  }
}

TEST(TriggerLogic, ImageTriggerWhileAFrameIsDueOrOpenIsIgnored) {
  // Lines every 100 us from 0; image triggers from 50 us.
  struct Case {
    uint32_t delay, height;
    int triggers, spacingUs;
    std::vector<Ticks> frames;
  } const cases[] = {
      {0, 1, 2, 100, {us(100), us(200)}},  // the first frame is over by the second
      {0, 3, 2, 100, {us(100)}},           // the second comes during the first
      {1, 1, 2, 100, {us(200)}},           // the second comes while the first waits
      {2, 1, 2, 100, {us(300)}},
      {2, 1, 3, 200, {us(300), us(700)}},  // the third after the first frame
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delay << ", height " << c.height << ", "
                                    << c.triggers << " triggers");
    TriggerProgram p = freeRun();
    p.gateMode = 1;
    p.imgIn = 3;
    p.imgDelay = c.delay;
    const std::string in = "in3=pulses/" + std::to_string(c.spacingUs) + "/10/" +
                           std::to_string(c.triggers) + "/50";
    const Taken r = run(p, signals(in.c_str()), us(1000), c.height);
    std::vector<Ticks> firsts;
    for (const auto& f : r.frames) firsts.push_back(f.frame.firstLine);
    EXPECT_EQ(firsts, c.frames);
  }
}

}  // namespace
}  // namespace zefo_sim::timing
