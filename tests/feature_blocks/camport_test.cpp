/*
 * Tests the camera-port section of the front end through the FrontEndTest helpers. It covers the
 * values and registers right after opening, the enumeration lists and access codes, refused sets,
 * and the register sequences of full and single writes. It also covers how pixel depth is derived,
 * how failures are reported, linked ports and colour output. traceOn() and trace() capture the
 * register writes, so most checks compare the exact ordered list of name and value pairs;
 * writesTo() picks out the writes to one register.
 */
#include <algorithm>

#include "front_end_fixture.h"

namespace {

using Writes = std::vector<std::pair<std::string, uint64_t>>;

class CamPort : public FrontEndTest {};

// The inputs offered for grey output on an unlinked port. kColourInputs puts 500 in front of the
// same list, and kMediumGreyInputs replaces the list once the ports are linked.
const std::vector<int> kGreyInputs = {8, 10, 12, 14, 16, 108, 110, 112};
const std::vector<int> kColourInputs = {500, 8, 10, 12, 14, 16, 108, 110, 112};
const std::vector<int> kMediumGreyInputs = {208, 210, 212};

TEST_F(CamPort, ValuesAndRegistersAfterEntry) {
  struct Case {
    int id;
    int32_t value;
  } cases[] = {{FG_CAMERA_TYPE, 1}, {FG_CAMPORT_CONFIG, 0}, {FG_USEDVAL, 1}, {FG_FORMAT, FG_GRAY},
               {FG_CAMERA_LINK_CAMTYP, 8}, {FG_BITALIGNMENT, FG_RIGHT_ALIGNED}, {FG_PIXELDEPTH, 8}};
  // Both ports start with the same values, so each case is checked on port 0 and on port 1.
  for (unsigned port : {0u, 1u})
    for (const Case& c : cases) EXPECT_EQ(get(c.id, port), c.value) << c.id << " port " << port;
  for (const char* name : {"BACamPortLineCam", "BBCamPortLineCam"}) EXPECT_EQ(reg(name), 1u) << name;
  for (const char* name : {"BACamPortConfig", "BACamPortRgb", "BBCamPortRgb", "AAOutputFormat",
                           "ABOutputFormat", "AAGateMode", "ABGateMode", "AAReset", "ABReset"})
    EXPECT_EQ(reg(name), 0u) << name;
  // 228 is 0xE4, the power-up value that the design table gives AAPixelOrder.
  EXPECT_EQ(reg("AAPixelOrder"), 228u);
  EXPECT_EQ(docPath("FG_FORMAT"), "feature_blocks/PSCameraLink/PSCameraLink_Gray16.html");
}

TEST_F(CamPort, ListsAccessAndDefaultsOfAnIndependentGreyPort) {
  for (unsigned port : {0u, 1u}) {
    EXPECT_EQ(values(FG_CAMERA_LINK_CAMTYP, port), kGreyInputs) << "no PoCL-Lite entries";
    // Index 5 is the first entry after the plain inputs 8 to 16, which is the value 108.
    EXPECT_EQ(entries(FG_CAMERA_LINK_CAMTYP, port)[5], std::make_pair(108, std::string("8 Bit Dual Tap")));
    EXPECT_EQ(entries(FG_FORMAT, port),
              (std::vector<std::pair<int, std::string>>{{3, "8bit"}, {1, "16bit"}}));
    EXPECT_EQ(values(FG_CAMERA_TYPE, port), (std::vector<int>{1, 0}));
    EXPECT_EQ(values(FG_CAMPORT_CONFIG, port), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(defaultOf(FG_CAMPORT_CONFIG, port), 0);
    EXPECT_EQ(values(FG_BITALIGNMENT, port), (std::vector<int>{1, 0}));
    EXPECT_EQ(query(FG_PARAMETER_QUERY_MAX, FG_PIXELDEPTH, port), 128);
  }
  struct Case {
    int id;
    int32_t access;
  } cases[] = {{FG_CAMERA_TYPE, 1}, {FG_CAMPORT_CONFIG, 1}, {FG_FORMAT, 3}, {FG_USEDVAL, 7},
               {FG_PIXELDEPTH, 1},  {FG_CAMERA_LINK_CAMTYP, 7}, {FG_BITALIGNMENT, 7}};
  // Access is only queried on port 1. FG_CAMERA_TYPE, FG_CAMPORT_CONFIG and FG_PIXELDEPTH answer
  // 1, and these three are the ones later refused with -8010.
  for (const Case& c : cases) EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, c.id, 1), c.access) << c.id;
}

TEST_F(CamPort, RefusedSetsLeaveTheRegistersAlone) {
  struct Case {
    int id;
    int32_t value;
    int expected;
  } cases[] = {{FG_CAMERA_TYPE, 0, -8010},        {FG_CAMPORT_CONFIG, 1, -8010},
               {FG_PIXELDEPTH, 12, -8010},        {FG_FORMAT, FG_COL24, -6000},
               {FG_CAMERA_LINK_CAMTYP, 208, -6000}, {FG_CAMERA_LINK_CAMTYP, 500, -6000},
               {FG_CAMERA_LINK_CAMTYP, 130, -6000}, {FG_USEDVAL, 2, -6000}};
  // Tracing restarts for each case, so an empty trace shows that this refusal alone wrote no
  // register. Parameters with access 1 give -8010. The others carry values that are not in the
  // port's lists and give -6000; for example, 208 and 500 are not in kGreyInputs.
  for (const Case& c : cases) {
    traceOn();
    EXPECT_EQ(set(c.id, c.value, 1), c.expected) << c.id << "=" << c.value;
    EXPECT_TRUE(trace().empty()) << c.id;
  }
  int result = 0;
  get(FG_FORMAT, 2, &result);
  EXPECT_EQ(result, -61);
}

TEST_F(CamPort, WriteAllParametersInItsOrderEndsWithThePixelOrder) {
  for (unsigned port : {0u, 1u}) {
    const bool a = port == 0;
    traceOn();
    // Calls the section that owns FG_FORMAT directly, without going through the registry's set.
    EXPECT_EQ(sectionOf(FG_FORMAT)->writeAllParameters(port), 0);
    const char* reset = a ? "AAReset" : "ABReset";
    // BACamPortConfig is the same register for both ports. Here each of its writes sits between
    // the port's reset being set to 1 and back to 0, and this happens twice. The pixel order comes
    // last with 228.
    EXPECT_EQ(trace(), (Writes{w(a ? "BACamPortLineCam" : "BBCamPortLineCam", 1), w(reset, 1),
                               w("BACamPortConfig", 0), w(reset, 0),
                               w(a ? "BACamPortRgb" : "BBCamPortRgb", 0),
                               w(a ? "AAOutputFormat" : "ABOutputFormat", 0), w(reset, 1),
                               w("BACamPortConfig", 0), w(reset, 0),
                               w(a ? "AAPixelOrder" : "ABPixelOrder", 228)}));
  }
  // The section refuses port 2 with -61 even when it is called directly.
  EXPECT_EQ(sectionOf(FG_FORMAT)->writeAllParameters(2), -61);
}

TEST_F(CamPort, SixteenBitOutputPulsesTheResetAndRewritesTheWindow) {
  for (unsigned port : {0u, 1u}) {
    const bool a = port == 0;
    const char* reset = a ? "AAReset" : "ABReset";
    traceOn();
    ASSERT_EQ(set(FG_FORMAT, FG_GRAY16, port), 0);
    // Other sections may follow the format too; these writes come first.
    Writes writes = trace();
    // Keeps at most the first eight writes. Using min avoids resizing upward, which would pad the
    // list with empty pairs.
    writes.resize(std::min<size_t>(writes.size(), 8));
    // The width 255 follows the same rule as the colour test's 511, which is 1024 pixels at 2 per
    // clock minus 1: at 4 per clock, 1024 / 4 - 1 = 255.
    EXPECT_EQ(writes, (Writes{w(a ? "AAOutputFormat" : "ABOutputFormat", 1), w(reset, 1),
                               w("BACamPortConfig", 0), w(reset, 0),
                               w(a ? "AAAreaWidth" : "ABAreaWidth", 255),
                               w(a ? "AAAreaHeight" : "ABAreaHeight", 1023),
                               w(a ? "AAAreaXPos" : "ABAreaXPos", 0),
                               w(a ? "AAAreaYPos" : "ABAreaYPos", 0)}));
  }
}

// The cases show the rule. 8-bit output gives 8 whatever the alignment, and 16-bit left-aligned
// output gives 16. 16-bit right-aligned output gives the input's bit count, where inputs 108, 110
// and 112 carry 8, 10 and 12.
TEST_F(CamPort, PixelDepthFollowsFormatAlignmentAndInput) {
  struct Case {
    int32_t format, alignment, input, depth;
  } cases[] = {
      {FG_GRAY16, FG_RIGHT_ALIGNED, 12, 12}, {FG_GRAY16, FG_LEFT_ALIGNED, 12, 16},
      {FG_GRAY, FG_LEFT_ALIGNED, 12, 8},     {FG_GRAY, FG_RIGHT_ALIGNED, 16, 8},
      {FG_GRAY16, FG_RIGHT_ALIGNED, 10, 10}, {FG_GRAY16, FG_RIGHT_ALIGNED, 14, 14},
      {FG_GRAY16, FG_RIGHT_ALIGNED, 16, 16}, {FG_GRAY16, FG_RIGHT_ALIGNED, 108, 8},
      {FG_GRAY16, FG_RIGHT_ALIGNED, 110, 10}, {FG_GRAY16, FG_RIGHT_ALIGNED, 112, 12},
  };
  for (unsigned port : {0u, 1u})
    for (const Case& c : cases) {
      // Format, input and alignment are set in this order each time, and the depth is read only
      // after all three.
      ASSERT_EQ(set(FG_FORMAT, c.format, port), 0);
      ASSERT_EQ(set(FG_CAMERA_LINK_CAMTYP, c.input, port), 0);
      ASSERT_EQ(set(FG_BITALIGNMENT, c.alignment, port), 0);
      EXPECT_EQ(get(FG_PIXELDEPTH, port), c.depth)
          << "format " << c.format << " align " << c.alignment << " input " << c.input;
    }
  // Each of the three writes derives it afresh from the current state (input 112 here).
  ASSERT_EQ(set(FG_BITALIGNMENT, FG_LEFT_ALIGNED), 0);
  EXPECT_EQ(get(FG_PIXELDEPTH), 16);
  ASSERT_EQ(set(FG_BITALIGNMENT, FG_RIGHT_ALIGNED), 0);
  EXPECT_EQ(get(FG_PIXELDEPTH), 12);
  ASSERT_EQ(set(FG_CAMERA_LINK_CAMTYP, 10), 0);
  EXPECT_EQ(get(FG_PIXELDEPTH), 10);
}

TEST_F(CamPort, RegisterFailuresAreReported) {
  struct Case {
    const char* fault;
    int id;
    int32_t value;
    int expected;
    const char* untouched;  // a register the failed sequence must not reach, or null
  } cases[] = {
      {"write:AAOutputFormat", FG_FORMAT, FG_GRAY16, -42, "BACamPortConfig"},
      // The format register took the value but the port configuration did not.
      {"write:BACamPortConfig", FG_FORMAT, FG_GRAY16, -1, nullptr},
      {"write:BACamPortRgb", FG_CAMERA_LINK_CAMTYP, 10, -1, nullptr},
  };
  // Each case reopens the applet, so earlier faults and stored values are gone. It then injects
  // -42 on one register write. A fault on AAOutputFormat returns -42 and stops before
  // BACamPortConfig is written; a fault on the other two registers returns -1.
  for (const Case& c : cases) {
    open();
    ASSERT_EQ(ZefoSimInjectFault(board, c.fault, -42), 0);
    traceOn();
    EXPECT_EQ(set(c.id, c.value), c.expected) << c.fault;
    EXPECT_EQ(get(c.id), c.value) << "the value stays cached";
    if (c.untouched) {
      EXPECT_TRUE(writesTo(c.untouched).empty()) << c.fault;
    }
    // Setting the fault code back to 0 clears it before the next case.
    ASSERT_EQ(ZefoSimInjectFault(board, c.fault, 0), 0);
  }
  // Tracing was last restarted for the FG_CAMERA_LINK_CAMTYP case, so this shows that changing the
  // input writes no reset.
  EXPECT_EQ(writesTo("AAReset"), (std::vector<uint64_t>{})) << "input format does not reset";

  ASSERT_EQ(ZefoSimInjectFault(board, "write:BACamPortLineCam", -42), 0);
  // writeParameter on the section reports a failed camera-type write as -1.
  EXPECT_EQ(sectionOf(FG_CAMERA_TYPE)->writeParameter(0, FG_CAMERA_TYPE), -1);
  ASSERT_EQ(ZefoSimInjectFault(board, "write:BACamPortLineCam", 0), 0);
}

// A configuration file may set the read-only port settings; opening every parameter for
// writing takes the same registry path.
TEST_F(CamPort, LinkedPortsSwitchListsAndShareRegisters) {
  // FG_CAMPORT_CONFIG has access 1, so write access is opened for all parameters before it can be
  // set.
  allowAllWrites();
  traceOn();
  ASSERT_EQ(set(FG_CAMPORT_CONFIG, 1), 0);
  const Writes writes = trace();
  // Guards the begin() + 5 below, which needs at least five traced writes.
  ASSERT_GE(writes.size(), 5u);
  // Input format 8 is no Medium format: its registers follow the linked state first.
  EXPECT_EQ(Writes(writes.begin(), writes.begin() + 5),
            (Writes{w("BACamPortRgb", 0), w("BBCamPortRgb", 0), w("AAReset", 1),
                    w("BACamPortConfig", 1), w("AAReset", 0)}));
  // Only port 0's parameter was set, yet port B's window is rewritten once with 255.
  EXPECT_EQ(writesTo("ABAreaWidth"), (std::vector<uint64_t>{255})) << "window rewritten for both";
  EXPECT_EQ(reg("BACamPortConfig"), 1u);

  for (unsigned port : {0u, 1u}) {
    EXPECT_EQ(values(FG_CAMERA_LINK_CAMTYP, port), kMediumGreyInputs) << port;
    EXPECT_EQ(defaultOf(FG_CAMERA_LINK_CAMTYP, port), 208);
    EXPECT_EQ(defaultOf(FG_CAMPORT_CONFIG, port), 1);
    EXPECT_EQ(get(FG_CAMPORT_CONFIG, port), 1);
  }
  // While the ports are linked, FG_USEDVAL on port 1 is refused with -61. After unlinking, the
  // same set succeeds.
  EXPECT_EQ(set(FG_USEDVAL, 0, 1), -61);
  ASSERT_EQ(set(FG_CAMERA_LINK_CAMTYP, 210), 0);
  traceOn();
  ASSERT_EQ(set(FG_FORMAT, FG_GRAY16), 0);
  EXPECT_EQ(writesTo("AAOutputFormat"), (std::vector<uint64_t>{1}));
  EXPECT_EQ(writesTo("ABOutputFormat"), (std::vector<uint64_t>{1}));
  // Input 210 with right-aligned 16-bit output gives 10 bits. Both ports' format registers took 1
  // from a single set on port 0.
  EXPECT_EQ(get(FG_PIXELDEPTH), 10);

  ASSERT_EQ(set(FG_CAMPORT_CONFIG, 0), 0);
  for (unsigned port : {0u, 1u}) EXPECT_EQ(values(FG_CAMERA_LINK_CAMTYP, port), kGreyInputs);
  EXPECT_EQ(set(FG_USEDVAL, 0, 1), 0);
}

TEST_F(CamPort, ColourOutputHalvesThePixelsPerClockForGood) {
  // Stores FG_COL24 in port 0's record with no list check and no register write. That alone
  // switches port 0's format and input lists to the colour ones, while port 1 keeps grey.
  ASSERT_EQ(storeUnchecked(FG_FORMAT, FG_COL24), 0);
  // The colour list now holds the value, so the full registry path can take it.
  EXPECT_EQ(values(FG_FORMAT, 0), (std::vector<int>{FG_COL24, FG_COL48}));
  EXPECT_EQ(values(FG_FORMAT, 1), (std::vector<int>{FG_GRAY, FG_GRAY16}));
  EXPECT_EQ(values(FG_CAMERA_LINK_CAMTYP, 0), kColourInputs);
  EXPECT_EQ(defaultOf(FG_CAMERA_LINK_CAMTYP, 0), 500);
  traceOn();
  ASSERT_EQ(set(FG_FORMAT, FG_COL24), 0);
  EXPECT_EQ(writesTo("AAOutputFormat"), (std::vector<uint64_t>{0}));
  EXPECT_EQ(reg("AAAreaWidth"), 511u) << "1024 pixels at 2 per clock";
  EXPECT_EQ(reg("ABAreaWidth"), 255u);
  EXPECT_EQ(get(FG_PIXELDEPTH), 8);
  EXPECT_EQ(docPath("FG_FORMAT"), "feature_blocks/PSCameraLink/PSCameraLink_RGB48.html");

  struct Case {
    int32_t input;
    uint64_t rgb;
  } inputs[] = {{500, 1}, {10, 2}, {108, 2}};
  // BACamPortRgb follows the input under colour output: 500 gives 1, while 10 and 108 give 2.
  for (const Case& c : inputs) {
    ASSERT_EQ(set(FG_CAMERA_LINK_CAMTYP, c.input), 0);
    EXPECT_EQ(reg("BACamPortRgb"), c.rgb) << c.input;
  }
  ASSERT_EQ(set(FG_FORMAT, FG_COL48), 0);
  EXPECT_EQ(reg("AAOutputFormat"), 1u);
  // The input is still 108 from the loop, so FG_COL48 leaves the depth at 8.
  EXPECT_EQ(get(FG_PIXELDEPTH), 8) << "input 108 carries 8 bits";

  // After going back to grey, AAAreaWidth is written as 511 rather than 255, and a width of 1000
  // gives 1000 / 2 - 1 = 499. This shows the halved pixels per clock stays.
  ASSERT_EQ(storeUnchecked(FG_FORMAT, FG_GRAY), 0);
  traceOn();
  ASSERT_EQ(set(FG_FORMAT, FG_GRAY), 0);
  EXPECT_EQ(writesTo("AAAreaWidth"), (std::vector<uint64_t>{511})) << "still 2 per clock";
  ASSERT_EQ(set(FG_WIDTH, 1000), 0);
  EXPECT_EQ(reg("AAAreaWidth"), 499u);
  EXPECT_EQ(values(FG_FORMAT, 0), (std::vector<int>{FG_GRAY, FG_GRAY16}));
}

}  // namespace
