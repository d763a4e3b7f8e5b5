/*
 * Checks the line shading block: per-port mode, enables, widths and file names, and the download
 * of per-pixel offsets and gains through the Coef registers. Each test allocates and fills a
 * ShadingMaster, downloads it with writeLine, decodes the trace with lastDownload and frees the
 * manager at the end. The mode decides which enables may be written, and the largest gain chooses
 * the gain shift. The readout mode reorders pixels in clocks of four and decides whether the image
 * width or a manual value sets the shading width.
 */
#include <string>
#include <vector>

#include "shading_fixture.h"

namespace {

using Words = std::vector<uint64_t>;

class LineShading : public ShadingTest {
 protected:
  void SetUp() override {
    ShadingTest::SetUp();
    // Width 16 on both ports gives the auto shading width of 16 that the tests expect.
    for (unsigned port : {0u, 1u}) ASSERT_EQ(set(FG_WIDTH, 16, port), 0);
  }
  // A manager of `width` pixels, gain g and offset o everywhere.
  ShadingMaster* filled(int width, float o, float g, unsigned port = 0) {
    ShadingMaster* m = alloc(port);
    for (int px = 0; px < width; ++px) {
      // EXPECT, not ASSERT, because a fatal assertion cannot return from a function that returns a
      // pointer.
      EXPECT_EQ(sub(m, px, o), 0);
      EXPECT_EQ(mult(m, px, g), 0);
    }
    return m;
  }
};

TEST_F(LineShading, ParametersAfterEntry) {
  struct Case {
    int id;
    int32_t value, access;
  } cases[] = {{FG_LINESHADING_SUB_ENABLE, 0, 1}, {FG_LINESHADING_MULT_ENABLE, 0, 1},
               {FG_LINESHADING_MODE, 0, 3},       {FG_SHADING_WIDTH, 16, 1},
               {FG_AUTO_SHADING_WIDTH, 1, 1}};
  for (unsigned port : {0u, 1u})
    for (const Case& c : cases) {
      EXPECT_EQ(get(c.id, port), c.value) << c.id;
      EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, c.id, port), c.access) << c.id;
    }
  EXPECT_EQ(query(FG_PARAMETER_QUERY_MAX, FG_SHADING_WIDTH), 16384);
  for (const char* name : {"AAShadingSubEnable", "AAShadingMultEnable", "ABShadingSubEnable"})
    EXPECT_EQ(reg(name), 0u) << name;
  int result = 0;
  get(FG_CLEAR_SHADINGDATA, 0, &result);
  // The clear action has no value to read, and port 2 does not exist.
  EXPECT_EQ(result, ERR_INVALID_PARAMETER);
  get(FG_SHADING_WIDTH, 2, &result);
  EXPECT_EQ(result, ERR_INVALID_PORT);
}

// The design has no RAM controller registers: the layout writes reach nothing visible.
TEST_F(LineShading, ModeSetsTheEnablesAndTheirAccess) {
  struct Case {
    int32_t mode;
    int32_t subAccess, multAccess;
  } cases[] = {{SHADING_SUB_MULT, 7, 7}, {SHADING_SUB, 7, 1}, {SHADING_MULT, 1, 7}, {SHADING_OFF, 1, 1}};
  for (unsigned port : {0u, 1u})
    for (const Case& c : cases) {
      const std::string p = port == 0 ? "AA" : "AB";
      traceOn();
      ASSERT_EQ(set(FG_LINESHADING_MODE, c.mode, port), 0);
      // The enables are rewritten with the mode; an enable the mode lacks is off.
      const int32_t subOn = get(FG_LINESHADING_SUB_ENABLE, port);
      // The sub enable is rewritten with whatever it held. This test only ever turns sub on, so
      // the mult enable is written 0 for every mode.
      EXPECT_EQ(writesTo((p + "ShadingSubEnable").c_str()), Words{static_cast<uint64_t>(subOn)});
      EXPECT_EQ(writesTo((p + "ShadingMultEnable").c_str()), Words{0});
      if (c.subAccess == 1) {
        EXPECT_EQ(subOn, 0);
      }
      EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, FG_LINESHADING_SUB_ENABLE, port), c.subAccess);
      EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, FG_LINESHADING_MULT_ENABLE, port), c.multAccess);
      // Only access 7 lets the enable be set; otherwise it is refused as read-only and the
      // register stays 0.
      EXPECT_EQ(set(FG_LINESHADING_SUB_ENABLE, 1, port), c.subAccess == 7 ? 0 : ERR_READ_ONLY);
      EXPECT_EQ(reg((p + "ShadingSubEnable").c_str()), c.subAccess == 7 ? 1u : 0u);
    }
}

TEST_F(LineShading, NarrowerModesSwitchOffTheirCorrections) {
  ASSERT_EQ(set(FG_LINESHADING_MODE, SHADING_SUB_MULT), 0);
  ASSERT_EQ(set(FG_LINESHADING_SUB_ENABLE, FG_ON), 0);
  ASSERT_EQ(set(FG_LINESHADING_MULT_ENABLE, FG_ON), 0);
  ASSERT_EQ(set(FG_LINESHADING_MODE, SHADING_SUB), 0);
  EXPECT_EQ(get(FG_LINESHADING_SUB_ENABLE), 1);
  // SHADING_SUB keeps sub on but drops mult, and SHADING_OFF drops sub too, both in the parameter
  // and in the register.
  EXPECT_EQ(get(FG_LINESHADING_MULT_ENABLE), 0);
  EXPECT_EQ(reg("AAShadingSubEnable"), 1u);
  EXPECT_EQ(reg("AAShadingMultEnable"), 0u);
  ASSERT_EQ(set(FG_LINESHADING_MODE, SHADING_OFF), 0);
  EXPECT_EQ(get(FG_LINESHADING_SUB_ENABLE), 0);
  EXPECT_EQ(reg("AAShadingSubEnable"), 0u);
}

TEST_F(LineShading, ShiftFollowsTheLargestGain) {
  struct Case {
    float largest;
    int result;
    uint64_t shift, unitGain, largestWord;
  } cases[] = {{1.5f, 0, 0, 32768, 49152}, {3.0f, 0, 1, 16384, 49152},
               {7.0f, 0, 2, 8192, 57344},  {9.0f, -1, 0, 0, 0}};
  // Gain words are gain * 32768 shifted right by the shift: 1.5 gives 49152 at shift 0, 3.0 gives
  // 3 * 16384 = 49152 at shift 1, and 7.0 gives 7 * 8192 = 57344 at shift 2. 9.0 is refused.
  for (const Case& c : cases) {
    ShadingMaster* m = filled(8, 0.0f, 1.0f);
    ASSERT_EQ(mult(m, 5, c.largest), 0);
    traceOn();
    EXPECT_EQ(writeLine(m), c.result) << c.largest;
    const Download d = lastDownload();
    // A refused download must leave the trace empty, so no partial coefficients reach the port.
    if (c.result != 0) {
      EXPECT_TRUE(trace().empty()) << "a refused download writes nothing";
    } else {
      ASSERT_TRUE(d.seen);
      EXPECT_EQ(d.shift, c.shift);
      EXPECT_EQ(d.gains, (Words{c.unitGain, c.unitGain, c.unitGain, c.unitGain, c.unitGain,
                                c.largestWord, c.unitGain, c.unitGain}));
    }
    freeManager(m);
  }
}

TEST_F(LineShading, OffsetsAreFractionsOfFullScale) {
  ShadingMaster* m = filled(4, 0.0f, 1.0f);
  const float values[] = {0.05f, 0.5f, 1.0f, -0.25f};  // a negative offset is held at 0
  for (int px = 0; px < 4; ++px) ASSERT_EQ(sub(m, px, values[px]), 0);
  traceOn();
  ASSERT_EQ(writeLine(m), 0);
  // Offsets are the fraction times 65535, rounded: 0.05 gives 3276.75, so 3277, and 0.5 gives
  // 32768.
  EXPECT_EQ(lastDownload().offsets, (Words{3277, 32768, 65535, 0}));
  freeManager(m);
}

TEST_F(LineShading, RegisterProtocolOrder) {
  // X offset 8 is two clocks of four pixels. AAAreaXPos is zeroed for the download and set back to
  // 2 at the end, while FG_XOFFSET itself stays 8.
  ASSERT_EQ(set(FG_XOFFSET, 8), 0);
  ShadingMaster* m = filled(4, 0.5f, 1.0f);
  traceOn();
  ASSERT_EQ(writeLine(m), 0);
  std::vector<std::pair<std::string, uint64_t>> expected = {
      {"AACoefMultShift", 0}, {"AACoefReset", 1}, {"AACoefReset", 0}, {"AAAreaXPos", 0},
      {"AACoefOffset", 1}};
  // Each of the 1024 lines carries four data words, one per pixel, then the end-of-line strobe
  // pattern 0, 0, 1, 1, 0, 0.
  auto memory = [&](uint64_t word) {
    for (int line = 0; line < 1024; ++line) {
      for (int px = 0; px < 4; ++px) expected.emplace_back("AACoefData", word);
      for (uint64_t strobe : {0, 0, 1, 1, 0, 0}) expected.emplace_back("AACoefEol", strobe);
    }
  };
  // Offset 0.5 and gain 1.0 both become 32768, so both memories carry the same word.
  memory(32768);
  expected.insert(expected.end(), {{"AACoefReset", 1}, {"AACoefReset", 0}, {"AACoefOffset", 2}});
  memory(32768);
  expected.insert(expected.end(), {{"AACoefOffset", 0}, {"AAAreaXPos", 2}, {"AACoefReset", 1},
                                   {"AACoefReset", 0}});
  std::vector<std::pair<std::string, uint64_t>> seen;
  // Only the coefficient registers and AAAreaXPos are compared; other writes in the trace are
  // ignored.
  for (auto& e : trace())
    if (e.first.rfind("AACoef", 0) == 0 || e.first == "AAAreaXPos") seen.push_back(e);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(get(FG_XOFFSET), 8);
  EXPECT_TRUE(writesTo("ABCoefData").empty()) << "port B untouched";
  freeManager(m);
}

TEST_F(LineShading, PortBDownloadsToItsOwnRegisters) {
  ShadingMaster* m = filled(8, 0.0f, 1.5f, 1);
  traceOn();
  ASSERT_EQ(writeLine(m), 0);
  const Download d = lastDownload(1);
  // Gain 1.5 is 49152 for all eight pixels, with 1024 identical lines in each memory, and nothing
  // reaches port A.
  EXPECT_EQ(d.gains, Words(8, 49152));
  EXPECT_EQ(d.offsetLines, 1024);
  EXPECT_EQ(d.gainLines, 1024);
  EXPECT_TRUE(d.linesAlike);
  EXPECT_TRUE(writesTo("AACoefData").empty());
  freeManager(m);
}

TEST_F(LineShading, FailingWriteIsReportedAndTheProtocolStillEnds) {
  ASSERT_EQ(set(FG_XOFFSET, 4), 0);
  ShadingMaster* m = filled(4, 0.0f, 1.0f);
  ASSERT_EQ(ZefoSimInjectFault(board, "write:AACoefData", -42), 0);
  // The data-write fault is reported, yet the closing steps still run: AACoefOffset goes back to 0
  // and AAAreaXPos is restored to 4 / 4 = 1.
  EXPECT_EQ(writeLine(m), -42);
  EXPECT_EQ(reg("AACoefOffset"), 0u);
  EXPECT_EQ(reg("AAAreaXPos"), 1u);
  freeManager(m);
}

TEST_F(LineShading, UnfilledAndPaddingPositionsAreNeutral) {
  // Used width 10 with 4 pixels per clock: two whole clocks are reordered, pixels 8 and 9 are
  // not, and positions 10 and 11 pad the last clock. Pixel 9's large gain does not set the shift.
  ShadingMaster* m = filled(10, 0.25f, 1.5f);
  ASSERT_EQ(mult(m, 9, 5.0f), 0);
  traceOn();
  ASSERT_EQ(writeLine(m), 0);
  const Download d = lastDownload();
  // 0.25 * 65535 rounds to 16384 and 1.5 * 32768 is 49152; positions 8 to 11 get the neutral gain
  // 32768 and offset 0.
  EXPECT_EQ(d.shift, 0u);
  EXPECT_EQ(d.gains, (Words{49152, 49152, 49152, 49152, 49152, 49152, 49152, 49152, 32768, 32768,
                            32768, 32768}));
  EXPECT_EQ(d.offsets, (Words{16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 0, 0, 0, 0}));
  freeManager(m);
}

TEST_F(LineShading, ReadoutModesReorderTheLine) {
  // Pixel x carries gain 1 + x/64, so each word names its pixel: word = 32768 + 512 x.
  struct Case {
    int32_t readout;
    std::vector<int> order;
  } cases[] = {
      {SMODE_TAB2_0, {0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15}},
      {SMODE_TAB2_2, {0, 1, 2, 3, 12, 13, 14, 15, 4, 5, 6, 7, 8, 9, 10, 11}},
      {SMODE_TAB2_1, {4, 5, 6, 7, 12, 13, 14, 15, 0, 1, 2, 3, 8, 9, 10, 11}},
      {SMODE_REVERSE, {12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3}},
  };
  // Pixels move in clocks of four: SMODE_TAB2_0, for example, sends clocks 0, 2, 1, 3.
  for (const Case& c : cases) {
    ASSERT_EQ(set(FG_SENSORREADOUT, c.readout), 0);
    ShadingMaster* m = alloc();
    for (int px = 0; px < 16; ++px) ASSERT_EQ(mult(m, px, 1.0f + px / 64.0f), 0);
    traceOn();
    ASSERT_EQ(writeLine(m), 0) << c.readout;
    Words expected;
    for (int px : c.order) expected.push_back(32768 + 512 * px);
    EXPECT_EQ(lastDownload().gains, expected) << c.readout;
    freeManager(m);
  }
}

TEST_F(LineShading, ReadoutGivesTheWidthParametersTheirAccess) {
  ASSERT_EQ(set(FG_SENSORREADOUT, SMODE_TAB2_0), 0);
  // Port A's readout mode gives the auto width access 3 and the shading width access 1. Turning
  // auto off gives the shading width access 3, and SMODE_UNCHANGED sets both back to 1.
  EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, FG_AUTO_SHADING_WIDTH), 3);
  EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, FG_SHADING_WIDTH), 1);
  EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, FG_AUTO_SHADING_WIDTH, 1), 1) << "port B keeps mode 0";
  ASSERT_EQ(set(FG_AUTO_SHADING_WIDTH, FG_OFF), 0);
  EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, FG_SHADING_WIDTH), 3);
  ASSERT_EQ(set(FG_SENSORREADOUT, SMODE_UNCHANGED), 0);
  EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, FG_SHADING_WIDTH), 1);
  EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, FG_AUTO_SHADING_WIDTH), 1);
}

TEST_F(LineShading, WidthOfTheDownloadWithAReadoutMode) {
  ASSERT_EQ(set(FG_SENSORREADOUT, SMODE_TAB2_0), 0);
  ShadingMaster* m = filled(4, 0.0f, 1.5f);  // used width 4; the shading width rules
  traceOn();
  ASSERT_EQ(set(FG_WIDTH, 24), 0);  // auto width: the width change downloads at once
  EXPECT_EQ(get(FG_SHADING_WIDTH), 24);
  // With auto width the download follows the image width of 24 words, although the manager holds
  // only 4 pixels.
  EXPECT_EQ(lastDownload().gains.size(), 24u);

  ASSERT_EQ(set(FG_AUTO_SHADING_WIDTH, FG_OFF), 0);
  traceOn();
  ASSERT_EQ(set(FG_SHADING_WIDTH, 9), 0);
  const Download d = lastDownload();
  ASSERT_TRUE(d.seen);
  EXPECT_EQ(d.gains.size(), 12u) << "9 pixels in whole clocks of 4";
  traceOn();
  ASSERT_EQ(set(FG_WIDTH, 32), 0);
  EXPECT_EQ(lastDownload().gains.size(), 12u) << "the image width no longer counts";

  traceOn();
  // Turning auto back on takes the current image width 32 and downloads again.
  ASSERT_EQ(set(FG_AUTO_SHADING_WIDTH, FG_ON), 0);
  EXPECT_EQ(get(FG_SHADING_WIDTH), 32);
  EXPECT_EQ(lastDownload().gains.size(), 32u);
  freeManager(m);
}

TEST_F(LineShading, ClearDownloadsIdentityAndForgetsTheHostManager) {
  ShadingMaster* m = filled(4, 0.5f, 3.0f);
  traceOn();
  // The clear downloads the identity at once: offsets 0 and gains 32768 at shift 0 over the
  // 16-pixel width.
  ASSERT_EQ(set(FG_CLEAR_SHADINGDATA, 1), 0);
  const Download d = lastDownload();
  EXPECT_EQ(d.shift, 0u);
  EXPECT_EQ(d.offsets, Words(16, 0));
  EXPECT_EQ(d.gains, Words(16, 32768));
  traceOn();
  // writeLine still returns 0 although nothing is written.
  EXPECT_EQ(writeLine(m), 0);
  EXPECT_TRUE(trace().empty()) << "after the clear the port has no current manager";
  // 0 is refused as out of range.
  EXPECT_EQ(set(FG_CLEAR_SHADINGDATA, 0), ERR_OUT_OF_RANGE);
  freeManager(m);
}

TEST_F(LineShading, SettingsOfOnePortLeaveTheOtherAlone) {
  ASSERT_EQ(set(FG_LINESHADING_MODE, SHADING_SUB_MULT, 1), 0);
  ASSERT_EQ(setText(FG_LINESHADING_SUB_FILENAME, "dark.bmp", 1), 0);
  EXPECT_EQ(get(FG_LINESHADING_MODE, 0), 0);
  EXPECT_EQ(get(FG_LINESHADING_MODE, 1), 3);
  char name[512] = "x";
  ASSERT_EQ(x().Fg_getParameterWithType(fg, FG_LINESHADING_SUB_FILENAME, name, 0, FG_PARAM_TYPE_CHAR_PTR), 0);
  EXPECT_STREQ(name, "");
  ASSERT_EQ(x().Fg_getParameterWithType(fg, FG_LINESHADING_SUB_FILENAME, name, 1, FG_PARAM_TYPE_CHAR_PTR), 0);
  EXPECT_STREQ(name, "dark.bmp");
  // A name longer than the field is refused, not cut into the name of another file.
  ASSERT_EQ(setText(FG_LINESHADING_MULT_FILENAME, std::string(511, 'n')), 0);
  EXPECT_EQ(setText(FG_LINESHADING_MULT_FILENAME, std::string(512, 'm')), ERR_OUT_OF_RANGE);
  ASSERT_EQ(x().Fg_getParameterWithType(fg, FG_LINESHADING_MULT_FILENAME, name, 0, FG_PARAM_TYPE_CHAR_PTR), 0);
  EXPECT_EQ(std::string(name), std::string(511, 'n'));
  // Port 2 is refused for a write as well.
  EXPECT_EQ(set(FG_LINESHADING_MODE, 1, 2), ERR_INVALID_PORT);
}

}  // namespace
