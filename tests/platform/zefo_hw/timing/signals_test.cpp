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
