/*
 * Checks the signal generator block of a front-end design that has no generator registers. It
 * covers the defaults on both ports, limits and access values, the derived line width, refused
 * writes, and the pure rate split done by generatorRate. Frequency, accuracy and the active and
 * passive cycle counts are tied together, so the limit tests and the rate cases move together.
 */
#include <cmath>
#include <limits>

#include "feature_blocks/generator.h"
#include "front_end_fixture.h"

namespace {

class Generator : public FrontEndTest {
 protected:
  // ORs the query flag into the id and reads a double; the -1 start makes a result that is never
  // filled visible.
  double queryDouble(uint32_t bits, int id) {
    double v = -1;
    EXPECT_EQ(x().Fg_getParameterWithType(fg, static_cast<int>(bits | id), &v, 0,
                                          FG_PARAM_TYPE_DOUBLE), 0);
    return v;
  }
};

// The line width is derived, not stored: width 1024 plus line gap 4 gives the 1028 default.
TEST_F(Generator, DefaultsAfterEntry) {
  struct Case {
    int id;
    int32_t value;
  } cases[] = {{FG_GEN_ENABLE, FG_CAMPORT}, {FG_GEN_START, FG_ON}, {FG_GEN_TAP1, 1},
               {FG_GEN_TAP4, 1},          {FG_GEN_WIDTH, 1024},  {FG_GEN_HEIGHT, 1024},
               {FG_GEN_LINE_GAP, 4},      {FG_GEN_LINE_WIDTH, 1028}, {FG_GEN_ROLL, 0},
               {FG_GEN_ACCURACY, 25},     {FG_GEN_ACTIVE, 0},    {FG_GEN_PASSIVE, 0}};
  for (unsigned port : {0u, 1u})
    for (const Case& c : cases) EXPECT_EQ(get(c.id, port), c.value) << c.id;
  // The rate defaults cannot be realised in this design: nothing active yet.
  EXPECT_EQ(getDouble(FG_GEN_FREQ), 0.0);
  EXPECT_EQ(docPath("FG_GEN_ROLL"), "feature_blocks/PSGenerator/FB_Generator.html");
}

TEST_F(Generator, LimitsAndAccess) {
  struct Case {
    int id;
    int32_t min, max, access;
  } cases[] = {{FG_GEN_WIDTH, 0, 65535, 7}, {FG_GEN_ROLL, 0, 255, 7},
               {FG_GEN_ACTIVE, 0, 65535, 1}, {FG_GEN_PASSIVE, 0, 65535, 1},
               {FG_GEN_LINE_WIDTH, 0, 65535, 1},
               // ceil(62.5 / 40.0) up to the active maximum, 0 without the register
               {FG_GEN_ACCURACY, 2, 0, 7},  {FG_GEN_ENABLE, 0, 1, 7}, {FG_GEN_TAP2, 1, 0, 7}};
  for (const Case& c : cases) {
    EXPECT_EQ(query(FG_PARAMETER_QUERY_MIN, c.id), c.min) << c.id;
    EXPECT_EQ(query(FG_PARAMETER_QUERY_MAX, c.id), c.max) << c.id;
    EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, c.id), c.access) << c.id;
  }
  // With the default accuracy 25, the maximum 125 is the rate with all 25 cycles active, as the
  // 125.0 rate case shows.
  EXPECT_EQ(queryDouble(FG_PARAMETER_QUERY_MIN, FG_GEN_FREQ), 3.0) << "ceil(62.5 / 25)";
  EXPECT_EQ(queryDouble(FG_PARAMETER_QUERY_MAX, FG_GEN_FREQ), 125.0);
}

TEST_F(Generator, WidthGapAndTapsKeepTheirDerivedValues) {
  ASSERT_EQ(set(FG_GEN_WIDTH, 2048), 0);
  EXPECT_EQ(get(FG_GEN_LINE_WIDTH), 2052);
  // The gap is set on port 1 but read on port 0; 2048 + 10 gives 2058.
  ASSERT_EQ(set(FG_GEN_LINE_GAP, 10, 1), 0);
  EXPECT_EQ(get(FG_GEN_LINE_WIDTH), 2058) << "one set of values for both ports";
  ASSERT_EQ(set(FG_GEN_TAP3, FG_OFF), 0);
  for (int id : {FG_GEN_TAP1, FG_GEN_TAP2, FG_GEN_TAP4}) EXPECT_EQ(get(id), 1) << id;
  EXPECT_EQ(get(FG_GEN_TAP3), 0);
  ASSERT_EQ(set(FG_GEN_TAP3, FG_ON), 0);
  EXPECT_EQ(get(FG_GEN_TAP3), 1);
}

TEST_F(Generator, RateAndReadOnlyValuesAreRefused) {
  struct Case {
    int id;
    int32_t value;
    int expected;
  } cases[] = {{FG_GEN_ACCURACY, 25, -6000}, {FG_GEN_ACTIVE, 4, -8010},
               {FG_GEN_PASSIVE, 21, -8010}, {FG_GEN_LINE_WIDTH, 100, -8010},
               {FG_GEN_ROLL, 256, -6000}};
  // Accuracy 25 and roll 256 fail the limits (maxima 0 and 255). Active, passive and line width
  // have access 1 and fail under a second code.
  for (const Case& c : cases) EXPECT_EQ(set(c.id, c.value), c.expected) << c.id;
  // Within the limits but not realisable: the generator's own refusal.
  EXPECT_EQ(setDouble(FG_GEN_FREQ, 40.0), -2075);
  int32_t accuracy = 50;
  // Calling the section directly skips the limit check, so accuracy 50 reaches the generator's own
  // refusal and the cached 25 stays.
  EXPECT_EQ(sectionOf(FG_GEN_ACCURACY)->setParameter(FG_GEN_ACCURACY, &accuracy, 0), -2075);
  EXPECT_EQ(get(FG_GEN_ACCURACY), 25);
}

TEST_F(Generator, TheAbsentRegistersTakeEveryWrite) {
  traceOn();
  ASSERT_EQ(set(FG_GEN_HEIGHT, 0), 0);
  ASSERT_EQ(set(FG_GEN_ENABLE, FG_GENERATOR), 0);
  // Every write is accepted and the whole section writes without error, yet the trace stays empty;
  // writing FG_GEN_ACTIVE alone, though, reports an error.
  EXPECT_EQ(sectionOf(FG_GEN_WIDTH)->writeAllParameters(1), 0);
  EXPECT_EQ(sectionOf(FG_GEN_WIDTH)->writeParameter(0, FG_GEN_ACTIVE), -2070);
  EXPECT_TRUE(trace().empty()) << "no generator register in this design";
}

// The active and passive counts add up to the accuracy, as 8 + 17 and 25 + 0 show; refused rates
// expect both outputs still at 0.
TEST(GeneratorRate, ActiveAndPassiveCycles) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double f;
    uint16_t a;
    uint32_t maxActive, maxPassive;
    bool ok;
    uint32_t active, passive;
  } cases[] = {
      {40.0, 25, 255, 255, true, 8, 17},
      {41.0, 25, 255, 255, true, 8, 17},  // 8.7 truncated: reads back 40.0
      {125.0, 25, 255, 255, true, 25, 0},
      {40.0, 25, 0, 0, false, 0, 0},      // no active register
      {10.0, 25, 255, 15, false, 0, 0},   // 2 active, 23 passive over the maximum
      {2.0, 25, 255, 255, false, 0, 0},   // rounds to no active cycle
      {200.0, 25, 255, 255, false, 0, 0}, // more active cycles than the period: passive wraps
      {-40.0, 25, 255, 255, false, 0, 0},
      {nan, 25, 255, 255, false, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t active = 0, passive = 0;
    EXPECT_EQ(generatorRate(c.f, c.a, c.maxActive, c.maxPassive, active, passive), c.ok) << c.f;
    EXPECT_EQ(active, c.active) << c.f;
    EXPECT_EQ(passive, c.passive) << c.f;
  }
  uint32_t active = 0, passive = 0;
  ASSERT_TRUE(generatorRate(41.0, 25, 255, 255, active, passive));
  // The read-back rate is active cycles times the clock over the accuracy: 8 cycles give 40.0, so
  // the 41.0 request is not kept exactly.
  EXPECT_EQ(active * kGeneratorClockMHz / 25, 40.0);
}

}  // namespace
