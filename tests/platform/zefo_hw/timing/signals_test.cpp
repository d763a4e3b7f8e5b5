// Signal sources of the trigger board: settings text, pulse trains, the encoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signals.h"
#include "test_ticks.h"
#include "zefo_hw.h"

namespace zefo_sim::timing {
namespace {


// Every edge of an input in [from, to), by stepping nextEdge, checked against
// the level on both sides of each edge.
std::vector<Ticks> edges(const SignalSet& s, int input, Ticks from, Ticks to) {
  std::vector<Ticks> out;
  for (Ticks t = s.nextEdge(input, from); t < to; t = s.nextEdge(input, t)) {
    EXPECT_NE(s.level(input, t - 1, 0), s.level(input, t, 0)) << "no change at " << t;
    out.push_back(t);
  }
  return out;
}

TEST(Signals, RefusesMalformedSettingsAndChangesNothing) {
  SignalSet s;
  ASSERT_EQ(s.apply("in0=1,in1=pulses/10/2,encoder=2/3/1000"), 0);
  const char* const bad[] = {
      "in8=1",                       // no such input
      "in=1",                        // no input number
      "inx=1",
      "out0=1",                      // unknown key
      "in0",                         // no value
      "=1",
      "in0=2",                       // neither level nor source
      "in0=out2",                    // two outputs only
      "in0=pulses/10",               // high time missing
      "in0=pulses/-10/2",            // negative period
      "in0=pulses/0/0",
      "in0=pulses/10/10",            // high for the whole period
      "in0=pulses/10/0",
      "in0=pulses/10/2/-1",          // negative count
      "in0=pulses/10/2/1.5",         // count not whole
      "in0=pulses/10/2/3/-4",        // negative start
      "in0=pulses/10/2/3/4/5",       // too many fields
      "in0=pulses/1e3/2",            // plain decimals only
      "in0=pulses/nan/2",
      "encoder=4/4/100",             // one input for both phases
      "encoder=4/9/100",
      "encoder=4/5",                 // speed missing
      "encoder=4/5/1.5",             // speed in whole ticks per second
      "encoder=4/5/100/0@50",        // a change at the start
      "encoder=4/5/100/20@50/20@60", // not increasing
      "encoder=4/5/100/20",          // no @
      "encoder=4/5/100/20@x",
      "encoder=4/5/2000000000",      // beyond any conveyor
      "in4=1,encoder=4/5/100",       // input 4 given twice
      "encoder=4/5/100,in5=0",
      "in0=1,in0=0",                 // key twice
      "in0=1,,in1=1",                // empty item
      "in0=1,junk",
      // One step past each limit of those accepted below.
      "in0=pulses/0.016/0.008",              // a period of 1 tick
      "in0=pulses/10/0.004",                 // a high time of 0 ticks
      "in0=pulses/10/2/",                    // an empty count
      "in0=pulses/10000000001/2",            // beyond 1e10 us
      "in0=pulses/10/2/1/10000000001",
      "encoder=4/5/1000000001",              // beyond 1e9 ticks per second
      "encoder=4/5/-1000000001",
      "encoder=4/5/100/10000000001@5",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    std::string why;
    EXPECT_EQ(s.apply(text, &why), ZEFO_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(s.level(0, 0, 0)) << "in0 still high";
    EXPECT_EQ(s.input(1).kind, SignalSet::Kind::Pulses);
    EXPECT_EQ(s.encoder().inA, 2);
    EXPECT_EQ(s.encoder().inB, 3);
    EXPECT_EQ(s.encoder().segments.size(), 1u);
  }
}

TEST(Signals, RefusalsNameTheirCause) {
  struct Case {
    const char* text;
    const char* why;
  } const cases[] = {
      {"in0=pulses/0.016/0.008", "period must"},
      {"in0=pulses/10/0.004", "high time"},
      {"in0=pulses/10/10", "high time"},
      {"in0=pulses/10/2/-1", "count"},
      {"in0=pulses/10/2/0/-1", "start"},
      {"in0=pulses/10", "PERIOD_US/HIGH_US"},
      {"in0=out2", "expected 0, 1, out0, out1"},
      {"encoder=4/4/100", "two different inputs"},
      {"encoder=4/8/100", "0..7"},
      {"encoder=4/5/1000000001", "whole number"},
      {"encoder=4/5/100/0@50", "increasing"},
      {"encoder=4/5/100/20", "T_US@TICKS_PER_S"},
      {"in4=1,encoder=4/5/100", "input 4 given two sources"},
      {"in1=1,in1=0", "given twice"},
      {"in9=1", "unknown key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SignalSet s;
    std::string why;
    EXPECT_EQ(s.apply(c.text, &why), ZEFO_ERR_INVALID_ARGUMENT);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST(Signals, AcceptsEverySettingUpToItsLimits) {
  struct Case {
    const char* text;
    int input;
    SignalSet::Kind kind;
  } const cases[] = {
      {"in7=1", 7, SignalSet::Kind::Level},
      {"in0=out1", 0, SignalSet::Kind::Output},
      {"in0=pulses/0.032/0.016", 0, SignalSet::Kind::Pulses},  // 2 ticks, high for 1
      {"in0=pulses/10/9.984", 0, SignalSet::Kind::Pulses},     // low for the last tick
      {"in0=pulses/10/2/0/0", 0, SignalSet::Kind::Pulses},     // endless, from the start
      {"in0=pulses/10/2/+3", 0, SignalSet::Kind::Pulses},
      {"in0=pulses/10000000000/2/1/10000000000", 0, SignalSet::Kind::Pulses},
      {"encoder=0/7/1000000000", 7, SignalSet::Kind::Encoder},
      {"encoder=in7/in0/-1000000000", 7, SignalSet::Kind::Encoder},
      {"encoder=4/5/100/0.016@50", 4, SignalSet::Kind::Encoder},  // a change 1 tick in
      {"encoder=4/5/100/20@50/20.016@60", 5, SignalSet::Kind::Encoder},
      {"encoder=4/5/100/10000000000@-5", 5, SignalSet::Kind::Encoder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SignalSet s;
    std::string why;
    ASSERT_EQ(s.apply(c.text, &why), 0) << why;
    EXPECT_EQ(s.input(c.input).kind, c.kind);
  }
  SignalSet s;
  ASSERT_EQ(s.apply("in0=pulses/10/9.984/0/0,in1=pulses/10000000000/2/1/10000000000"), 0);
  EXPECT_EQ(s.input(0).pulses.period, 625);
  EXPECT_EQ(s.input(0).pulses.high, 624);
  EXPECT_EQ(s.input(1).pulses.start, Ticks{625'000'000'000});
  ASSERT_EQ(s.apply("encoder=4/5/100/0.016@50/20.016@-1000000000"), 0);
  ASSERT_EQ(s.encoder().segments.size(), 3u);
  EXPECT_EQ(s.encoder().segments[1].from, 1);
  EXPECT_EQ(s.encoder().segments[2].from, us(20.016));
  EXPECT_EQ(s.encoder().segments[2].ticksPerSecond, -1000000000);
}

TEST(Signals, SettingsApplyOnTopAndTakeWholeEncoders) {
  SignalSet s;
  EXPECT_EQ(s.apply(""), 0);
  ASSERT_EQ(s.apply(" in0 = 1 , encoder = in2/in3/1000 "), 0);
  EXPECT_TRUE(s.level(0, 0, 0));
  EXPECT_EQ(s.input(2).kind, SignalSet::Kind::Encoder);
  ASSERT_EQ(s.apply("in5=out1"), 0);
  EXPECT_TRUE(s.level(0, 0, 0)) << "untouched by a later call";
  EXPECT_TRUE(s.followsOutputs(5));
  EXPECT_FALSE(s.level(5, 0, 0b01));
  EXPECT_TRUE(s.level(5, 0, 0b10));
  EXPECT_EQ(s.nextEdge(5, 0), kNever) << "the host moves it, not time";

  // Taking one phase away takes the encoder: the other phase reads low.
  ASSERT_EQ(s.apply("in3=1"), 0);
  EXPECT_FALSE(s.encoder().active());
  EXPECT_EQ(s.input(2).kind, SignalSet::Kind::Level);
  EXPECT_EQ(s.nextEdge(2, 0), kNever);
  EXPECT_TRUE(s.level(3, 0, 0));

  ASSERT_EQ(s.apply("encoder=6/7/10"), 0);
  ASSERT_EQ(s.apply("encoder=off"), 0);
  EXPECT_FALSE(s.encoder().active());
  EXPECT_EQ(s.input(6).kind, SignalSet::Kind::Level);

  s.setStatic(0b1000'0001);
  EXPECT_EQ(s.levels(12345, 0), 0b1000'0001u);
  EXPECT_EQ(s.input(5).kind, SignalSet::Kind::Level);
}

TEST(Signals, PulseTrainsFollowPeriodHighCountAndStart) {
  struct Case {
    const char* text;
    bool startsHigh;
    std::vector<Ticks> edges;  // in the first 100 us
  } const cases[] = {
      {"in0=pulses/10/2", true, {us(2), us(10), us(12), us(20), us(22), us(30), us(32), us(40),
                                 us(42), us(50), us(52), us(60), us(62), us(70), us(72), us(80),
                                 us(82), us(90), us(92)}},
      {"in0=pulses/30/5/2", true, {us(5), us(30), us(35)}},  // two pulses, then low for good
      {"in0=pulses/30/5/0/50", false, {us(50), us(55), us(80), us(85)}},
      {"in0=pulses/40/10/1/20", false, {us(20), us(30)}},
      {"in0=pulses/0.032/0.016/3", true, {1, 2, 3, 4, 5}},  // the shortest: 2 ticks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SignalSet s;
    ASSERT_EQ(s.apply(c.text), 0);
    EXPECT_EQ(s.level(0, 0, 0), c.startsHigh);
    EXPECT_EQ(edges(s, 0, 0, us(100)), c.edges);
  }
}

TEST(Signals, EncoderQuadratureFollowsSpeedAndDirection) {
  SignalSet s;
  // 1000 ticks/s forward, backwards at 500/s from 10.1 ms, stopped from 14.1 ms.
  ASSERT_EQ(s.apply("encoder=0/1/1000/10100@-500/14100@0"), 0);
  const std::vector<Ticks> a = edges(s, 0, 0, us(20000));
  const std::vector<Ticks> b = edges(s, 1, 0, us(20000));
  // Forward: A changes every half tick (0.5 ms), B a quarter tick later; 10
  // ticks give 20 changes of each.
  ASSERT_EQ(a.size(), 24u);
  ASSERT_EQ(b.size(), 24u);
  for (int k = 0; k < 20; ++k) EXPECT_EQ(a[k], us(500) * (k + 1)) << k;
  for (int k = 0; k < 20; ++k) EXPECT_EQ(b[k], us(250) + us(500) * k) << k;
  // Leading A forward: at each A change, B has the level A had before it.
  for (int k = 0; k < 20; ++k) EXPECT_EQ(s.level(1, a[k], 0), s.level(0, a[k] - 1, 0)) << k;
  // Back from 10.1 to 8.1 ticks: A changes below 10, 9.5, 9 and 8.5; the last
  // one on the first tick below 8.5 (1.6 ticks at 500/s = 3.2 ms later).
  EXPECT_EQ(a.back(), us(10100) + us(3200) + 1);
  EXPECT_EQ(s.nextEdge(0, us(14100)), kNever) << "stopped";
  EXPECT_EQ(s.nextEdge(1, us(14100)), kNever);
  // Backwards B leads: at each A change B has the level A has after it.
  for (size_t k = 20; k < a.size(); ++k) EXPECT_EQ(s.level(1, a[k], 0), s.level(0, a[k], 0)) << k;
}

}  // namespace
}  // namespace zefo_sim::timing
