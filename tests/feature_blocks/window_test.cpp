/*
 * Tests the image window parameters (width, height and offsets) against their per-port area
 * registers. It covers entry values, limits, the conversion of values into register counts,
 * refused values, a failing register write and linked ports. Width and x offset reach the
 * registers in units of four pixels, with the width stored less one. Height is stored less one and
 * y offset as given.
 */
#include "acquisition/std_master.h"
#include "applet_fixture.h"

namespace {

class Window : public AppletTest {
 protected:
  // The grabber's applet handle is the standard master, which controls port linking.
  Fg_StdMaster* master() { return static_cast<Fg_StdMaster*>(fg->appletHandle); }
};

TEST_F(Window, RegistersAndValuesAfterEntry) {
  // 255 and 1023 are the register forms of the 1024 × 1024 default window.
  for (const char* name : {"AAAreaWidth", "ABAreaWidth"}) EXPECT_EQ(reg(name), 255u) << name;
  for (const char* name : {"AAAreaHeight", "ABAreaHeight"}) EXPECT_EQ(reg(name), 1023u) << name;
  for (const char* name : {"AAAreaXPos", "ABAreaXPos", "AAAreaYPos", "ABAreaYPos"})
    EXPECT_EQ(reg(name), 0u) << name;
  for (unsigned port : {0u, 1u}) {
    EXPECT_EQ(get(FG_WIDTH, port), 1024);
    EXPECT_EQ(get(FG_HEIGHT, port), 1024);
    EXPECT_EQ(get(FG_XOFFSET, port), 0);
  }
}

TEST_F(Window, LimitsFollowTheRegisterWidthAndGranularity) {
  struct Case {
    int id;
    int32_t min, max;
  } cases[] = {{FG_WIDTH, 8, 16384}, {FG_HEIGHT, 1, 65535}, {FG_XOFFSET, 0, 16384}, {FG_YOFFSET, 0, 65535}};
  for (const Case& c : cases)
    for (unsigned port : {0u, 1u}) {
      EXPECT_EQ(query(FG_PARAMETER_QUERY_MIN, c.id, port), c.min) << c.id;
      EXPECT_EQ(query(FG_PARAMETER_QUERY_MAX, c.id, port), c.max) << c.id;
      EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, c.id, port), 3) << c.id;
    }
}

// Each value maps to a single register write: width 16384 gives 16384 / 4 − 1 = 4095, x offset 8
// gives 2, height 1 gives 0.
TEST_F(Window, ValuesBecomeRegisterCounts) {
  struct Case {
    int id;
    int32_t value;
    const char* regA;
    const char* regB;
    uint64_t expected;
  } cases[] = {
      {FG_WIDTH, 1024, "AAAreaWidth", "ABAreaWidth", 255},
      {FG_WIDTH, 16384, "AAAreaWidth", "ABAreaWidth", 4095},
      {FG_WIDTH, 8, "AAAreaWidth", "ABAreaWidth", 1},
      {FG_HEIGHT, 1024, "AAAreaHeight", "ABAreaHeight", 1023},
      {FG_HEIGHT, 1, "AAAreaHeight", "ABAreaHeight", 0},
      {FG_XOFFSET, 8, "AAAreaXPos", "ABAreaXPos", 2},
      {FG_YOFFSET, 5, "AAAreaYPos", "ABAreaYPos", 5},
  };
  for (const Case& c : cases)
    for (unsigned port : {0u, 1u}) {
      traceOn();
      ASSERT_EQ(set(c.id, c.value, port), 0) << c.id << "=" << c.value;
      EXPECT_EQ(reg(port == 0 ? c.regA : c.regB), c.expected) << c.id << "=" << c.value;
      EXPECT_EQ(trace().size(), 1u) << "one register per value";
      EXPECT_EQ(get(c.id, port), c.value);
    }
}

// Width 1026 and x offset 6 miss the four-pixel step and fail with -7080, while values past the
// limits fail with -6000. In both cases no register is written and the width stays 1024.
TEST_F(Window, RefusedValuesChangeNothing) {
  struct Case {
    int id;
    int32_t value;
    int expected;
  } cases[] = {{FG_WIDTH, 1026, -7080}, {FG_WIDTH, 16388, -6000}, {FG_WIDTH, 4, -6000},
               {FG_WIDTH, -8, -6000},   {FG_XOFFSET, 6, -7080},   {FG_HEIGHT, 0, -6000},
               {FG_HEIGHT, 65536, -6000}, {FG_YOFFSET, -1, -6000}};
  for (const Case& c : cases) {
    traceOn();
    EXPECT_EQ(set(c.id, c.value), c.expected) << c.id << "=" << c.value;
    EXPECT_EQ(x().Fg_getLastErrorNumber(fg), c.expected);
    EXPECT_TRUE(trace().empty());
  }
  EXPECT_EQ(get(FG_WIDTH), 1024);
}

TEST_F(Window, AFailingRegisterWriteIsReturnedAndTheValueStaysCached) {
  ASSERT_EQ(ZefoSimInjectFault(board, "write:AAAreaWidth", -42), 0);
  // The set returns the write's -42, yet the parameter reads 512 while the register still holds
  // 255.
  EXPECT_EQ(set(FG_WIDTH, 512), -42);
  EXPECT_EQ(get(FG_WIDTH), 512);
  EXPECT_EQ(reg("AAAreaWidth"), 255u);
  ASSERT_EQ(ZefoSimInjectFault(board, "write:AAAreaWidth", 0), 0);
}

TEST_F(Window, LinkedPortsStoreIntoPortAAndWriteBothRegisterSets) {
  master()->setLinkedPorts(true);
  // With linked ports, a set on port B is refused with -61, while a set on port A writes 512 / 4 −
  // 1 = 127 to both ports' registers, A first.
  EXPECT_EQ(set(FG_WIDTH, 512, 1), -61);
  traceOn();
  EXPECT_EQ(set(FG_WIDTH, 512, 0), 0);
  auto writes = trace();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], std::make_pair(std::string("AAAreaWidth"), uint64_t{127}));
  EXPECT_EQ(writes[1], std::make_pair(std::string("ABAreaWidth"), uint64_t{127}));
  master()->setLinkedPorts(false);
  EXPECT_EQ(get(FG_WIDTH, 1), 1024) << "port B's own value was not touched";
}

}  // namespace
