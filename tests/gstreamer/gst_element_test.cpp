// velmorasrc in process: through GstHarness for what one element delivers, and in pipelines
// for errors, two ports on one board and restarts. The plugin is registered from inside the
// test program, so that the sanitizer build runs these too.
#include <gmock/gmock.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "port_setup.h"
#include "shared_board.h"
#include "velmora_host/sim_options.h"
#include "velmorasrc.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "velmora",
                                           "velmorasrc under test", gst_velmora_register, "test",
                                           "Proprietary", "velmora", "velmora",
                                           "https://velmora.invalid/"));
  }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

// The element description every case starts from: the applet of this build, no pacing.
std::string source(const std::string& more) {
  return std::string("velmorasrc applet=") + VELMORA_APPLET + " pacing=false " + more;
}

struct Harness {
  GstHarness* h;
  GstElement* element;
  explicit Harness(const std::string& properties)
      : h(gst_harness_new_parse(source(properties).c_str())),
        element(gst_harness_find_element(h, "velmorasrc")) {}
  ~Harness() {
    gst_object_unref(element);
    gst_harness_teardown(h);
  }
  GstElement* src() const { return element; }
};

struct Owned {
  GstBuffer* buffer;
  explicit Owned(GstBuffer* b) : buffer(b) {}
  ~Owned() {
    if (buffer) gst_buffer_unref(buffer);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

GstStructure* caps0(Harness& harness) {
  GstCaps* caps = gst_pad_get_current_caps(harness.h->sinkpad);
  EXPECT_NE(caps, nullptr);
  GstStructure* s = caps ? gst_structure_copy(gst_caps_get_structure(caps, 0)) : nullptr;
  if (caps) gst_caps_unref(caps);
  return s;
}

guint64 statOf(GstElement* element, const char* field) {
  GstStructure* stats = nullptr;
  g_object_get(element, "stats", &stats, nullptr);
  guint64 v = 0;
  EXPECT_TRUE(gst_structure_get_uint64(stats, field, &v)) << field;
  gst_structure_free(stats);
  return v;
}

// ---- caps per format ----

struct CapsCase {
  const char* description;
  const char* settings;
  const char* format;
  int width, height, bytesPerPixel;
  int fpsNum, fpsDen;  // 0/1: no fixed rate
};

void PrintTo(const CapsCase& c, std::ostream* os) { *os << c.description; }

class VelmoraSrcCaps : public ::testing::TestWithParam<CapsCase> {};

TEST_P(VelmoraSrcCaps, DescribeWhatTheBuffersHold) {
  const CapsCase& c = GetParam();
  Harness harness(std::string("num-buffers=2 settings=\"") + c.settings + "\"");
  gst_harness_play(harness.h);
  Owned buffer(gst_harness_pull(harness.h));
  ASSERT_NE(buffer.buffer, nullptr);
  GstStructure* s = caps0(harness);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(gst_structure_get_name(s), "video/x-raw");
  EXPECT_STREQ(gst_structure_get_string(s, "format"), c.format);
  int width = 0, height = 0, num = -1, den = -1;
  EXPECT_TRUE(gst_structure_get_int(s, "width", &width));
  EXPECT_TRUE(gst_structure_get_int(s, "height", &height));
  EXPECT_TRUE(gst_structure_get_fraction(s, "framerate", &num, &den));
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
  EXPECT_EQ(num, c.fpsNum);
  EXPECT_EQ(den, c.fpsDen);
  EXPECT_EQ(gst_buffer_get_size(buffer.buffer),
            static_cast<size_t>(c.width) * c.height * c.bytesPerPixel);
  gst_structure_free(s);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, VelmoraSrcCaps,
    ::testing::Values(
        // 16 lines of 100 us: 625 pictures a second.
        CapsCase{"8 bit", "FG_FORMAT=FG_GRAY,FG_WIDTH=64,FG_HEIGHT=16,FG_LINEPERIODE=100", "GRAY8",
                 64, 16, 1, 625, 1},
        CapsCase{"16 bit", "FG_FORMAT=FG_GRAY16,FG_WIDTH=32,FG_HEIGHT=10,FG_LINEPERIODE=100",
                 "GRAY16_LE", 32, 10, 2, 1000, 1},
        // Every third camera frame: a third of the rate.
        CapsCase{"image selector",
                 "FG_WIDTH=64,FG_HEIGHT=16,FG_LINEPERIODE=100,FG_IMG_SELECT_PERIOD=3", "GRAY8", 64,
                 16, 1, 625, 3},
        // Lines from an input: no rate of our own.
        CapsCase{"external line trigger",
                 "FG_WIDTH=64,FG_HEIGHT=4,FG_LINETRIGGERMODE=ASYNC_TRIGGER\" "
                 "signals=\"in1=pulses/100/50",
                 "GRAY8", 64, 4, 1, 0, 1}));

// ---- timestamps and offsets ----

struct TimingCase {
  int selectPeriod;
  int height;
  int periodUs;
};

class VelmoraSrcTiming : public ::testing::TestWithParam<TimingCase> {};

// On the board's virtual clock (no pacing) the first lines of consecutive pictures lie
// exactly lines x period x selector period apart, and the offsets count camera frames.
TEST_P(VelmoraSrcTiming, PtsFollowTheLinesAndOffsetsTheCameraFrames) {
  const TimingCase& c = GetParam();
  Harness harness("num-buffers=5 settings=FG_WIDTH=32,FG_HEIGHT=" + std::to_string(c.height) +
                  ",FG_LINEPERIODE=" + std::to_string(c.periodUs) +
                  ",FG_IMG_SELECT_PERIOD=" + std::to_string(c.selectPeriod));
  gst_harness_play(harness.h);
  const GstClockTime frameNs = static_cast<GstClockTime>(c.height) * c.periodUs * 1000;
  std::vector<GstClockTime> pts;
  std::vector<guint64> offsets;
  for (int i = 0; i < 5; ++i) {
    Owned b(gst_harness_pull(harness.h));
    ASSERT_NE(b.buffer, nullptr);
    pts.push_back(GST_BUFFER_PTS(b.buffer));
    offsets.push_back(GST_BUFFER_OFFSET(b.buffer));
    EXPECT_EQ(GST_BUFFER_DURATION(b.buffer), frameNs);
    EXPECT_EQ(GST_BUFFER_OFFSET_END(b.buffer), GST_BUFFER_OFFSET(b.buffer) + 1);
  }
  for (size_t i = 1; i < pts.size(); ++i) {
    ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(pts[i]));
    EXPECT_EQ(pts[i] - pts[i - 1], frameNs * c.selectPeriod) << "picture " << i;
    EXPECT_EQ(offsets[i] - offsets[i - 1], static_cast<guint64>(c.selectPeriod)) << "picture " << i;
  }
  EXPECT_EQ(statOf(harness.src(), "pictures"), 5u);
}

INSTANTIATE_TEST_SUITE_P(Selector, VelmoraSrcTiming,
                         ::testing::Values(TimingCase{1, 16, 50}, TimingCase{3, 16, 50},
                                           TimingCase{2, 7, 30}));

// ---- zero copy ----

// The buffers are the ring's slots: with two slots, the third picture lies where the first
// did, and the slot of a picture held downstream is not written again.
TEST(VelmoraSrc, BuffersAreTheRingsSlots) {
  Harness harness("buffers=2 settings=FG_WIDTH=64,FG_HEIGHT=8");
  gst_harness_play(harness.h);
  GstMapInfo map;
  const void* first;
  {
    Owned b(gst_harness_pull(harness.h));
    ASSERT_TRUE(gst_buffer_map(b.buffer, &map, GST_MAP_READ));
    first = map.data;
    gst_buffer_unmap(b.buffer, &map);
  }
  {
    Owned b(gst_harness_pull(harness.h));
    ASSERT_TRUE(gst_buffer_map(b.buffer, &map, GST_MAP_READ));
    EXPECT_NE(map.data, first);
    gst_buffer_unmap(b.buffer, &map);
  }
  Owned third(gst_harness_pull(harness.h));
  ASSERT_TRUE(gst_buffer_map(third.buffer, &map, GST_MAP_READ));
  EXPECT_EQ(map.data, first);
  // The ramp's first bytes carry the picture number: the held slot keeps picture 3.
  ASSERT_GE(map.size, 1u);
  const uint8_t picture = map.data[0];
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(map.data[0], picture);
  EXPECT_TRUE(GST_MEMORY_IS_READONLY(gst_buffer_peek_memory(third.buffer, 0)));
  gst_buffer_unmap(third.buffer, &map);
}

// Pictures whose slot is still held are lost: counted, posted as QoS and as an element
// message, and seen as a gap in the offsets.
TEST(VelmoraSrc, LostPicturesAreCountedAndPosted) {
  Harness harness("buffers=2 settings=FG_WIDTH=64,FG_HEIGHT=8");
  GstBus* bus = gst_bus_new();
  gst_element_set_bus(harness.h->element, bus);
  gst_harness_play(harness.h);
  guint64 lastOffset;
  {
    Owned a(gst_harness_pull(harness.h));
    Owned b(gst_harness_pull(harness.h));
    lastOffset = GST_BUFFER_OFFSET(b.buffer);
    // Without pacing the board tries a picture a millisecond while both slots are held.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Owned next(gst_harness_pull(harness.h));
  Owned after(gst_harness_pull(harness.h));
  EXPECT_GT(GST_BUFFER_OFFSET(next.buffer), lastOffset + 1);
  const guint64 lost = statOf(harness.src(), "lost");
  EXPECT_GE(lost, 1u);
  EXPECT_EQ(statOf(harness.src(), "pictures"), 4u);

  guint64 lastDropped = 0, qosCount = 0, lastTotal = 0, lostSum = 0;
  while (GstMessage* m = gst_bus_pop(bus)) {
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_QOS) {
      GstFormat format;
      guint64 processed = 0, dropped = 0;
      gst_message_parse_qos_stats(m, &format, &processed, &dropped);
      EXPECT_EQ(format, GST_FORMAT_BUFFERS);
      EXPECT_GT(dropped, lastDropped);
      lastDropped = dropped;
      ++qosCount;
    } else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ELEMENT &&
               gst_message_has_name(m, "velmorasrc-lost")) {
      const GstStructure* s = gst_message_get_structure(m);
      guint64 total = 0, fresh = 0;
      EXPECT_TRUE(gst_structure_get_uint64(s, "total", &total));
      EXPECT_TRUE(gst_structure_get_uint64(s, "lost", &fresh));
      EXPECT_STREQ(gst_structure_get_string(s, "port"), "A");
      lostSum += fresh;
      lastTotal = total;
    }
    gst_message_unref(m);
  }
  EXPECT_GE(qosCount, 1u);
  EXPECT_EQ(lastDropped, lost);
  EXPECT_EQ(lastTotal, lost);
  EXPECT_EQ(lostSum, lost);
  gst_element_set_bus(harness.h->element, nullptr);
  gst_object_unref(bus);
}

// A picture the gate closes early is flagged; the lines it lacks read 0, whatever an
// earlier picture left in the slot; it has no fixed rate.
TEST(VelmoraSrc, GatedPicturesAreFlagged) {
  // 16 lines of 50 us (800 us); the gate is open 300 us of every 2 ms.
  const velmora::host::ScanSetup gate =
      velmora::host::parseGateOption("A:input=2,period=2000,length=300");
  std::string settings = "FG_WIDTH=32,FG_HEIGHT=16,FG_LINEPERIODE=50";
  for (const auto& a : gate.assignments) settings += "," + a;
  Harness harness("buffers=2 settings=" + settings + " signals=" + gate.signals);
  gst_harness_play(harness.h);
  for (int i = 0; i < 3; ++i) {
    Owned b(gst_harness_pull(harness.h));
    ASSERT_NE(b.buffer, nullptr);
    EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(b.buffer, GST_VELMORA_BUFFER_FLAG_GATED));
    GstCustomMeta* meta = gst_buffer_get_custom_meta(b.buffer, GST_VELMORA_FRAME_META);
    ASSERT_NE(meta, nullptr);
    guint lines = 0;
    gboolean gated = FALSE;
    const GstStructure* s = gst_custom_meta_get_structure(meta);
    ASSERT_TRUE(gst_structure_get_uint(s, "lines", &lines));
    ASSERT_TRUE(gst_structure_get_boolean(s, "gated", &gated));
    EXPECT_TRUE(gated);
    EXPECT_GT(lines, 0u);
    EXPECT_LT(lines, 16u);
    EXPECT_EQ(GST_BUFFER_DURATION(b.buffer), lines * 50000u);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(b.buffer, &map, GST_MAP_READ));
    ASSERT_EQ(map.size, 32u * 16u);
    size_t nonZeroBelow = 0;
    for (size_t k = lines * 32u; k < map.size; ++k) nonZeroBelow += map.data[k] != 0;
    EXPECT_EQ(nonZeroBelow, 0u);
    gst_buffer_unmap(b.buffer, &map);
  }
  GstStructure* s = caps0(harness);
  int num = -1, den = -1;
  gst_structure_get_fraction(s, "framerate", &num, &den);
  EXPECT_EQ(num, 0);
  gst_structure_free(s);
}

// A buffer held past the element's stop keeps its slot and the board's applet; letting it
// go closes both.
TEST(VelmoraSrc, HeldBufferOutlivesTheElementsStop) {
  GstBuffer* held;
  {
    Harness harness("settings=FG_WIDTH=64,FG_HEIGHT=8");
    gst_harness_play(harness.h);
    held = gst_harness_pull(harness.h);
    ASSERT_NE(held, nullptr);
  }
  EXPECT_EQ(velmora::gst::openSharedBoardCount(), 1u);
  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(held, &map, GST_MAP_READ));
  EXPECT_EQ(map.size, 64u * 8u);
  gst_buffer_unmap(held, &map);
  gst_buffer_unref(held);
  EXPECT_EQ(velmora::gst::openSharedBoardCount(), 0u);
}

// ---- pipelines ----

struct PipelineRun {
  std::string error;
  int errorCode = 0;
  bool eos = false;
};

// Runs until EOS or an error (the bus wait is bounded; nothing here takes long).
PipelineRun run(GstElement* pipeline) {
  PipelineRun r;
  GstBus* bus = gst_element_get_bus(pipeline);
  // A refused start fails the state change; its error is on the bus all the same.
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  {
    GstMessage* m = gst_bus_timed_pop_filtered(
        bus, 30 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
      GError* error = nullptr;
      gst_message_parse_error(m, &error, nullptr);
      r.error = error->message;
      g_error_free(error);
      const GstStructure* details = nullptr;
      gst_message_parse_error_details(m, &details);
      if (details) gst_structure_get_int(details, "code", &r.errorCode);
    }
    r.eos = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
    if (m) gst_message_unref(m);
  }
  gst_object_unref(bus);
  return r;
}

struct RefusalCase {
  const char* description;
  const char* properties;
  int code;
  const char* message;  // regular expression
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.description; }

class VelmoraSrcRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The error names what was refused with the applet's (or the board's) code, name and
// meaning, as the velmora commands print it.
TEST_P(VelmoraSrcRefusal, PostsTheAppletsCodeAndMessage) {
  const RefusalCase& c = GetParam();
  GstElement* pipeline =
      gst_parse_launch((source(c.properties) + " num-buffers=1 ! fakesink").c_str(), nullptr);
  ASSERT_NE(pipeline, nullptr);
  const PipelineRun r = run(pipeline);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  EXPECT_FALSE(r.eos);
  EXPECT_THAT(r.error, MatchesRegex(c.message));
  EXPECT_EQ(r.errorCode, c.code);
  EXPECT_EQ(velmora::gst::openSharedBoardCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, VelmoraSrcRefusal,
    ::testing::Values(
        RefusalCase{"width off the step", "settings=FG_WIDTH=63", -7080,
                    "FG_WIDTH=63 refused on port A: -7080 ERR_NOT_ON_STEP: .*; limits: "
                    "8\\.\\.16384 step 4"},
        // The first refusal ends the settings; what comes before it was applied.
        RefusalCase{"second of two", "port=B settings=FG_WIDTH=64,FG_HEIGHT=0", -6000,
                    "FG_HEIGHT=0 refused on port B: -6000 ERR_OUT_OF_RANGE: .*; limits: 1\\.\\..*"},
        RefusalCase{"unknown name", "settings=FG_NOSUCH=1", -2070,
                    "FG_NOSUCH=1 names no parameter"},
        RefusalCase{"enumeration entry", "settings=FG_FORMAT=FG_NOPE", -2070,
                    "FG_FORMAT=FG_NOPE refused on port A: .*; entries: .*"},
        RefusalCase{"camera", "camera=scene=nope", -21,
                    "the camera of port A refuses \"scene=nope\": scene must be .*"},
        RefusalCase{"camera of port B", "camera=B:depth=7", -21,
                    "the camera of port B refuses \"depth=7\": .*"},
        RefusalCase{"signals", "signals=in9=1", -21,
                    "the trigger board refuses the signals \"in9=1\": unknown key in9 .*"},
        RefusalCase{
            "configuration file", "config=/nonexistent/velmora.mcf", -5000,
            "cannot load /nonexistent/velmora.mcf: no such file \\(-5000 ERR_CONFIG_FILE: .*"},
        RefusalCase{"applet file", "applet=/nonexistent/libVelmora.so", 0,
                    "cannot load the applet /nonexistent/libVelmora.so: .*"}));

// Both ports of one board in one pipeline share the board's applet and deliver at the same
// time; PLAYING -> NULL -> PLAYING starts afresh and leaves nothing open.
TEST(VelmoraSrcPipeline, BothPortsShareTheBoardAndRestart) {
  GstElement* pipeline = gst_parse_launch(
      (source("name=a port=A num-buffers=3 settings=FG_WIDTH=64,FG_HEIGHT=8") + " ! fakesink " +
       source("name=b port=B num-buffers=4 settings=FG_WIDTH=32,FG_HEIGHT=4,FG_FORMAT=FG_GRAY16") +
       " ! fakesink")
          .c_str(),
      nullptr);
  ASSERT_NE(pipeline, nullptr);
  GstElement* a = gst_bin_get_by_name(GST_BIN(pipeline), "a");
  GstElement* b = gst_bin_get_by_name(GST_BIN(pipeline), "b");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const PipelineRun r = run(pipeline);
    EXPECT_TRUE(r.eos) << r.error;
    EXPECT_EQ(velmora::gst::openSharedBoardCount(), 1u);
    EXPECT_EQ(statOf(a, "pictures"), 3u);
    EXPECT_EQ(statOf(b, "pictures"), 4u);
    ASSERT_EQ(gst_element_set_state(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(velmora::gst::openSharedBoardCount(), 0u);
  }
  gst_object_unref(a);
  gst_object_unref(b);
  gst_object_unref(pipeline);
}

// Two different applets cannot drive one board.
TEST(VelmoraSrcPipeline, SecondAppletOnABoardIsRefused) {
  const auto first = velmora::gst::openSharedBoard(0, VELMORA_APPLET);
  GstElement* pipeline = gst_parse_launch(
      "velmorasrc applet=" VELMORA_APPLET "/../libVelmora.so num-buffers=1 ! fakesink", nullptr);
  ASSERT_NE(pipeline, nullptr);
  const PipelineRun r = run(pipeline);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  EXPECT_THAT(r.error, HasSubstr("board 0 is in use by the applet " VELMORA_APPLET));
}

// ---- the settings text ----

struct SplitCase {
  const char* text;
  std::vector<std::string> assignments;
};

class SplitAssignments : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitAssignments, CommaStartsANewOneOnlyBeforeAName) {
  EXPECT_EQ(velmora::gst::splitAssignments(GetParam().text), GetParam().assignments);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SplitAssignments,
    ::testing::Values(SplitCase{"", {}}, SplitCase{"FG_WIDTH=64", {"FG_WIDTH=64"}},
                      SplitCase{" FG_WIDTH=64 , FG_HEIGHT=8 ,", {"FG_WIDTH=64", "FG_HEIGHT=8"}},
                      SplitCase{"FG_LINETRIGGERMODE=Gated, GrabberControlled,FG_HEIGHT=8",
                                {"FG_LINETRIGGERMODE=Gated, GrabberControlled", "FG_HEIGHT=8"}},
                      SplitCase{"FG_KNEE_LUT_FILE=a,b.lut", {"FG_KNEE_LUT_FILE=a,b.lut"}},
                      SplitCase{"FG_A=1,,FG_B=2", {"FG_A=1", "FG_B=2"}}));

}  // namespace

namespace {

// ---- pause and overtriggers ----

// A pause does not end the acquisition: after it the pictures go on in order.
TEST(VelmoraSrc, PicturesGoOnAfterAPause) {
  Harness harness("settings=FG_WIDTH=64,FG_HEIGHT=8");
  gst_harness_play(harness.h);
  guint64 offset = 0;
  GstClockTime pts = 0;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3; ++i) {
      Owned b(gst_harness_pull(harness.h));
      ASSERT_NE(b.buffer, nullptr);
      EXPECT_GT(GST_BUFFER_OFFSET(b.buffer), offset);
      ASSERT_TRUE(GST_BUFFER_PTS_IS_VALID(b.buffer));
      if (round + i > 0) {
        EXPECT_GT(GST_BUFFER_PTS(b.buffer), pts);
      }
      offset = GST_BUFFER_OFFSET(b.buffer);
      pts = GST_BUFFER_PTS(b.buffer);
    }
    if (round == 0) {
      ASSERT_NE(gst_element_set_state(harness.h->element, GST_STATE_PAUSED),
                GST_STATE_CHANGE_FAILURE);
      ASSERT_NE(gst_element_set_state(harness.h->element, GST_STATE_PLAYING),
                GST_STATE_CHANGE_FAILURE);
    }
  }
}

struct OvertriggerCase {
  int linerate;  // the most lines a second the camera takes
  bool lost;     // lines of 100 us come faster than that
};

class VelmoraSrcOvertrigger : public ::testing::TestWithParam<OvertriggerCase> {};

TEST_P(VelmoraSrcOvertrigger, LinesTheCameraCannotTakeAreCounted) {
  Harness harness("num-buffers=3 camera=linerate=" + std::to_string(GetParam().linerate) +
                  " settings=FG_WIDTH=32,FG_HEIGHT=8,FG_LINEPERIODE=100");
  gst_harness_play(harness.h);
  guint overtriggerLines = 0;
  for (int i = 0; i < 3; ++i) {
    Owned b(gst_harness_pull(harness.h));
    ASSERT_NE(b.buffer, nullptr);
    GstCustomMeta* meta = gst_buffer_get_custom_meta(b.buffer, GST_VELMORA_FRAME_META);
    ASSERT_NE(meta, nullptr);
    guint lines = 0;
    ASSERT_TRUE(
        gst_structure_get_uint(gst_custom_meta_get_structure(meta), "overtrigger-lines", &lines));
    overtriggerLines += lines;
  }
  const guint64 counted = statOf(harness.src(), "overtriggers");
  if (GetParam().lost) {
    EXPECT_GT(overtriggerLines, 0u);
    EXPECT_GE(counted, overtriggerLines);
  } else {
    EXPECT_EQ(overtriggerLines, 0u);
    EXPECT_EQ(counted, 0u);
  }
}

// 100 us lines are 10000 a second.
INSTANTIATE_TEST_SUITE_P(Linerates, VelmoraSrcOvertrigger,
                         ::testing::Values(OvertriggerCase{5000, true},
                                           OvertriggerCase{10000, false}));

}  // namespace
