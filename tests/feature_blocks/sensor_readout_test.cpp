/*
 * Checks the sensor readout mode through the FrontEndTest helpers get, set, query, reg and trace.
 * It covers the values after entry, the listed modes with their display texts, and the five
 * registers a mode programs per port together with the taps and direction derived from it. It also
 * covers refused and stored-but-invalid modes, the documentation page under linked ports, and a
 * register write that fails partway. Port 0 writes the "AA" registers and port 1 the "AB" ones.
 */
#include "front_end_fixture.h"

namespace {

using Writes = std::vector<std::pair<std::string, uint64_t>>;

class SensorReadout : public FrontEndTest {};

TEST_F(SensorReadout, ModeZeroAfterEntry) {
  for (unsigned port : {0u, 1u}) {
    EXPECT_EQ(get(FG_SENSORREADOUT, port), SMODE_UNCHANGED);
    EXPECT_EQ(get(FG_SENSORREADOUT_TAPS, port), 0);
    EXPECT_EQ(get(FG_SENSORREADOUT_DIREC, port), 0);
    EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, FG_SENSORREADOUT, port), 7);
    EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, FG_SENSORREADOUT_TAPS, port), 1);
    EXPECT_EQ(query(FG_PARAMETER_QUERY_MAX, FG_SENSORREADOUT_DIREC, port), 8);
  }
  for (const char* name : {"AAReadOutTaps", "ABReadOutDirection", "AAReadOutMirror", "ABReadOutSwap"})
    EXPECT_EQ(reg(name), 0u) << name;
  // ABPixelOrder starts at 228, the same value that every mode except SMODE_TAB2_1 programs in the
  // case table below.
  EXPECT_EQ(reg("ABPixelOrder"), 228u);
}

TEST_F(SensorReadout, TwoTapListWithItsDisplayTexts) {
  // Each mode value is paired with its display text; the five entries come in this order on both
  // ports, not sorted by value.
  const std::vector<std::pair<int, std::string>> expected = {
      {0, "SMODE_UNCHANGED|->                    |"},
      {3, "SMODE_REVERSE      |                    <-|"},
      {1, "SMODE_TAB2_0          |1>        2>       |"},
      {4, "SMODE_TAB2_1          |        <2       <1|"},
      {6, "SMODE_TAB2_2          |1>               <2|"}};
  for (unsigned port : {0u, 1u}) {
    EXPECT_EQ(entries(FG_SENSORREADOUT, port), expected);
    // Entry 3 is SMODE_TAB2_1, whose description holds only the mode name without the text
    // diagram.
    const auto& items = record(FG_SENSORREADOUT)->enumInfo->entries[port];
    ASSERT_EQ(items.size(), 5u);
    ASSERT_TRUE(items[3].description);
    EXPECT_EQ(*items[3].description, "SMODE_TAB2_1");
  }
}

TEST_F(SensorReadout, ModesProgramTheReshufflingRegisters) {
  // Each case gives the expected taps, direction, pixel order and mirror values; the swap register
  // receives the same value as mirror.
  struct Case {
    int32_t mode;
    uint64_t taps, direction, order, mirror;
  } cases[] = {{SMODE_TAB2_1, 1, 3, 177, 3}, {SMODE_REVERSE, 0, 1, 228, 1},
               {SMODE_TAB2_0, 1, 0, 228, 0}, {SMODE_TAB2_2, 1, 2, 228, 2},
               {SMODE_UNCHANGED, 0, 0, 228, 0}};
  // Port B runs first; the flag a picks the "AA" register names for port 0.
  for (unsigned port : {1u, 0u})
    for (const Case& c : cases) {
      const bool a = port == 0;
      traceOn();
      ASSERT_EQ(set(FG_SENSORREADOUT, c.mode, port), 0) << c.mode;
      // Exact equality of the trace also proves that no other register was written and that the
      // five writes come in this order.
      EXPECT_EQ(trace(), (Writes{w(a ? "AAReadOutTaps" : "ABReadOutTaps", c.taps),
                                 w(a ? "AAReadOutDirection" : "ABReadOutDirection", c.direction),
                                 w(a ? "AAPixelOrder" : "ABPixelOrder", c.order),
                                 w(a ? "AAReadOutMirror" : "ABReadOutMirror", c.mirror),
                                 w(a ? "AAReadOutSwap" : "ABReadOutSwap", c.mirror)}))
          << "mode " << c.mode << " port " << port;
      // The derived taps and direction parameters follow the mode after each set.
      EXPECT_EQ(get(FG_SENSORREADOUT_TAPS, port), static_cast<int32_t>(c.taps));
      EXPECT_EQ(get(FG_SENSORREADOUT_DIREC, port), static_cast<int32_t>(c.direction));
    }
}

// Refused sets return before any register write, so the trace stays empty.
TEST_F(SensorReadout, RefusedModesAndDerivedValues) {
  traceOn();
  EXPECT_EQ(set(FG_SENSORREADOUT, SMODE_TAB4_1), -6000) << "four-tap mode with two sensor taps";
  // 12 is not among the listed modes, so it is refused like the four-tap mode.
  EXPECT_EQ(set(FG_SENSORREADOUT, 12), -6000);
  // The taps value is derived from the mode; setting it through the applet returns -8010.
  EXPECT_EQ(set(FG_SENSORREADOUT_TAPS, 1), -8010);
  EXPECT_TRUE(trace().empty());
  int32_t one = 1;
  // The section itself refuses to set or write the derived taps with -2070, and writing the mode
  // for port 2, beyond the two ports, returns -61.
  EXPECT_EQ(sectionOf(FG_SENSORREADOUT)->setParameter(FG_SENSORREADOUT_TAPS, &one, 0), -2070);
  EXPECT_EQ(sectionOf(FG_SENSORREADOUT)->writeParameter(0, FG_SENSORREADOUT_TAPS), -2070);
  EXPECT_EQ(sectionOf(FG_SENSORREADOUT)->writeParameter(2, FG_SENSORREADOUT), -61);

  // Only a configuration file can bring a value that is no readout mode.
  ASSERT_EQ(set(FG_SENSORREADOUT, SMODE_TAB2_1, 1), 0);
  // Each value is stored unchecked and then written: 12 and 29 return -1 and write nothing, while
  // 5 is written and returns 0.
  for (int32_t mode : {12, 29, 5}) {
    ASSERT_EQ(storeUnchecked(FG_SENSORREADOUT, mode, 1), 0);
    traceOn();
    EXPECT_EQ(sectionOf(FG_SENSORREADOUT)->writeParameter(1, FG_SENSORREADOUT),
              mode == 5 ? 0 : -1) << mode;
    if (mode != 5) {
      EXPECT_TRUE(trace().empty()) << mode;
    }
  }
  EXPECT_EQ(get(FG_SENSORREADOUT_TAPS, 1), 3) << "mode 5 is a readout mode all the same";
}

// The page for the mode switches from the base page to the medium one while ports are linked; the
// link is cleared again so later tests start unlinked.
TEST_F(SensorReadout, DocumentationFollowsTheLinkedPorts) {
  EXPECT_EQ(docPath("FG_SENSORREADOUT"), "feature_blocks/PSSensorReadout/PSSensorReadoutBase.html");
  master()->setLinkedPorts(true);
  EXPECT_EQ(docPath("FG_SENSORREADOUT"), "feature_blocks/PSSensorReadout/PSSensorReadoutMedium.html");
  master()->setLinkedPorts(false);
}

TEST_F(SensorReadout, TheFirstFailingWriteStopsTheSequence) {
  // The simulated board fails writes to port A's direction register with -42; setting 0 at the end
  // clears the fault.
  ASSERT_EQ(ZefoSimInjectFault(board, "write:AAReadOutDirection", -42), 0);
  traceOn();
  EXPECT_EQ(set(FG_SENSORREADOUT, SMODE_TAB2_1), -42);
  // Only the taps write precedes the failure; order, mirror and swap are never written.
  EXPECT_EQ(trace(), (Writes{w("AAReadOutTaps", 1)}));
  EXPECT_EQ(get(FG_SENSORREADOUT_DIREC), 3) << "derived values stay updated";
  ASSERT_EQ(ZefoSimInjectFault(board, "write:AAReadOutDirection", 0), 0);
}

}  // namespace
