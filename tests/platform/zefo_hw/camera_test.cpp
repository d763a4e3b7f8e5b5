// The simulated camera: its settings text, scenes, sensor defects and tap order.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "camera/taps.h"
#include "tap_diagrams.h"
#include "zefo_hw.h"

namespace zefo_sim {
namespace {

// Spaces around keys and values are dropped and a trailing comma is accepted. An empty text
// succeeds and changes nothing.
TEST(CameraSettingsText, AppliesKeysOnTopOfTheCurrentCamera) {
  CameraSettings s = defaultCameraSettings(0);
  std::string message;
  ASSERT_EQ(applyCameraSettings(" scene = flat, level=300 ,depth=12,readout=4,dsnu=2.5,prnu=1,falloff=10,"
                                "noise=0.5,seed=77,light=0.25,width=2048,speed=1000,",
                                s, message),
            0)
      << message;
  EXPECT_EQ(s.scene, Scene::Flat);
  EXPECT_EQ(s.level, 300);
  EXPECT_EQ(s.depth, 12);
  EXPECT_EQ(s.readout, 4);
  EXPECT_EQ(s.dsnu, 2.5);
  EXPECT_EQ(s.prnu, 1);
  EXPECT_EQ(s.falloff, 10);
  EXPECT_EQ(s.noise, 0.5);
  EXPECT_EQ(s.seed, 77u);
  EXPECT_EQ(s.light, 0.25);
  EXPECT_EQ(s.width, 2048u);
  EXPECT_EQ(s.speed, 1000);
  ASSERT_EQ(applyCameraSettings("depth=16", s, message), 0);
  EXPECT_EQ(s.depth, 16);
  EXPECT_EQ(s.level, 300) << "keys not named stay";
  EXPECT_EQ(applyCameraSettings("", s, message), 0);
}

// The cases mark range edges from outside. Width 1001 to 1003, 0, 32772 and the form 1e3 are
// refused. Readout 12, 29 and 36 are refused. Depth 7, 9 and 17 are refused, as is a fractional
// level. A readout of 30 to 35 also needs a width divisible by 8, whichever key comes first.
// scene=file is refused, and a missing file gives the file error with the path in the message.
TEST(CameraSettingsText, RefusesAndChangesNothing) {
  struct {
    const char* text;
    int code;
    const char* says;  // part of the message
  } const cases[] = {
      {"depth=17", ZEFO_ERR_INVALID_ARGUMENT, "depth"},
      {"depth=12,colour=red", ZEFO_ERR_INVALID_ARGUMENT, "unknown camera key 'colour'"},
      {"scene=forest", ZEFO_ERR_INVALID_ARGUMENT, "scene"},
      {"light=1.5", ZEFO_ERR_INVALID_ARGUMENT, "light"},
      {"light=nan", ZEFO_ERR_INVALID_ARGUMENT, "light"},
      {"level=-1", ZEFO_ERR_INVALID_ARGUMENT, "level"},
      {"dsnu=abc", ZEFO_ERR_INVALID_ARGUMENT, "dsnu"},
      {"readout=12", ZEFO_ERR_INVALID_ARGUMENT, "readout"},
      {"readout=29", ZEFO_ERR_INVALID_ARGUMENT, "readout"},
      {"readout=36", ZEFO_ERR_INVALID_ARGUMENT, "readout"},
      {"readout=-1", ZEFO_ERR_INVALID_ARGUMENT, "readout"},
      {"readout=4294967300", ZEFO_ERR_INVALID_ARGUMENT, "readout"},
      {"width=1001", ZEFO_ERR_INVALID_ARGUMENT, "width"},
      {"width=1002", ZEFO_ERR_INVALID_ARGUMENT, "width"},
      {"width=1003", ZEFO_ERR_INVALID_ARGUMENT, "width"},
      {"width=0", ZEFO_ERR_INVALID_ARGUMENT, "width"},
      {"width=32772", ZEFO_ERR_INVALID_ARGUMENT, "width"},
      {"width=1e3", ZEFO_ERR_INVALID_ARGUMENT, "width"},
      {"width=12,readout=30", ZEFO_ERR_INVALID_ARGUMENT, "multiple of 8"},
      {"readout=35,width=1004", ZEFO_ERR_INVALID_ARGUMENT, "multiple of 8"},
      {"depth=9", ZEFO_ERR_INVALID_ARGUMENT, "depth"},
      {"depth=7", ZEFO_ERR_INVALID_ARGUMENT, "depth"},
      {"level=65535.5", ZEFO_ERR_INVALID_ARGUMENT, "level"},
      {"light=-0.01", ZEFO_ERR_INVALID_ARGUMENT, "light"},
      {"light=1.0001", ZEFO_ERR_INVALID_ARGUMENT, "light"},
      {"prnu=50.01", ZEFO_ERR_INVALID_ARGUMENT, "prnu"},
      {"falloff=100.1", ZEFO_ERR_INVALID_ARGUMENT, "falloff"},
      {"dsnu=4096.5", ZEFO_ERR_INVALID_ARGUMENT, "dsnu"},
      {"noise=-0.5", ZEFO_ERR_INVALID_ARGUMENT, "noise"},
      {"noise=4097", ZEFO_ERR_INVALID_ARGUMENT, "noise"},
      {"speed=1.1e9", ZEFO_ERR_INVALID_ARGUMENT, "speed"},
      {"linerate=0.99", ZEFO_ERR_INVALID_ARGUMENT, "linerate"},
      {"linerate=1e7x", ZEFO_ERR_INVALID_ARGUMENT, "linerate"},
      {"seed=4294967296", ZEFO_ERR_INVALID_ARGUMENT, "seed"},
      {"=5", ZEFO_ERR_INVALID_ARGUMENT, "unknown camera key ''"},
      {"seed=-3", ZEFO_ERR_INVALID_ARGUMENT, "seed"},
      {"depth", ZEFO_ERR_INVALID_ARGUMENT, "key=value"},
      {"scene=file", ZEFO_ERR_INVALID_ARGUMENT, "file"},
      {"depth=12,file=/nonexistent/web.tif", ZEFO_ERR_FILE, "/nonexistent/web.tif"},
      {"file=", ZEFO_ERR_INVALID_ARGUMENT, "file"},
  };
  // Every case starts from port 1's defaults, depth 8 and the web scene. Each must leave them
  // unchanged, even where the text sets depth before the bad key.
  for (const auto& c : cases) {
    CameraSettings s = defaultCameraSettings(1);
    std::string message;
    EXPECT_EQ(applyCameraSettings(c.text, s, message), c.code) << c.text;
    EXPECT_NE(message.find(c.says), std::string::npos) << c.text << ": " << message;
    EXPECT_EQ(s.depth, 8) << c.text;
    EXPECT_EQ(s.scene, Scene::Web) << c.text;
  }
  // A default-constructed CameraSettings gets the same checks. After readout 30 with width 16,
  // width 20 is refused because it is not divisible by 8, and the width stays 16.
  CameraSettings s;
  std::string message;
  EXPECT_EQ(applyCameraSettings(nullptr, s, message), ZEFO_ERR_INVALID_ARGUMENT);
  // A width that an eight-tap camera cannot split is refused also when the readout came earlier.
  ASSERT_EQ(applyCameraSettings("readout=30,width=16", s, message), 0) << message;
  EXPECT_EQ(applyCameraSettings("width=20", s, message), ZEFO_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(s.width, 16u);
}

// Each text sits on the inside edge of its range. Examples are width 4 and 32768, seed 4294967295
// (2^32 - 1), and readout 30 with width 1000, a multiple of 8.
TEST(CameraSettingsText, TakesTheEdgesOfEveryRange) {
  const char* accepted[] = {
      "width=4",       "width=1004",     "width=32768",  "readout=11,width=1004", "readout=30,width=1000",
      "readout=35",    "readout=0",      "depth=8",      "depth=10",              "depth=16",
      "level=0",       "level=65535",    "light=0",      "light=1",               "prnu=0",
      "prnu=50",       "falloff=100",    "dsnu=4096",    "noise=4096",            "speed=1e9",
      "linerate=1",    "linerate=1e7",   "seed=4294967295",
  };
  for (const char* text : accepted) {
    CameraSettings s = defaultCameraSettings(0);
    std::string message;
    EXPECT_EQ(applyCameraSettings(text, s, message), 0) << text << ": " << message;
  }
}

// Port 0 defaults to an ideal ramp. Port 1 defaults to the web scene with all four defects on, so
// the two ports differ without any setup.
TEST(CameraSettingsText, PortsDifferByDefault) {
  const CameraSettings a = defaultCameraSettings(0), b = defaultCameraSettings(1);
  EXPECT_EQ(a.scene, Scene::Ramp);
  EXPECT_TRUE(a.ideal());
  EXPECT_EQ(b.scene, Scene::Web);
  EXPECT_GT(b.dsnu, 0);
  EXPECT_GT(b.prnu, 0);
  EXPECT_GT(b.falloff, 0);
  EXPECT_GT(b.noise, 0);
}

class Camera : public ::testing::Test {
 protected:
  // Line `line` of a camera `width` pixels wide.
  std::vector<uint16_t> grab(const char* text, uint32_t width = 64, uint32_t line = 0, int64_t frame = 1,
                             double exposure = 1.0, unsigned port = 0) {
    // The width is applied before the text. A readout in the text is therefore checked against
    // that width, and a width in the text overrides it.
    CameraSettings s = defaultCameraSettings(port);
    std::string message;
    EXPECT_EQ(applyCameraSettings(("width=" + std::to_string(width)).c_str(), s, message), 0) << message;
    EXPECT_EQ(applyCameraSettings(text, s, message), 0) << message;
    SimCamera camera;
    camera.configure(std::make_shared<const CameraSettings>(s));
    std::vector<uint16_t> out(camera.width());
    LineRequest request;
    request.cameraLine = line;
    request.exposure = exposure;
    for (uint32_t i = 0; i <= line; ++i) camera.line(request, frame, out.data());
    return out;
  }
  static double mean(const std::vector<uint16_t>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
  }
  // Population standard deviation, dividing by the count rather than count - 1.
  static double spread(const std::vector<uint16_t>& v) {
    const double m = mean(v);
    double s = 0;
    for (uint16_t x : v) s += (x - m) * (x - m);
    return std::sqrt(s / static_cast<double>(v.size()));
  }
};

TEST_F(Camera, RampCarriesTheCamerasFrameAndLineInItsHeader) {
  const auto line = grab("depth=12", 16, 3, 0x0102);
  EXPECT_EQ(line[0], 0x02 << 4);
  EXPECT_EQ(line[1], 0x01 << 4);
  EXPECT_EQ(line[4], 3 << 4);
  EXPECT_EQ(line[8], 8 + 3 + 0x0102);
  EXPECT_EQ(line[15], 15 + 3 + 0x0102);
}

// Level 200 scales with light and exposure: 0.5 gives 100 and 0.25 gives 50. 4.0 gives 800, which
// clips to the 8-bit maximum of 255. With no level given, a 12-bit flat sits at 2048, half of
// 4096.
TEST_F(Camera, FlatIsTheLevelAndScalesWithLightAndExposure) {
  for (uint16_t v : grab("scene=flat,level=200")) ASSERT_EQ(v, 200);
  for (uint16_t v : grab("scene=flat,level=200,light=0.5")) ASSERT_EQ(v, 100);
  for (uint16_t v : grab("scene=flat,level=200", 64, 0, 1, 0.25)) ASSERT_EQ(v, 50);
  for (uint16_t v : grab("scene=flat,level=200", 64, 0, 1, 4.0)) ASSERT_EQ(v, 255) << "saturates";
  for (uint16_t v : grab("scene=flat,depth=12")) ASSERT_EQ(v, 2048) << "half scale by default";
}

TEST_F(Camera, DefectsHaveTheirSpreads) {
  // 16384 pixels keep the measured means and spreads inside the tolerances below.
  const uint32_t w = 16384;
  // Dark: offsets around 3 * dsnu with spread dsnu.
  const auto dark = grab("scene=flat,depth=12,light=0,dsnu=10", w);
  EXPECT_NEAR(mean(dark), 30, 1);
  EXPECT_NEAR(spread(dark), 10, 1);
  // PRNU in percent of the signal.
  const auto bright = grab("scene=flat,depth=12,level=2000,prnu=2", w);
  EXPECT_NEAR(mean(bright), 2000, 5);
  EXPECT_NEAR(spread(bright), 40, 4);
  // Fall-off: the edges lose the percentage, the middle nothing.
  const auto lens = grab("scene=flat,depth=12,level=2000,falloff=20", w);
  // A 20 percent fall-off takes 2000 down to 1600 at both ends.
  EXPECT_NEAR(lens.front(), 1600, 1);
  EXPECT_NEAR(lens[w / 2], 2000, 1);
  EXPECT_NEAR(lens.back(), 1600, 1);
  // Temporal noise: two lines of the same scene differ by about sqrt(2) * noise.
  const auto a = grab("scene=flat,depth=12,noise=5", w, 0), b = grab("scene=flat,depth=12,noise=5", w, 1);
  std::vector<uint16_t> diff(w);
  // Adding 1000 keeps negative differences from wrapping in uint16_t. The difference of two
  // independent noises with spread 5 has spread sqrt(2) * 5, about 7.07.
  for (uint32_t x = 0; x < w; ++x) diff[x] = static_cast<uint16_t>(a[x] - b[x] + 1000);
  EXPECT_NEAR(spread(diff), 5 * std::sqrt(2.0), 0.5);
}

TEST_F(Camera, DefectsAreReproducibleFromTheSeed) {
  const char* web = "scene=web,depth=12,dsnu=2,prnu=2,noise=2,seed=5";
  // The same seed and line repeat exactly. Another seed or the next line must differ.
  EXPECT_EQ(grab(web, 4096, 7), grab(web, 4096, 7));
  EXPECT_NE(grab(web, 4096, 7), grab("scene=web,depth=12,dsnu=2,prnu=2,noise=2,seed=6", 4096, 7));
  EXPECT_NE(grab(web, 4096, 7), grab(web, 4096, 8)) << "the web moves";
}

TEST_F(Camera, WebShowsTextureAndDefectsWithinRange) {
  CameraSettings s = defaultCameraSettings(1);
  s.depth = 12;
  s.width = 2048;
  SimCamera camera;
  camera.configure(std::make_shared<const CameraSettings>(s));
  std::vector<uint16_t> line(2048);
  double lo = 4095, hi = 0;
  // 4000 lines of port 1's web scene at 12 bits, with every defect on, must span more than 1000
  // levels yet stay below the 4095 ceiling.
  for (int y = 0; y < 4000; ++y) {
    camera.line(LineRequest{}, 1, line.data());
    for (uint16_t v : line) {
      lo = std::min<double>(lo, v);
      hi = std::max<double>(hi, v);
    }
  }
  EXPECT_GT(hi - lo, 1000) << "texture, fall-off and defects";
  EXPECT_LT(hi, 4095) << "not saturated";
}

TEST_F(Camera, SendsTheLinkOrderOfItsReadoutDiagram) {
  // For each diagram mode, linkOrder maps link position p to a sensor pixel. The camera with that
  // readout must send at position p the value the natural order holds at that pixel.
  for (uint32_t width : {16u, 64u, 1040u})
    for (const auto& m : tap_diagrams::kModes) {
      SCOPED_TRACE(testing::Message() << m.diagram << " width " << width);
      EXPECT_EQ(tapCount(m.mode), m.taps);
      const std::vector<uint32_t> order = linkOrder(m.mode, width);
      for (uint32_t p = 0; p < width; ++p) ASSERT_EQ(order[p], m.pixel(p, width)) << "link position " << p;
      const auto natural = grab("scene=ramp,depth=16", width, 0, 0);
      const auto sent = grab(("scene=ramp,depth=16,readout=" + std::to_string(m.mode)).c_str(), width, 0, 0);
      for (uint32_t p = 0; p < width; ++p) ASSERT_EQ(sent[p], natural[m.pixel(p, width)]) << "link position " << p;
    }
}

// Each clock carries eight pixels. In mode 30, two halves of 32 send 0-3 from the left and 63-60
// from the right end. In mode 32, both halves go left to right: 0-3, then 32-35. In mode 33, four
// quarters of 16 send two pixels each: 0, 1, 16, 17, 32, 33, 48, 49.
TEST_F(Camera, EightTapCamerasSendEightPixelsAClock) {
  // 64 pixels: segments of 32 (two) or 16 (four).
  struct {
    int mode;
    std::vector<uint32_t> clocks01;  // the pixels of clocks 0 and 1, tap 1 first
  } const cases[] = {
      {30, {0, 1, 2, 3, 63, 62, 61, 60, 4, 5, 6, 7, 59, 58, 57, 56}},
      {31, {0, 1, 2, 3, 60, 61, 62, 63, 4, 5, 6, 7, 56, 57, 58, 59}},
      {32, {0, 1, 2, 3, 32, 33, 34, 35, 4, 5, 6, 7, 36, 37, 38, 39}},
      {33, {0, 1, 16, 17, 32, 33, 48, 49, 2, 3, 18, 19, 34, 35, 50, 51}},
      {34, {63, 62, 47, 46, 31, 30, 15, 14, 61, 60, 45, 44, 29, 28, 13, 12}},
      {35, {0, 1, 16, 17, 46, 47, 62, 63, 2, 3, 18, 19, 44, 45, 60, 61}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tapCount(c.mode), 8u);
    const std::vector<uint32_t> order = linkOrder(c.mode, 64);
    EXPECT_EQ(std::vector<uint32_t>(order.begin(), order.begin() + 16), c.clocks01) << c.mode;
    // Sorted, the order must read 0 to 63, making it a permutation that sends each pixel once.
    std::vector<uint32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(sorted[x], x) << "every pixel once, mode " << c.mode;
  }
}

// Both ports default to a 4096-pixel sensor. A grab narrower than that returns only its own width.
TEST_F(Camera, SensorWidthIsItsOwn) {
  CameraSettings s = defaultCameraSettings(1);
  EXPECT_EQ(s.width, 4096u);
  EXPECT_EQ(defaultCameraSettings(0).width, 4096u);
  EXPECT_EQ(grab("", 100).size(), 100u);
  // The fall-off is the sensor's: the same pixel whatever part of the line is used.
  EXPECT_EQ(grab("scene=flat,depth=12,falloff=20", 4096)[100], grab("scene=flat,depth=12,falloff=20", 4096)[100]);
  // Pixel 100 sits at a different place along a 4096-pixel line than along a 1024-pixel one, so
  // its fall-off differs.
  EXPECT_NE(grab("scene=flat,depth=12,falloff=20", 4096)[100], grab("scene=flat,depth=12,falloff=20", 1024)[100]);
}

// line() with a count of 1000 must produce the first 1000 samples exactly as a full line does.
// Three lines are run so that any state changing per call stays in step. b is prefilled with
// 0xABCD to show which samples were written.
TEST_F(Camera, SamplesTheBoardReadsAreTheSameWhenOnlyTheyAreMade) {
  for (const char* text : {"scene=web,depth=12,noise=2", "scene=ramp", "scene=flat,prnu=3", "scene=web,readout=6"}) {
    CameraSettings s = defaultCameraSettings(1);
    std::string message;
    ASSERT_EQ(applyCameraSettings(text, s, message), 0) << message;
    const auto settings = std::make_shared<const CameraSettings>(s);
    SimCamera all, some;
    all.configure(settings);
    some.configure(settings);
    std::vector<uint16_t> a(4096), b(4096, 0xABCD);
    for (uint32_t y = 0; y < 3; ++y) {
      LineRequest request;
      request.cameraLine = y;
      all.line(request, 1, a.data());
      some.line(request, 1, b.data(), 1000);
    }
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 1000, b.begin())) << text;
    // With a readout mode the whole line is written, because the reordering draws on every sensor
    // pixel. Otherwise sample 1000 keeps its fill.
    if (std::string(text).find("readout") != std::string::npos) {
      EXPECT_EQ(a, b) << "a tap order needs the whole sensor line";
    } else {
      EXPECT_EQ(b[1000], 0xABCD) << text;
    }
  }
}

TEST_F(Camera, OffsetsAndGainsAreIndependentDraws) {
  // From one seed, the dark offsets and the gain spread must not come from the
  // same numbers: their correlation over a long line is near 0.
  const uint32_t w = 16384;
  for (const char* seed : {"seed=3", "seed=4"}) {
    const auto dark = grab((std::string("scene=flat,depth=16,light=0,dsnu=100,") + seed).c_str(), w);
    const auto bright = grab((std::string("scene=flat,depth=16,level=30000,prnu=5,") + seed).c_str(), w);
    double md = mean(dark), mb = mean(bright), sdb = 0, sdd = 0, sbb = 0;
    for (uint32_t x = 0; x < w; ++x) {
      sdb += (dark[x] - md) * (bright[x] - mb);
      sdd += (dark[x] - md) * (dark[x] - md);
      sbb += (bright[x] - mb) * (bright[x] - mb);
    }
    // This is the Pearson correlation of dark and bright over the line. The 0.05 limit is about
    // six times the 1/sqrt(16384) = 0.0078 that independent draws give.
    EXPECT_LT(std::abs(sdb / std::sqrt(sdd * sbb)), 0.05) << seed;
    EXPECT_NEAR(spread(dark), 100, 5) << seed;
    // prnu of 5 percent at level 30000 gives 1500, checked within 5 percent.
    EXPECT_NEAR(spread(bright), 1500, 75) << seed;
  }
  // And other seeds draw other offsets.
  EXPECT_NE(grab("scene=flat,light=0,dsnu=4,seed=3"), grab("scene=flat,light=0,dsnu=4,seed=4"));
}

}  // namespace
}  // namespace zefo_sim
