/*
 * Tests the camera-control signal section. It covers the four-line FG_CCSEL array and its
 * single-line views FG_CCSEL0 to FG_CCSEL3, packed as one 4-bit field per line into each port's CC
 * config register. It also covers the digital output shared by both ports and the digital input
 * read from the board. The fixture sets and reads the whole array through the typed host calls. It
 * also reaches the parameter records and their owning section directly, so tests can call
 * writeParameter, writeAllParameters and setLinkedPorts without the registry.
 */
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/std_master.h"
#include "applet_fixture.h"
#include "parameters/parameter_registry.h"
#include "parameters/rs_master.h"

namespace {

using Codes = std::array<int32_t, 4>;
using Writes = std::vector<std::pair<std::string, uint64_t>>;

class CCSignal : public AppletTest {
 protected:
  int setCodes(const Codes& codes, unsigned port = 0) {
    return x().Fg_setParameterWithType(fg, FG_CCSEL, codes.data(), port, FG_PARAM_TYPE_AUTO);
  }
  Codes getCodes(unsigned port = 0) {
    // Starts at -1, so a get that fills nothing shows up as a mismatch.
    Codes codes{-1, -1, -1, -1};
    EXPECT_EQ(x().Fg_getParameterWithType(fg, FG_CCSEL, codes.data(), port, FG_PARAM_TYPE_AUTO), 0);
    return codes;
  }
  static const char* ccReg(unsigned port) { return port == 0 ? "AATrg_CCConfig" : "ABTrg_CCConfig"; }

  // The section and records are reached through inline and virtual calls only, the way the
  // configuration loader stores values without checks and the master rewrites a port.
  Fg_StdMaster* master() { return static_cast<Fg_StdMaster*>(fg->appletHandle); }
  VekParameter* record(int id) { return master()->getRegistry()->all().at(id).get(); }
  RSMaster* section() { return record(FG_CCSEL)->owner; }
};

TEST_F(CCSignal, ValuesAndRegistersAfterEntry) {
  EXPECT_EQ(reg("AATrg_CCConfig"), 0xCCC0u);
  EXPECT_EQ(reg("ABTrg_CCConfig"), 0xCCC0u);
  EXPECT_EQ(reg("AATrg_DigitalOut"), 3u);
  for (unsigned port : {0u, 1u}) {
    EXPECT_EQ(getCodes(port), (Codes{CC_EXSYNC, CC_VCC, CC_VCC, CC_VCC}));
    EXPECT_EQ(get(FG_CCSEL0, port), CC_EXSYNC);
    EXPECT_EQ(get(FG_CCSEL3, port), CC_VCC);
    EXPECT_EQ(get(FG_DIGIO_OUTPUT, port), 3);
    EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, FG_DIGIO_INPUT, port), 1);
    EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, FG_CCSEL, port), 7);
  }
}

TEST_F(CCSignal, EachCodeHasItsField) {
  struct Case {
    int32_t code;
    uint32_t field;
  } cases[] = {{CC_EXSYNC, 0},      {CC_NOT_EXSYNC, 8},      {CC_HDSYNC, 1}, {CC_NOT_HDSYNC, 9},
               {CC_STROBEPULSE, 2}, {CC_NOT_STROBEPULSE, 10}, {CC_CLK, 3},    {CC_GND, 4},
               {CC_VCC, 12}};
  for (unsigned port : {0u, 1u})
    for (int line = 0; line < 4; ++line)
      for (const Case& c : cases) {
        Codes codes{CC_GND, CC_GND, CC_GND, CC_GND};
        codes[line] = c.code;
        ASSERT_EQ(setCodes(codes, port), 0);
        const uint64_t expected = (0x4444u & ~(0xFu << (4 * line))) | (c.field << (4 * line));
        EXPECT_EQ(reg(ccReg(port)), expected) << "line " << line << " code " << c.code;
      }
}

TEST_F(CCSignal, ArrayIsPackedIntoOneRegister) {
  for (unsigned port : {0u, 1u}) {
    traceOn();
    ASSERT_EQ(setCodes({CC_NOT_EXSYNC, CC_STROBEPULSE, CC_GND, CC_VCC}, port), 0);
    // One write carries all four lines, lowest nibble first: CC_NOT_EXSYNC 8, CC_STROBEPULSE 2,
    // CC_GND 4 and CC_VCC 12 give 0xC428.
    EXPECT_EQ(trace(), (Writes{{ccReg(port), 0xC428}}));
    EXPECT_EQ(getCodes(port), (Codes{CC_NOT_EXSYNC, CC_STROBEPULSE, CC_GND, CC_VCC}));
    EXPECT_EQ(get(FG_CCSEL0, port), CC_NOT_EXSYNC);
  }
}

// The array is a structure of the parameter's own: whatever type code the host passes, the
// section's check judges it. Only the other kinds keep their type checks.
TEST_F(CCSignal, ArrayReachesTheSectionsCheckWhateverTheTypeCode) {
  // For every type code, a valid array must be written and read back whole, and an array holding
  // code 9 must fail with -6000 and leave the stored codes alone.
  for (int type : {FG_PARAM_TYPE_AUTO, FG_PARAM_TYPE_INT32_T, FG_PARAM_TYPE_UINT32_T}) {
    ASSERT_EQ(setCodes({CC_EXSYNC, CC_VCC, CC_VCC, CC_VCC}), 0);
    traceOn();
    const Codes good{CC_NOT_EXSYNC, CC_STROBEPULSE, CC_GND, CC_VCC};
    EXPECT_EQ(x().Fg_setParameterWithType(fg, FG_CCSEL, good.data(), 0, type), 0) << type;
    EXPECT_EQ(trace(), (Writes{{"AATrg_CCConfig", 0xC428}})) << type;
    Codes read{-1, -1, -1, -1};
    EXPECT_EQ(x().Fg_getParameterWithType(fg, FG_CCSEL, read.data(), 0, type), 0) << type;
    EXPECT_EQ(read, good) << type;

    const Codes bad{CC_EXSYNC, 9, CC_GND, CC_GND};
    EXPECT_EQ(x().Fg_setParameterWithType(fg, FG_CCSEL, bad.data(), 0, type), -6000) << type;
    EXPECT_EQ(getCodes(), good) << type;
    ZefoSimTrace(board, 0);
  }
  const double width = 512.0;
  // A scalar parameter still checks its type: FG_WIDTH given as a double is refused with -2070 and
  // keeps 1024.
  EXPECT_EQ(x().Fg_setParameterWithType(fg, FG_WIDTH, &width, 0, FG_PARAM_TYPE_DOUBLE), -2070);
  EXPECT_EQ(get(FG_WIDTH), 1024);
}

TEST_F(CCSignal, OneLineChangesOnlyItsField) {
  traceOn();
  ASSERT_EQ(set(FG_CCSEL1, CC_HDSYNC), 0);
  EXPECT_EQ(trace(), (Writes{{"AATrg_CCConfig", 0xCC10}}));
  EXPECT_EQ(getCodes(), (Codes{CC_EXSYNC, CC_HDSYNC, CC_VCC, CC_VCC}));
  EXPECT_EQ(reg("ABTrg_CCConfig"), 0xCCC0u) << "port B untouched";
}

TEST_F(CCSignal, CodesOutsideTheListAreRefused) {
  struct Case {
    Codes codes;
  } arrays[] = {{{CC_EXSYNC, 9, CC_VCC, CC_VCC}},
                {{-1, CC_VCC, CC_VCC, CC_VCC}},
                {{CC_EXSYNC, CC_VCC, CC_VCC, 1000}}};
  // All the refusals share one trace, which must stay empty. The last set shows that the section
  // still takes valid codes afterwards.
  traceOn();
  for (const Case& c : arrays) EXPECT_EQ(setCodes(c.codes), -6000);
  for (int id : {FG_CCSEL0, FG_CCSEL3}) {
    EXPECT_EQ(set(id, 9), -6000);
    EXPECT_EQ(set(id, -1), -6000);
  }
  EXPECT_TRUE(trace().empty());
  EXPECT_EQ(getCodes(), (Codes{CC_EXSYNC, CC_VCC, CC_VCC, CC_VCC}));
  EXPECT_EQ(setCodes({CC_NOT_STROBEPULSE, CC_EXSYNC, CC_EXSYNC, CC_EXSYNC}), 0);
}

TEST_F(CCSignal, LinkedPortsHoldPortBLinesHigh) {
  ASSERT_EQ(set(FG_CCSEL1, CC_STROBEPULSE, 1), 0);
  // Port B was at 0xCC20 before linking. While linked, every write to port B gives 0xCCCC, putting
  // each line at field 12, whether it goes through the array, a single line or writeAllParameters.
  master()->setLinkedPorts(true);
  for (int id : {FG_CCSEL, FG_CCSEL0, FG_CCSEL3}) {
    ASSERT_EQ(ZefoSimTrace(board, 1), 0);
    EXPECT_EQ(section()->writeParameter(1, id), 0);
    EXPECT_EQ(trace(), (Writes{{"ABTrg_CCConfig", 0xCCCC}})) << id;
  }
  EXPECT_EQ(section()->writeAllParameters(1), 0);
  EXPECT_EQ(reg("ABTrg_CCConfig"), 0xCCCCu);
  // CC_CLK is field 3, so port A's register becomes 0xCCC3.
  ASSERT_EQ(set(FG_CCSEL0, CC_CLK, 0), 0);
  EXPECT_EQ(reg("AATrg_CCConfig"), 0xCCC3u) << "port A keeps its own lines";
  master()->setLinkedPorts(false);
  EXPECT_EQ(section()->writeParameter(1, FG_CCSEL), 0);
  EXPECT_EQ(reg("ABTrg_CCConfig"), 0xCC20u) << "port B's selection was kept";
}

TEST_F(CCSignal, UncheckedCodesOutsideTheListHoldTheLineHigh) {
  for (int32_t code : {9, 100, -3}) {
    ASSERT_EQ(record(FG_CCSEL0)->set(0, &code), 0);
    EXPECT_EQ(section()->writeParameter(0, FG_CCSEL0), 0);
    EXPECT_EQ(reg("AATrg_CCConfig"), 0xCCCCu) << code;
  }
}

TEST_F(CCSignal, DigitalOutputIsSharedByBothPorts) {
  for (unsigned port : {0u, 1u})
    for (int32_t value : {0, 2, 1}) {
      traceOn();
      ASSERT_EQ(set(FG_DIGIO_OUTPUT, value, port), 0);
      // Both ports write the same register, AATrg_DigitalOut, with the value unchanged. The values
      // 4 and -1 are refused with -6000.
      EXPECT_EQ(trace(), (Writes{{"AATrg_DigitalOut", static_cast<uint64_t>(value)}}));
    }
  EXPECT_EQ(set(FG_DIGIO_OUTPUT, 4), -6000);
  EXPECT_EQ(set(FG_DIGIO_OUTPUT, -1), -6000);
}

TEST_F(CCSignal, DigitalInputIsReadFromTheBoardEachTime) {
  for (uint32_t bits : {0xA5u, 0x00u, 0xFFu}) {
    ASSERT_EQ(ZefoSimSetDigitalInputs(board, bits), 0);
    // Each get reads the board, so a change of the inputs shows on both ports at once.
    for (unsigned port : {0u, 1u}) EXPECT_EQ(get(FG_DIGIO_INPUT, port), static_cast<int32_t>(bits));
  }
  // FG_DIGIO_INPUT has access 1, and setting it gives -8010.
  EXPECT_EQ(set(FG_DIGIO_INPUT, 1), -8010);
  ASSERT_EQ(ZefoSimInjectFault(board, "read:AATrg_DigitalIn", -5), 0);
  EXPECT_EQ(get(FG_DIGIO_INPUT), -1) << "a failed read reads as -1";
  ASSERT_EQ(ZefoSimInjectFault(board, "read:AATrg_DigitalIn", 0), 0);
}

TEST_F(CCSignal, AFailedWriteIsReturned) {
  ASSERT_EQ(ZefoSimInjectFault(board, "write:AATrg_CCConfig", -42), 0);
  // The write fails, yet the get returns the stored CC_CLK, while the register keeps its entry
  // value 0xCCC0.
  EXPECT_LT(set(FG_CCSEL2, CC_CLK), 0);
  EXPECT_EQ(get(FG_CCSEL2), CC_CLK);
  EXPECT_EQ(reg("AATrg_CCConfig"), 0xCCC0u);
  ASSERT_EQ(ZefoSimInjectFault(board, "write:AATrg_CCConfig", 0), 0);
}

TEST_F(CCSignal, OtherPortsAreRefused) {
  int result = 0;
  get(FG_CCSEL0, 2, &result);
  EXPECT_EQ(result, -61);
  get(FG_DIGIO_INPUT, 5, &result);
  EXPECT_EQ(result, -61);
  EXPECT_EQ(set(FG_CCSEL0, CC_GND, 2), -61);
}

}  // namespace
