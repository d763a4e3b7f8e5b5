/*
 * Drives the line and image trigger parameters of both ports through the applet fixture and checks
 * the values read back, the limits and access codes reported, and the exact register writes the
 * trace records. traceOn() starts a recording that trace() returns, so each test arms it just
 * before the step whose writes it checks. Port 0 maps to registers prefixed "AA" and port 1 to
 * "AB", and ports 2 and 7 are refused with -61. Some tests bypass the parameter API: they store
 * values straight into the registry and call the owning RSMaster's writeParameter and
 * writeAllParameters to see which writes a stored value produces.
 */
#include <string>
#include <utility>
#include <vector>

#include "acquisition/std_master.h"
#include "applet_fixture.h"
#include "parameters/parameter_registry.h"
#include "parameters/rs_master.h"

namespace {

using Writes = std::vector<std::pair<std::string, uint64_t>>;

class LineTrigger : public AppletTest {
 protected:
  // The port's twin of a register: "AA" + suffix for port A, "AB" + suffix for port B.
  static std::string name(const char* suffix, unsigned port) {
    return std::string(port == 0 ? "AA" : "AB") + suffix;
  }
  // Reads the register through the fixture's reg(), so the check sees whatever the last write
  // left, whether or not it was traced.
  uint64_t portReg(const char* suffix, unsigned port) { return reg(name(suffix, port).c_str()); }
  // A value stored the way the configuration loader stores it: no list or limit check, no
  // register write (records and section reached through inline and virtual calls only).
  int storeUnchecked(int id, int32_t v, unsigned port = 0) {
    // The applet handle is cast to Fg_StdMaster, so this helper and section() rely on the applet
    // under test being built on it.
    auto* master = static_cast<Fg_StdMaster*>(fg->appletHandle);
    // set() gets the port and a pointer to the local copy of the value, and its result is passed
    // back; the tests expect 0.
    return master->getRegistry()->all().at(id)->set(port, &v);
  }
  RSMaster* section() {
    auto* master = static_cast<Fg_StdMaster*>(fg->appletHandle);
    // The RSMaster that owns FG_LINETRIGGERMODE; tests call its write methods directly to see the
    // writes a stored value produces without the checks of the set path.
    return master->getRegistry()->all().at(FG_LINETRIGGERMODE)->owner;
  }
  double queryDouble(uint32_t bits, int id, unsigned port = 0) {
    // If the call does not write the output, the sentinel stays and makes the failure visible
    // beside the failed EXPECT.
    double v = -12345.0;
    // bits selects the query (min, max or access) and is ORed into the parameter id.
    EXPECT_EQ(x().Fg_getParameterWithType(fg, static_cast<int>(bits | id), &v, port,
                                          FG_PARAM_TYPE_DOUBLE),
              0)
        << id;
    return v;
  }
};

// Checks the defaults on both ports. 12499 and 1187 are the 200 µs period and the 19 µs exposure
// in register form, as worked out in TimesBecomeTicksRoundedHalfUp.
TEST_F(LineTrigger, ValuesAndRegistersAfterEntry) {
  for (unsigned port : {0u, 1u}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(portReg("TrgLine_ExSyncHigh", port), 12499u);
    EXPECT_EQ(portReg("TrgLine_ExSyncLow", port), 1187u);
    EXPECT_EQ(portReg("TrgLine_ExSyncMode", port), 0u);
    EXPECT_EQ(portReg("TrgLine_ExSyncOn", port), 1u);
    EXPECT_EQ(portReg("Trg_TraceAInSelect", port), 1u);
    EXPECT_EQ(portReg("TrgLine_ImgTrgEnable", port), 1u);
    EXPECT_EQ(portReg("Trg_FlashHighActive", port), 1u);
    EXPECT_EQ(portReg("Trg_ExSyncHighActive", port), 0u);

    struct Value {
      int id;
      int32_t expected;
    } values[] = {{FG_LINETRIGGERMODE, 1},     {FG_IMGTRIGGERMODE, 0},     {FG_LINETRIGGERINSRC, 1},
                  {FG_IMGTRIGGERINSRC, 0},     {FG_EXSYNCON, 1},           {FG_IMGTRIGGERON, 1},
                  {FG_FLASHON, 1},             {FG_EXSYNCPOLARITY, 0},     {FG_EXSYNCINVERT, 0},
                  {FG_FLASH_POLARITY, 1},      {FG_STROBEPULSEINVERT, 1},  {FG_STROBEPULSEDELAY, 0},
                  {FG_LINE_DOWNSCALE, 1},      {FG_LINE_DOWNSCALEINIT, 1}, {FG_SHAFTENCODERON, 0},
                  {FG_SHAFTENCODERLEADING, 0}, {FG_SETSOFTWARETRIGGER, 0}};
    for (const Value& v : values) EXPECT_EQ(get(v.id, port), v.expected) << v.id;
    EXPECT_DOUBLE_EQ(getDouble(FG_LINEEXPOSURE, port), 19.0);
    EXPECT_DOUBLE_EQ(getDouble(FG_LINEPERIODE, port), 200.0);
    // In the default grabber-controlled mode the dead time reads as the 19 µs exposure, which is
    // the sum of exposure and a zero offset shown in the external trigger test.
    EXPECT_DOUBLE_EQ(getDouble(FG_DEADTIME, port), 19.0);
  }
}

// Times convert at 62.5 ticks per microsecond (0.016 µs a tick) and are rounded half up. For
// example, 19 µs is 1187.5 ticks, and adding 0.5 and flooring gives 1188. Exposure and period
// registers store ticks minus one, so 1187, and 200 µs gives 12500 stored as 12499. The delay
// register stores the ticks as they are, so 1.0 µs, which is 62.5 ticks, becomes 63. Exposure has
// a 3-tick minimum and the period a 2-tick minimum, so 0 µs stores 2 and 1.
TEST_F(LineTrigger, TimesBecomeTicksRoundedHalfUp) {
  struct Case {
    int id;
    double us;
    const char* reg;
    uint64_t expected;
  } cases[] = {
      {FG_LINEEXPOSURE, 19.0, "TrgLine_ExSyncLow", 1187},  // 1187.5 + 0.5 ticks, minus 1
      {FG_LINEEXPOSURE, 0.016, "TrgLine_ExSyncLow", 2},    // below the 3-tick minimum
      {FG_LINEEXPOSURE, 0.0, "TrgLine_ExSyncLow", 2},
      {FG_LINEPERIODE, 200.0, "TrgLine_ExSyncHigh", 12499},
      {FG_LINEPERIODE, 4194.288, "TrgLine_ExSyncHigh", 262142},
      {FG_LINEPERIODE, 0.0, "TrgLine_ExSyncHigh", 1},  // the 2-tick minimum
      {FG_LINETRIGGERDELAY, 1.0, "TrgLine_ExSyncDelay", 63},
      {FG_LINETRIGGERDELAY, 0.016, "TrgLine_ExSyncDelay", 1},
      {FG_LINETRIGGERDELAY, 2097.136, "TrgLine_ExSyncDelay", 131071},
  };
  for (unsigned port : {0u, 1u})
    for (const Case& c : cases) {
      // Arming the trace for each case keeps it to the single register write of that one set.
      traceOn();
      ASSERT_EQ(setDouble(c.id, c.us, port), 0) << c.id << "=" << c.us;
      EXPECT_EQ(trace(), (Writes{{name(c.reg, port), c.expected}})) << c.id << "=" << c.us;
      // Readback returns the microseconds that were set, not the rounded tick value.
      EXPECT_DOUBLE_EQ(getDouble(c.id, port), c.us);
    }
}

// In ASYNC_TRIGGER a new exposure also rewrites ExSyncHigh, which holds exposure plus dead-time
// offset in ticks without the minus one. So 10 µs is 625 ticks, giving Low 624 and High 625. An
// offset of 5 µs makes 15 µs, which is 937.5 ticks and is stored as 938. FG_DEADTIME reports that
// sum and refuses a set with -8010.
TEST_F(LineTrigger, ExternalTriggerCycleIsExposurePlusDeadTimeOffset) {
  for (unsigned port : {0u, 1u}) {
    ASSERT_EQ(set(FG_LINETRIGGERMODE, ASYNC_TRIGGER, port), 0);
    traceOn();
    ASSERT_EQ(setDouble(FG_LINEEXPOSURE, 10.0, port), 0);
    EXPECT_EQ(trace(), (Writes{{name("TrgLine_ExSyncLow", port), 624},
                               {name("TrgLine_ExSyncHigh", port), 625}}));
    traceOn();
    ASSERT_EQ(setDouble(FG_DEADTIME_OFFSET, 5.0, port), 0);
    EXPECT_EQ(trace(), (Writes{{name("TrgLine_ExSyncHigh", port), 938}}));  // 937.5 rounded up
    EXPECT_DOUBLE_EQ(getDouble(FG_DEADTIME, port), 15.0);
    EXPECT_EQ(setDouble(FG_DEADTIME, 1.0, port), -8010);
  }
}

// Only the two grabber-controlled modes cap the exposure at the line period; the async modes allow
// the full register range. Each case sets the 100 µs period in GRABBER_CONTROLLED first, because
// the period is refused in ASYNC_TRIGGER, as AccessFollowsTheTriggerModes shows. 100.016 µs is one
// tick over the cap and is refused with -6000 where bounded.
TEST_F(LineTrigger, ExposureMaximumFollowsThePeriodInGrabberControlledModes) {
  const double registerMax = 2097.136;  // 2^17 - 1 ticks
  struct Case {
    int mode;
    bool bounded;
  } cases[] = {{GRABBER_CONTROLLED, true}, {GRABBER_CONTROLLED_GATED, true},
               {ASYNC_TRIGGER, false},     {ASYNC_GATED, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(set(FG_LINETRIGGERMODE, GRABBER_CONTROLLED), 0);
    ASSERT_EQ(setDouble(FG_LINEPERIODE, 100.0), 0);
    ASSERT_EQ(set(FG_LINETRIGGERMODE, c.mode), 0);
    EXPECT_NEAR(queryDouble(FG_PARAMETER_QUERY_MAX, FG_LINEEXPOSURE),
                c.bounded ? 100.0 : registerMax, 1e-9);
    EXPECT_EQ(setDouble(FG_LINEEXPOSURE, 100.016), c.bounded ? -6000 : 0);
    EXPECT_EQ(setDouble(FG_LINEEXPOSURE, 100.0), 0);
    // Puts the default exposure back so the next case starts from 19 µs.
    EXPECT_EQ(setDouble(FG_LINEEXPOSURE, 19.0), 0);
  }
  // A longer period lifts the bound at once.
  ASSERT_EQ(set(FG_LINETRIGGERMODE, GRABBER_CONTROLLED), 0);
  ASSERT_EQ(setDouble(FG_LINEPERIODE, 150.0), 0);
  EXPECT_EQ(setDouble(FG_LINEEXPOSURE, 120.0), 0);
  // The offset maximum is the 4194.288 µs period limit (262143 ticks) minus the exposure, so
  // exposure plus offset stays within it.
  EXPECT_NEAR(queryDouble(FG_PARAMETER_QUERY_MAX, FG_DEADTIME_OFFSET), 4194.288 - 120.0, 1e-9);
}

// Maximums track the register widths. The two delays reach 1023 and the downscales 255 with a
// minimum of 1. The trigger delay reaches 131071 ticks (2097.136 µs) and the period 262143 ticks
// (4194.288 µs). The offset maximum subtracts the default 19 µs exposure, and FG_DEADTIME reports
// 0 as its maximum.
TEST_F(LineTrigger, LimitsFollowTheRegisterWidths) {
  struct Int {
    int id;
    int32_t min, max;
  } ints[] = {{FG_STROBEPULSEDELAY, 0, 1023}, {FG_IMGTRIGGERGATEDELAY, 0, 1023},
              {FG_LINE_DOWNSCALE, 1, 255},    {FG_LINE_DOWNSCALEINIT, 1, 255}};
  struct Double {
    int id;
    double max;
  } doubles[] = {{FG_LINETRIGGERDELAY, 2097.136},
                 {FG_LINEPERIODE, 4194.288},
                 {FG_DEADTIME_OFFSET, 4194.288 - 19.0},
                 {FG_DEADTIME, 0.0}};
  for (unsigned port : {0u, 1u}) {
    for (const Int& c : ints) {
      EXPECT_EQ(query(FG_PARAMETER_QUERY_MIN, c.id, port), c.min) << c.id;
      EXPECT_EQ(query(FG_PARAMETER_QUERY_MAX, c.id, port), c.max) << c.id;
    }
    for (const Double& c : doubles) {
      EXPECT_DOUBLE_EQ(queryDouble(FG_PARAMETER_QUERY_MIN, c.id, port), 0.0) << c.id;
      EXPECT_NEAR(queryDouble(FG_PARAMETER_QUERY_MAX, c.id, port), c.max, 1e-9) << c.id;
    }
  }
  EXPECT_EQ(set(FG_LINE_DOWNSCALE, 256), -6000);
  EXPECT_EQ(set(FG_LINE_DOWNSCALE, 0), -6000);
  EXPECT_EQ(set(FG_STROBEPULSEDELAY, 1024), -6000);
  // 4194.304 µs is 262144 ticks, one past the period range.
  EXPECT_EQ(setDouble(FG_LINEPERIODE, 4194.304), -6000);
}

// Each case sets a mode and checks the access code of a dependent parameter on both ports: 1 for
// the ones the end of the test shows refused, 7 otherwise. The image trigger parameters depend on
// FG_IMGTRIGGERMODE in the same way.
TEST_F(LineTrigger, AccessFollowsTheTriggerModes) {
  struct Case {
    int modeId, mode, id, access;
  } cases[] = {
      {FG_LINETRIGGERMODE, GRABBER_CONTROLLED, FG_LINETRIGGERINSRC, 1},
      {FG_LINETRIGGERMODE, GRABBER_CONTROLLED, FG_LINETRIGGERINPOLARITY, 1},
      {FG_LINETRIGGERMODE, GRABBER_CONTROLLED, FG_DEADTIME_OFFSET, 1},
      {FG_LINETRIGGERMODE, GRABBER_CONTROLLED, FG_LINEPERIODE, 7},
      {FG_LINETRIGGERMODE, GRABBER_CONTROLLED_GATED, FG_LINETRIGGERINSRC, 1},
      {FG_LINETRIGGERMODE, GRABBER_CONTROLLED_GATED, FG_LINEPERIODE, 7},
      {FG_LINETRIGGERMODE, ASYNC_TRIGGER, FG_LINETRIGGERINSRC, 7},
      {FG_LINETRIGGERMODE, ASYNC_TRIGGER, FG_LINETRIGGERINPOLARITY, 7},
      {FG_LINETRIGGERMODE, ASYNC_TRIGGER, FG_DEADTIME_OFFSET, 7},
      {FG_LINETRIGGERMODE, ASYNC_TRIGGER, FG_LINEPERIODE, 1},
      {FG_LINETRIGGERMODE, ASYNC_GATED, FG_DEADTIME_OFFSET, 7},
      {FG_LINETRIGGERMODE, ASYNC_GATED, FG_LINEPERIODE, 1},
      {FG_LINETRIGGERMODE, ASYNC_GATED, FG_LINEEXPOSURE, 7},
      {FG_IMGTRIGGERMODE, FREE_RUN, FG_IMGTRIGGERINSRC, 1},
      {FG_IMGTRIGGERMODE, FREE_RUN, FG_IMGTRIGGERINPOLARITY, 1},
      {FG_IMGTRIGGERMODE, FREE_RUN, FG_IMGTRIGGERGATEDELAY, 1},
      {FG_IMGTRIGGERMODE, ASYNC_TRIGGER, FG_IMGTRIGGERINSRC, 7},
      {FG_IMGTRIGGERMODE, ASYNC_GATED, FG_IMGTRIGGERGATEDELAY, 7},
      {FG_IMGTRIGGERMODE, ASYNC_GATED_MULTIFRAME, FG_IMGTRIGGERINPOLARITY, 7},
      {FG_IMGTRIGGERMODE, ASYNC_GATED_MULTIFRAME, FG_SENDSOFTWARETRIGGER, 6},
      {FG_IMGTRIGGERMODE, FREE_RUN, FG_DEADTIME, 1},
  };
  for (unsigned port : {0u, 1u})
    for (const Case& c : cases) {
      ASSERT_EQ(set(c.modeId, c.mode, port), 0);
      EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, c.id, port), c.access)
          << "mode " << c.mode << " id " << c.id << " port " << port;
    }
  // A read-only parameter is refused and reaches no register.
  ASSERT_EQ(set(FG_LINETRIGGERMODE, ASYNC_TRIGGER), 0);
  traceOn();
  // 50 µs is within range, so the -8010 comes from the access check alone, before any register
  // write.
  EXPECT_EQ(setDouble(FG_LINEPERIODE, 50.0), -8010);
  EXPECT_TRUE(trace().empty());
  ASSERT_EQ(set(FG_LINETRIGGERMODE, GRABBER_CONTROLLED), 0);
  traceOn();
  EXPECT_EQ(set(FG_LINETRIGGERINSRC, 3), -8010);
  EXPECT_TRUE(trace().empty());
}

// storeUnchecked puts line trigger mode values 3 and 4 straight into the registry. With these
// values the access query reports 7 for every dependent parameter tried, and image mode 1 does the
// same for its input source.
TEST_F(LineTrigger, ModesOutsideTheListsLeaveEverythingWritable) {
  for (int32_t mode : {3, 4}) {
    ASSERT_EQ(storeUnchecked(FG_LINETRIGGERMODE, mode), 0);
    for (int id : {FG_LINETRIGGERINSRC, FG_DEADTIME_OFFSET, FG_LINEPERIODE})
      EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, id), 7) << "mode " << mode << " id " << id;
  }
  ASSERT_EQ(storeUnchecked(FG_IMGTRIGGERMODE, 1), 0);
  EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, FG_IMGTRIGGERINSRC), 7);

  // Mode 3 is programmed as grabber controlled; others and image mode 1 write nothing.
  ASSERT_EQ(storeUnchecked(FG_LINETRIGGERMODE, 3), 0);
  traceOn();
  // writeParameter takes the port as its first argument, so port 0 here and literal AA names in
  // the expected trace.
  EXPECT_EQ(section()->writeParameter(0, FG_LINETRIGGERMODE), 0);
  EXPECT_EQ(trace(), (Writes{{"AATrgLine_ExSyncHigh", 12499}, {"AATrgLine_ExSyncLow", 1187},
                             {"AATrgLine_ExSyncOn", 0}, {"AATrgLine_ExSyncMode", 0},
                             {"AATrgLine_ExSyncOn", 1}}));
  ASSERT_EQ(storeUnchecked(FG_LINETRIGGERMODE, 4), 0);
  traceOn();
  // With mode 4 stored, the mode write returns -1. The period write returns 0, and so does the
  // image mode write with 1 stored. None of the three records a write.
  EXPECT_EQ(section()->writeParameter(0, FG_LINETRIGGERMODE), -1);
  EXPECT_EQ(section()->writeParameter(0, FG_LINEPERIODE), 0);
  EXPECT_EQ(section()->writeParameter(0, FG_IMGTRIGGERMODE), 0);
  EXPECT_TRUE(trace().empty());
}

TEST_F(LineTrigger, WriteOfUnknownIdsAndOtherPorts) {
  // writeParameter returns -1 for FG_DEADTIME and FG_WIDTH on port 0 and for port 2.
  // writeAllParameters on port 2 reports the port error -61 instead.
  EXPECT_EQ(section()->writeParameter(0, FG_DEADTIME), -1);
  EXPECT_EQ(section()->writeParameter(0, FG_WIDTH), -1);
  EXPECT_EQ(section()->writeParameter(2, FG_LINEPERIODE), -1);
  EXPECT_EQ(section()->writeAllParameters(2), -61);
  traceOn();
  // Rewriting every port B parameter reaches AB registers only.
  EXPECT_EQ(section()->writeAllParameters(1), 0);
  EXPECT_EQ(portReg("TrgLine_ExSyncHigh", 1), 12499u);
  EXPECT_TRUE(writesTo("AATrgLine_ExSyncHigh").empty()) << "port A untouched";
}

// A mode change first writes the timing registers: Low then High in the async modes, High then Low
// in the grabber-controlled ones. It then clears ExSyncOn, writes the mode code and writes
// ExSyncOn back as FG_EXSYNCON holds it. The last case turns FG_EXSYNCON off beforehand, so its
// final write is 0. In the async modes High is 1188, the 19 µs exposure without the minus one.
TEST_F(LineTrigger, LineTriggerModeSwitchesExSyncOffWhileTheModeChanges) {
  struct Case {
    int mode;
    bool exsyncOn;
    Writes expected;
  } cases[] = {
      {ASYNC_TRIGGER, true,
       {{"TrgLine_ExSyncLow", 1187}, {"TrgLine_ExSyncHigh", 1188}, {"TrgLine_ExSyncOn", 0},
        {"TrgLine_ExSyncMode", 1}, {"TrgLine_ExSyncOn", 1}}},
      {ASYNC_GATED, true,
       {{"TrgLine_ExSyncLow", 1187}, {"TrgLine_ExSyncHigh", 1188}, {"TrgLine_ExSyncOn", 0},
        {"TrgLine_ExSyncMode", 3}, {"TrgLine_ExSyncOn", 1}}},
      {GRABBER_CONTROLLED_GATED, true,
       {{"TrgLine_ExSyncHigh", 12499}, {"TrgLine_ExSyncLow", 1187}, {"TrgLine_ExSyncOn", 0},
        {"TrgLine_ExSyncMode", 2}, {"TrgLine_ExSyncOn", 1}}},
      {GRABBER_CONTROLLED, false,
       {{"TrgLine_ExSyncHigh", 12499}, {"TrgLine_ExSyncLow", 1187}, {"TrgLine_ExSyncOn", 0},
        {"TrgLine_ExSyncMode", 0}, {"TrgLine_ExSyncOn", 0}}},
  };
  for (unsigned port : {0u, 1u})
    for (const Case& c : cases) {
      ASSERT_EQ(set(FG_EXSYNCON, c.exsyncOn ? FG_ON : FG_OFF, port), 0);
      traceOn();
      ASSERT_EQ(set(FG_LINETRIGGERMODE, c.mode, port), 0);
      Writes expected;
      // Turns each suffix into the register name of the port under test.
      for (const auto& [suffix, value] : c.expected) expected.emplace_back(name(suffix.c_str(), port), value);
      EXPECT_EQ(trace(), expected) << "mode " << c.mode << " port " << port;
    }
}

// The image trigger enable is cleared around the GateMode write and, with FG_IMGTRIGGERON at its
// default 1, written back as 1.
TEST_F(LineTrigger, ImageTriggerModeDisablesTheGateWhileTheModeChanges) {
  struct Case {
    int mode;
    uint64_t gateMode;
  } cases[] = {{ASYNC_TRIGGER, 1}, {ASYNC_GATED, 3}, {ASYNC_GATED_MULTIFRAME, 2}, {FREE_RUN, 0}};
  for (unsigned port : {0u, 1u})
    for (const Case& c : cases) {
      traceOn();
      ASSERT_EQ(set(FG_IMGTRIGGERMODE, c.mode, port), 0);
      EXPECT_EQ(trace(), (Writes{{name("TrgLine_ImgTrgEnable", port), 0},
                                 {name("GateMode", port), c.gateMode},
                                 {name("TrgLine_ImgTrgEnable", port), 1}}))
          << "mode " << c.mode;
    }
}

// Source -1 writes only Trg_ImgSwEnable (1), so the input select keeps its last value 3 while the
// parameter reads -1. A numbered source writes the enable 0 first, then the select. 8 is refused
// with -6000.
TEST_F(LineTrigger, SoftwareSourceWritesOnlyTheSoftwareEnable) {
  ASSERT_EQ(set(FG_IMGTRIGGERMODE, ASYNC_TRIGGER), 0);
  traceOn();
  ASSERT_EQ(set(FG_IMGTRIGGERINSRC, 3), 0);
  EXPECT_EQ(trace(), (Writes{{"AATrg_ImgSwEnable", 0}, {"AATrg_ImgInSelect", 3}}));
  traceOn();
  ASSERT_EQ(set(FG_IMGTRIGGERINSRC, -1), 0);
  EXPECT_EQ(trace(), (Writes{{"AATrg_ImgSwEnable", 1}}));
  EXPECT_EQ(reg("AATrg_ImgInSelect"), 3u);
  EXPECT_EQ(get(FG_IMGTRIGGERINSRC), -1);
  EXPECT_EQ(set(FG_IMGTRIGGERINSRC, 8), -6000);
}

// Each pair shares one register. Setting either side changes the twin's reading and the register
// to the same value, and setting 1 then 0 checks both directions.
TEST_F(LineTrigger, PolarityAndInvertShareOneValue) {
  struct Case {
    int id, twin;
    const char* reg;
  } cases[] = {{FG_EXSYNCPOLARITY, FG_EXSYNCINVERT, "Trg_ExSyncHighActive"},
               {FG_EXSYNCINVERT, FG_EXSYNCPOLARITY, "Trg_ExSyncHighActive"},
               {FG_FLASH_POLARITY, FG_STROBEPULSEINVERT, "Trg_FlashHighActive"},
               {FG_STROBEPULSEINVERT, FG_FLASH_POLARITY, "Trg_FlashHighActive"}};
  for (unsigned port : {0u, 1u})
    for (const Case& c : cases)
      for (int32_t value : {1, 0}) {
        ASSERT_EQ(set(c.id, value, port), 0);
        EXPECT_EQ(get(c.twin, port), value) << c.id;
        EXPECT_EQ(portReg(c.reg, port), static_cast<uint64_t>(value)) << c.id;
      }
}

TEST_F(LineTrigger, SingleRegisterParameters) {
  // Modes that make every input parameter writable.
  for (unsigned port : {0u, 1u}) {
    ASSERT_EQ(set(FG_LINETRIGGERMODE, ASYNC_TRIGGER, port), 0);
    ASSERT_EQ(set(FG_IMGTRIGGERMODE, ASYNC_TRIGGER, port), 0);
  }
  struct Case {
    int id;
    int32_t value;
    const char* reg;
  } cases[] = {{FG_LINETRIGGERINSRC, 5, "Trg_TraceAInSelect"},
               {FG_LINETRIGGERINPOLARITY, 1, "Trg_TraceInLowActive"},
               {FG_LINE_DOWNSCALE, 7, "TrgLine_LineTrgDownscale"},
               {FG_LINE_DOWNSCALEINIT, 3, "TrgLine_LineTrgDownscaleInit"},
               {FG_SHAFTENCODERINSRC, 6, "Trg_TraceBInSelect"},
               {FG_SHAFTENCODERON, 1, "Trg_EncoderEnable"},
               {FG_SHAFTENCODERLEADING, 1, "Trg_EncoderDir"},
               {FG_IMGTRIGGERINPOLARITY, 1, "Trg_ImgInLowActive"},
               {FG_IMGTRIGGERGATEDELAY, 1000, "TrgLine_ImgTrgDelay"},
               {FG_STROBEPULSEDELAY, 17, "TrgLine_FlashDelay"},
               {FG_FLASHON, 0, "TrgLine_FlashEnable"},
               {FG_EXSYNCON, 0, "TrgLine_ExSyncOn"},
               {FG_IMGTRIGGERON, 0, "TrgLine_ImgTrgEnable"},
               {FG_SETSOFTWARETRIGGER, 1, "Trg_ImgSwSet"}};
  // Each of these parameters owns one register and stores its value unchanged: one traced write of
  // exactly the value set, and the same value read back.
  for (unsigned port : {0u, 1u})
    for (const Case& c : cases) {
      traceOn();
      ASSERT_EQ(set(c.id, c.value, port), 0) << c.id;
      EXPECT_EQ(trace(), (Writes{{name(c.reg, port), static_cast<uint64_t>(c.value)}})) << c.id;
      EXPECT_EQ(get(c.id, port), c.value) << c.id;
    }
}

// One send writes Trg_ImgSwSet 1 then 0 within the same call. Only 1 is accepted, and a get puts
// -2070 into result; its return value is not checked here.
TEST_F(LineTrigger, SoftwareTriggerPulseWritesOneThenZero) {
  for (unsigned port : {0u, 1u}) {
    traceOn();
    EXPECT_EQ(set(FG_SENDSOFTWARETRIGGER, 1, port), 0);
    EXPECT_EQ(trace(), (Writes{{name("Trg_ImgSwSet", port), 1}, {name("Trg_ImgSwSet", port), 0}}));
  }
  EXPECT_EQ(set(FG_SENDSOFTWARETRIGGER, 0), -6000);
  int result = 0;
  get(FG_SENDSOFTWARETRIGGER, 0, &result);
  EXPECT_EQ(result, -2070);
}

// The injected fault makes the ExSyncLow write fail. The set returns -1, yet the parameter reads
// 10 µs and the register keeps 1187 from 19 µs.
TEST_F(LineTrigger, AFailedWriteIsReportedAndTheValueStaysCached) {
  ASSERT_EQ(ZefoSimInjectFault(board, "write:AATrgLine_ExSyncLow", -42), 0);
  EXPECT_EQ(setDouble(FG_LINEEXPOSURE, 10.0), -1);
  EXPECT_DOUBLE_EQ(getDouble(FG_LINEEXPOSURE), 10.0);
  EXPECT_EQ(reg("AATrgLine_ExSyncLow"), 1187u);
  // The mode switch still turns ExSync back on; the failure is counted.
  EXPECT_EQ(set(FG_LINETRIGGERMODE, ASYNC_TRIGGER), 0);
  ASSERT_EQ(ZefoSimInjectFault(board, "write:AATrgLine_ExSyncOn", -42), 0);
  // With ExSyncOn faulted, both ExSyncOn writes of the switch fail and the result is -2. The
  // two-write software pulse below gives -2 the same way.
  EXPECT_EQ(set(FG_LINETRIGGERMODE, GRABBER_CONTROLLED), -2);
  ASSERT_EQ(ZefoSimInjectFault(board, "write:AATrgLine_ExSyncLow", 0), 0);
  ASSERT_EQ(ZefoSimInjectFault(board, "write:AATrgLine_ExSyncOn", 0), 0);
  ASSERT_EQ(ZefoSimInjectFault(board, "write:AATrg_ImgSwSet", -42), 0);
  EXPECT_EQ(set(FG_SENDSOFTWARETRIGGER, 1), -2);
  ASSERT_EQ(ZefoSimInjectFault(board, "write:AATrg_ImgSwSet", 0), 0);
}

// The value read is the port error, and the read is refused with it as a set is.
TEST_F(LineTrigger, OtherPortsReadThePortErrorAndAreRefused) {
  for (unsigned port : {2u, 7u}) {
    for (int id : {FG_LINETRIGGERMODE, FG_IMGTRIGGERON, FG_STROBEPULSEDELAY}) {
      int result = 0;
      EXPECT_EQ(get(id, port, &result), -61) << id;
      EXPECT_EQ(result, -61) << id;
    }
    // Double reads fail the same way, and the output becomes -61.0.
    for (int id : {FG_LINEEXPOSURE, FG_DEADTIME}) {
      double v = 0;
      EXPECT_EQ(x().Fg_getParameterWithType(fg, id, &v, port, FG_PARAM_TYPE_DOUBLE), -61) << id;
      EXPECT_DOUBLE_EQ(v, -61.0) << id;
    }
    EXPECT_EQ(set(FG_IMGTRIGGERON, 1, port), -61);
    EXPECT_EQ(set(FG_SENDSOFTWARETRIGGER, 1, port), -61);
  }
}

}  // namespace
