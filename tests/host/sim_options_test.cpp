// The short forms of the simulated board's set-up: camera options by port, and the encoder
// and gate scans turned into signal settings and parameter assignments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applet_fixture.h"
#include "case_name.h"
#include "velmora_host/errors.h"
#include "velmora_host/sim_options.h"

namespace {

using velmora::host::HostError;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The port is the text before the first colon, and "A", "b" and "Both" are matched without regard
// to case. Everything after that colon is kept verbatim as the settings, including any further
// colons, as in file=a:b.png.
TEST(CameraOption, PortsAndSettings) {
  auto c = velmora::host::parseCameraOption("A:scene=web,depth=12");
  EXPECT_THAT(c.ports, ElementsAre(0u));
  EXPECT_EQ(c.settings, "scene=web,depth=12");
  c = velmora::host::parseCameraOption("b:light=0");
  EXPECT_THAT(c.ports, ElementsAre(1u));
  c = velmora::host::parseCameraOption("Both:file=a:b.png");
  EXPECT_THAT(c.ports, ElementsAre(0u, 1u));
  EXPECT_EQ(c.settings, "file=a:b.png") << "only the first colon ends the port";
}

// text is an option as typed on the command line. message is a substring the resulting error must
// contain.
struct OptionCase {
  const char* text;
  const char* message;
};

void PrintTo(const OptionCase& r, std::ostream* os) { *os << r.text; }

class OptionRefusal : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionRefusal, NamesTheFault) {
  const std::string text = GetParam().text;
  try {
    // rfind with position 0 is a starts-with test. The prefix chooses the parser and is stripped
    // before the call: 8 characters for "encoder " and 5 for "gate ".
    if (text.rfind("encoder ", 0) == 0) velmora::host::parseEncoderOption(text.substr(8));
    else if (text.rfind("gate ", 0) == 0) velmora::host::parseGateOption(text.substr(5));
    else velmora::host::parseCameraOption(text);
    FAIL() << "accepted";
  } catch (const HostError& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, OptionRefusal,
    ::testing::Values(OptionCase{"scene=web", "names no port"},
                      OptionCase{"C:scene=web", "unknown port \"C\""},
                      OptionCase{"A:", "hold no key=value pair"},
                      OptionCase{"encoder A:inputs=0/1", "gives no speed"},
                      OptionCase{"encoder A:speed=1e3", "speed=1e3 is not a whole number"},
                      OptionCase{"encoder A:speed=10,speed=20", "\"speed\" given twice"},
                      OptionCase{"encoder A:speed=10,inputs=2/2", "names one input twice"},
                      OptionCase{"encoder A:speed=10,inputs=0/8", "inputs=8 is outside 0..7"},
                      OptionCase{"encoder A:speed=10,inputs=3", "not two inputs"},
                      OptionCase{"encoder A:speed=10,downscale=0", "downscale=0 is outside"},
                      OptionCase{"encoder A:velocity=10", "unknown key \"velocity\" (keys: speed, "},
                      OptionCase{"encoder A:speed", "\"speed\" is no key=value pair"},
                      OptionCase{"gate A:input=1,period=100", "gives no length="},
                      OptionCase{"gate A:input=1,period=100,length=101", "length=101 is outside 1..100"},
                      OptionCase{"gate A:input=1,period=0,length=1", "period=0 is outside"},
                      OptionCase{"gate A:input=1,period=100,length=50,delay=1024",
                              "delay=1024 is outside 0..1023"}),
    velmora::test::namedBy([](const OptionCase& r) { return std::string(r.text); }));

// Without inputs= the encoder uses inputs 0 and 1. The signal text is
// "encoder=first/second/speed", and a negative speed is passed through. The first input becomes
// the line trigger source and the second the shaft encoder source. FG_LINE_DOWNSCALE is appended
// only when downscale is given.
TEST(ScanOption, EncoderDrivesTheLineTriggerThroughTheFilter) {
  auto scan = velmora::host::parseEncoderOption("A:speed=20000");
  EXPECT_THAT(scan.ports, ElementsAre(0u));
  EXPECT_EQ(scan.signals, "encoder=0/1/20000");
  EXPECT_THAT(scan.assignments,
              ElementsAre("FG_LINETRIGGERMODE=2", "FG_LINETRIGGERINSRC=0",
                          "FG_SHAFTENCODERINSRC=1", "FG_SHAFTENCODERON=1"));
  scan = velmora::host::parseEncoderOption("both:speed=-500,inputs=5/2,downscale=4");
  EXPECT_THAT(scan.ports, ElementsAre(0u, 1u));
  EXPECT_EQ(scan.signals, "encoder=5/2/-500");
  EXPECT_THAT(scan.assignments,
              ElementsAre("FG_LINETRIGGERMODE=2", "FG_LINETRIGGERINSRC=5",
                          "FG_SHAFTENCODERINSRC=2", "FG_SHAFTENCODERON=1",
                          "FG_LINE_DOWNSCALE=4"));
}

// The signal text is "inN=pulses/period/length", followed by the count and then the start when
// they are given. delay never enters the signal; it becomes the FG_IMGTRIGGERGATEDELAY assignment.
// Image trigger mode 5 takes the gate input as its source.
TEST(ScanOption, GateIsAPulseTrainOnTheImageTriggerInput) {
  auto scan = velmora::host::parseGateOption("B:input=3,period=10000,length=2500");
  EXPECT_THAT(scan.ports, ElementsAre(1u));
  EXPECT_EQ(scan.signals, "in3=pulses/10000/2500");
  EXPECT_THAT(scan.assignments, ElementsAre("FG_IMGTRIGGERMODE=5", "FG_IMGTRIGGERINSRC=3"));
  scan = velmora::host::parseGateOption("A:input=0,period=100,length=100,count=4,delay=7");
  EXPECT_EQ(scan.signals, "in0=pulses/100/100/4");
  EXPECT_THAT(scan.assignments, ElementsAre("FG_IMGTRIGGERMODE=5", "FG_IMGTRIGGERINSRC=0",
                                            "FG_IMGTRIGGERGATEDELAY=7"));
  // A start time needs the count before it.
  EXPECT_EQ(velmora::host::parseGateOption("A:input=1,period=100,length=10,start=50").signals,
            "in1=pulses/100/10/0/50");
}

using SimOptionsOnBoard = AppletTest;

// "both" expands to ports A and B, and the error names port A with the refused text.
// configureSignals errors quote the whole signal text and give the reason after a colon.
TEST_F(SimOptionsOnBoard, RefusalsNameThePortAndTheText) {
  try {
    velmora::host::configureCamera(*applet,
                                   velmora::host::parseCameraOption("both:nosuchkey=1"));
    FAIL() << "accepted";
  } catch (const HostError& e) {
    EXPECT_THAT(e.what(), HasSubstr("the camera of port A refuses \"nosuchkey=1\""));
    EXPECT_LT(e.code(), 0);
  }
  try {
    velmora::host::configureSignals(*applet, "in9=1");
    FAIL() << "accepted";
  } catch (const HostError& e) {
    EXPECT_THAT(e.what(), HasSubstr("refuses the signals \"in9=1\": unknown key in9"));
  }
}

}  // namespace
