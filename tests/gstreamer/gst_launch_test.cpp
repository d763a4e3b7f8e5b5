// velmorasrc end to end, the way users meet it: gst-launch-1.0 and gst-inspect-1.0 find the
// plugin through GST_PLUGIN_PATH; pictures are compared with what velmora grab writes and with
// what arrives over a TCP connection on the loopback interface.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "run_command.h"
#include "velmora_host/image_file.h"
#include "velmorasrc.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;

using Outcome = CommandRun;

// Every program runs under a time limit, so that a hung pipeline fails the test instead of
// holding up the suite.
Outcome runCommand(const std::string& command) {
  return runCommandLine("GST_PLUGIN_PATH='" VELMORA_PLUGIN_DIR "' timeout 60 " + command + " 2>&1");
}

std::string source(const std::string& more) {
  return "velmorasrc applet='" VELMORA_APPLET "' " + more;
}

class GstLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef VELMORA_SANITIZED
    GTEST_SKIP() << "gst-launch-1.0 cannot load a plugin built with the sanitizers";
#endif
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ =
        fs::path(::testing::TempDir()) / ("velmora_gst_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// The same pictures, pixel for pixel.
void expectSameImages(const std::vector<fs::path>& expected, const std::vector<fs::path>& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(actual[i].string());
    const velmora::host::GreyImage e = velmora::host::readGreyImage(expected[i]);
    const velmora::host::GreyImage a = velmora::host::readGreyImage(actual[i]);
    EXPECT_EQ(a.width, e.width);
    EXPECT_EQ(a.height, e.height);
    EXPECT_EQ(a.bytesPerPixel, e.bytesPerPixel);
    EXPECT_TRUE(a.data == e.data) << "pixels differ";
  }
}

std::vector<fs::path> numbered(const fs::path& dir, const std::string& prefix, int from, int count,
                               const char* format = "%d") {
  std::vector<fs::path> paths;
  for (int i = from; i < from + count; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, format, i);
    paths.push_back(dir / (prefix + number + ".png"));
  }
  return paths;
}

struct GrabCase {
  const char* description;
  const char* settings;  // for velmorasrc: NAME=VALUE,...
  const char* cliSets;   // the same for velmora grab
  const char* camera;    // --camera / camera=, may be empty
  int bytesPerPixel;
};

void PrintTo(const GrabCase& c, std::ostream* os) { *os << c.description; }

class GstLaunchGrab : public GstLaunchTest, public ::testing::WithParamInterface<GrabCase> {};

// 16-bit pictures pass videoconvert, which only turns them big-endian for pngenc.
TEST_P(GstLaunchGrab, PngsEqualVelmoraGrabs) {
  const GrabCase& c = GetParam();
  const std::string camera = *c.camera ? std::string(" camera=") + c.camera : "";
  const Outcome gst =
      runCommand("gst-launch-1.0 -q " + source("port=A num-buffers=3 pacing=false") + camera +
                 " settings=" + c.settings + " ! videoconvert ! pngenc ! multifilesink location='" +
                 (dir_ / "gst_%d.png").string() + "'");
  ASSERT_EQ(gst.exitCode, 0) << gst.output;
  const std::string cliCamera = *c.camera ? std::string(" --camera A:") + c.camera : "";
  const Outcome cli = runCommand(std::string("'" VELMORA_CLI "' grab --port A -n 3 --pacing off ") +
                                 c.cliSets + cliCamera + " -o '" + (dir_ / "cli").string() + "'");
  ASSERT_EQ(cli.exitCode, 0) << cli.output;
  const auto gstFiles = numbered(dir_, "gst_", 0, 3);
  const auto cliFiles = numbered(dir_ / "cli", "portA_", 1, 3, "%04d");
  expectSameImages(cliFiles, gstFiles);
  EXPECT_EQ(velmora::host::readGreyImage(gstFiles[0]).bytesPerPixel, c.bytesPerPixel);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, GstLaunchGrab,
    ::testing::Values(
        GrabCase{"8-bit ramp", "FG_WIDTH=64,FG_HEIGHT=16", "-s FG_WIDTH=64 -s FG_HEIGHT=16", "", 1},
        GrabCase{"16-bit web", "FG_WIDTH=96,FG_HEIGHT=12,FG_FORMAT=FG_GRAY16,FG_XOFFSET=8",
                 "-s FG_WIDTH=96 -s FG_HEIGHT=12 -s FG_FORMAT=FG_GRAY16 -s FG_XOFFSET=8",
                 "scene=web,depth=12", 2}));

// Both ports of the board run in one gst-launch-1.0 and each writes its own pictures.
TEST_F(GstLaunchTest, BothPortsInOnePipeline) {
  const Outcome run = runCommand(
      "gst-launch-1.0 -q " + source("port=A num-buffers=3 settings=FG_WIDTH=64,FG_HEIGHT=8") +
      " ! pngenc ! multifilesink location='" + (dir_ / "a_%d.png").string() + "' " +
      source("port=B num-buffers=2 settings=FG_WIDTH=32,FG_HEIGHT=4") +
      " ! pngenc ! multifilesink location='" + (dir_ / "b_%d.png").string() + "'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  for (const auto& [prefix, count, width] : {std::tuple{"a_", 3, 64}, std::tuple{"b_", 2, 32}}) {
    for (const auto& path : numbered(dir_, prefix, 0, count))
      EXPECT_EQ(velmora::host::readGreyImage(path).width, width) << path;
    EXPECT_FALSE(fs::exists(numbered(dir_, prefix, count, 1)[0]));
  }
}

// A refused setting fails gst-launch-1.0 with the applet's code, name and meaning.
TEST_F(GstLaunchTest, RefusedSettingFailsTheLaunch) {
  const Outcome run =
      runCommand("gst-launch-1.0 " + source("num-buffers=1 settings=FG_WIDTH=63") + " ! fakesink");
  EXPECT_NE(run.exitCode, 0);
  EXPECT_THAT(run.output, ContainsRegex("FG_WIDTH=63 refused on port A: -7080 ERR_NOT_ON_STEP: "
                                        "[^;]+; limits: 8\\.\\.16384 step 4"));
}

// gst-inspect-1.0 lists each property of the element with the blurb the element gives it.
TEST_F(GstLaunchTest, InspectListsEveryPropertyWithItsBlurb) {
  const Outcome run = runCommand("gst-inspect-1.0 velmorasrc");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  gst_init(nullptr, nullptr);
  gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "velmora", "under test",
                             gst_velmora_register, "test", "Proprietary", "velmora", "velmora",
                             "https://velmora.invalid/");
  GObjectClass* klass = G_OBJECT_CLASS(g_type_class_ref(GST_TYPE_VELMORA_SRC));
  const char* ours[] = {"board",   "port",   "applet",  "config",  "settings", "camera",
                        "signals", "pacing", "buffers", "timeout", "stats"};
  for (const char* name : ours) {
    GParamSpec* spec = g_object_class_find_property(klass, name);
    ASSERT_NE(spec, nullptr) << name;
    const std::string blurb = g_param_spec_get_blurb(spec);
    EXPECT_GT(blurb.size(), 10u) << name;
    EXPECT_NE(run.output.find("  " + std::string(name) + std::string(20 - strlen(name), ' ') +
                              ": " + blurb + "\n"),
              std::string::npos)
        << name << ": " << blurb;
  }
  g_type_class_unref(klass);
}

// A TCP port of the loopback interface that nothing listens on now.
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  int port = -1;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
    port = ntohs(addr.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

struct LoopbackCase {
  const char* description;
  const char* settings;
  const char* format;
};

void PrintTo(const LoopbackCase& c, std::ostream* os) { *os << c.description; }

class GstLaunchLoopback : public GstLaunchTest,
                          public ::testing::WithParamInterface<LoopbackCase> {};

// One process sends its pictures as GStreamer buffers in RTP over TCP (rtpgstpay carries the
// caps and the bytes as they are) to another, which gets them with the same caps and pixels.
TEST_P(GstLaunchLoopback, PicturesArriveUnchanged) {
  const LoopbackCase& c = GetParam();
  const int port = freePort();
  ASSERT_GT(port, 0);
  const std::string where = " host=127.0.0.1 port=" + std::to_string(port);
  // The receiver insists on the sender's format: any change fails its negotiation.
  auto receiver = std::async(std::launch::async, [&] {
    return runCommand("gst-launch-1.0 -q tcpserversrc" + where +
                      " ! application/x-rtp-stream,encoding-name=X-GST ! rtpstreamdepay ! "
                      "rtpgstdepay ! video/x-raw,format=" +
                      c.format + " ! videoconvert ! pngenc ! multifilesink location='" +
                      (dir_ / "received_%d.png").string() + "'");
  });
  // The receiver listens once it has started; until then the sender cannot connect and
  // fails before its first picture, and is tried again.
  Outcome sender;
  for (int attempt = 0; attempt < 100; ++attempt) {
    sender = runCommand("gst-launch-1.0 -q " + source("num-buffers=3 settings=") + c.settings +
                        " ! tee name=t ! queue ! videoconvert ! pngenc ! multifilesink location='" +
                        (dir_ / "sent_%d.png").string() +
                        "' t. ! queue ! rtpgstpay ! rtpstreampay ! tcpclientsink" + where);
    if (sender.exitCode == 0 ||
        receiver.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(sender.exitCode, 0) << sender.output;
  const Outcome received = receiver.get();
  ASSERT_EQ(received.exitCode, 0) << received.output;
  expectSameImages(numbered(dir_, "sent_", 0, 3), numbered(dir_, "received_", 0, 3));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, GstLaunchLoopback,
    ::testing::Values(LoopbackCase{"GRAY8", "FG_WIDTH=64,FG_HEIGHT=8", "GRAY8"},
                      LoopbackCase{"GRAY16", "FG_WIDTH=64,FG_HEIGHT=8,FG_FORMAT=FG_GRAY16",
                                   "GRAY16_LE"}));

}  // namespace
