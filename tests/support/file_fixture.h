// The applet fixture with a scratch folder of its own per test, and the text and knee-LUT
// helpers that the file tests share.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "applet_fixture.h"
#include "velmora_knee_lut.h"

class FileAppletTest : public AppletTest {
 protected:
  void SetUp() override {
    AppletTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() /
          ("velmora_" + std::to_string(getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    AppletTest::TearDown();
    std::filesystem::remove_all(dir);
  }

  std::string path(const std::string& name) const { return (dir / name).string(); }
  static std::string read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }

  std::string getString(int id, unsigned port) {
    std::vector<char> text(1024, '\0');
    EXPECT_EQ(x().Fg_getParameterWithType(fg, id, text.data(), port, FG_PARAM_TYPE_CHAR_PTR), 0);
    return text.data();
  }
  int setString(int id, const std::string& text, unsigned port) {
    return x().Fg_setParameterWithType(fg, id, text.c_str(), port, FG_PARAM_TYPE_CHAR_PTR);
  }

  // The knee LUT curve of a port and channel, through FG_KNEE_LUT.
  std::vector<double> curve(unsigned port, uint32_t channel = 0) {
    std::vector<double> points(KNEE_LUT_POINTS, -1.0);
    KneeLutData data{};
    data.values = points.data();
    data.channel = channel;
    EXPECT_EQ(x().Fg_getParameterWithType(fg, FG_KNEE_LUT, &data, port, FG_PARAM_TYPE_AUTO), 0);
    return points;
  }
  int setCurve(unsigned port, uint32_t channel, std::vector<double> points) {
    KneeLutData data{};
    data.values = points.data();
    data.channel = channel;
    data.count = static_cast<uint32_t>(points.size());
    data.kind = 3;
    return x().Fg_setParameterWithType(fg, FG_KNEE_LUT, &data, port, FG_PARAM_TYPE_AUTO);
  }

  // Runs `body` with files limited to `bytes`, so a write fails part-way as on a full disk.
  template <class Body>
  static auto withFileSizeLimit(rlim_t bytes, Body&& body) {
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
    auto result = body();
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);
    return result;
  }

  // A failed save of `name` over an existing file leaves that file and nothing else.
  void expectFailedSaveKeepsOldFile(const std::string& name, int result) {
    EXPECT_EQ(result, ERR_CONFIG_FILE_CREATE);
    EXPECT_EQ(read(name), "old contents\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1)
        << "no temporary file left behind";
  }

  std::filesystem::path dir;
};
