// The simulated camera: its settings text, scenes, sensor defects and tap order.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "camera/camera.h"
#include "zefo_hw.h"

namespace zefo_sim {
namespace {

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
      {"readout=30", ZEFO_ERR_INVALID_ARGUMENT, "readout"},
      {"readout=12", ZEFO_ERR_INVALID_ARGUMENT, "readout"},
      {"width=1001", ZEFO_ERR_INVALID_ARGUMENT, "width"},
      {"seed=-3", ZEFO_ERR_INVALID_ARGUMENT, "seed"},
      {"depth", ZEFO_ERR_INVALID_ARGUMENT, "key=value"},
      {"scene=file", ZEFO_ERR_INVALID_ARGUMENT, "file"},
      {"depth=12,file=/nonexistent/web.tif", ZEFO_ERR_FILE, "/nonexistent/web.tif"},
      {"file=", ZEFO_ERR_INVALID_ARGUMENT, "file"},
  };
  for (const auto& c : cases) {
    CameraSettings s = defaultCameraSettings(1);
    std::string message;
    EXPECT_EQ(applyCameraSettings(c.text, s, message), c.code) << c.text;
    EXPECT_NE(message.find(c.says), std::string::npos) << c.text << ": " << message;
    EXPECT_EQ(s.depth, 8) << c.text;
    EXPECT_EQ(s.scene, Scene::Web) << c.text;
  }
  CameraSettings s;
  std::string message;
  EXPECT_EQ(applyCameraSettings(nullptr, s, message), ZEFO_ERR_INVALID_ARGUMENT);
}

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
  std::vector<uint16_t> grab(const char* text, uint32_t width = 64, uint32_t line = 0, int64_t picture = 1,
                             double exposure = 1.0, unsigned port = 0) {
    CameraSettings s = defaultCameraSettings(port);
    std::string message;
    EXPECT_EQ(applyCameraSettings(text, s, message), 0) << message;
    SimCamera camera;
    camera.configure(std::make_shared<const CameraSettings>(s), width);
    std::vector<uint16_t> out(camera.width());
    LineRequest request;
    request.cameraLine = line;
    request.exposure = exposure;
    for (uint32_t i = 0; i <= line; ++i) camera.line(request, picture, out.data());
    return out;
  }
  static double mean(const std::vector<uint16_t>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
  }
  static double spread(const std::vector<uint16_t>& v) {
    const double m = mean(v);
    double s = 0;
    for (uint16_t x : v) s += (x - m) * (x - m);
    return std::sqrt(s / static_cast<double>(v.size()));
  }
};

TEST_F(Camera, RampCarriesPictureAndLineInItsHeader) {
  const auto line = grab("depth=12", 16, 3, 0x0102);
  EXPECT_EQ(line[0], 0x02 << 4);
  EXPECT_EQ(line[1], 0x01 << 4);
  EXPECT_EQ(line[4], 3 << 4);
  EXPECT_EQ(line[8], 8 + 3 + 0x0102);
  EXPECT_EQ(line[15], 15 + 3 + 0x0102);
}

TEST_F(Camera, FlatIsTheLevelAndScalesWithLightAndExposure) {
  for (uint16_t v : grab("scene=flat,level=200")) ASSERT_EQ(v, 200);
  for (uint16_t v : grab("scene=flat,level=200,light=0.5")) ASSERT_EQ(v, 100);
  for (uint16_t v : grab("scene=flat,level=200", 64, 0, 1, 0.25)) ASSERT_EQ(v, 50);
  for (uint16_t v : grab("scene=flat,level=200", 64, 0, 1, 4.0)) ASSERT_EQ(v, 255) << "saturates";
  for (uint16_t v : grab("scene=flat,depth=12")) ASSERT_EQ(v, 2048) << "half scale by default";
}

TEST_F(Camera, DefectsHaveTheirSpreads) {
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
  EXPECT_NEAR(lens.front(), 1600, 1);
  EXPECT_NEAR(lens[w / 2], 2000, 1);
  EXPECT_NEAR(lens.back(), 1600, 1);
  // Temporal noise: two lines of the same scene differ by about sqrt(2) * noise.
  const auto a = grab("scene=flat,depth=12,noise=5", w, 0), b = grab("scene=flat,depth=12,noise=5", w, 1);
  std::vector<uint16_t> diff(w);
  for (uint32_t x = 0; x < w; ++x) diff[x] = static_cast<uint16_t>(a[x] - b[x] + 1000);
  EXPECT_NEAR(spread(diff), 5 * std::sqrt(2.0), 0.5);
}

TEST_F(Camera, DefectsAreReproducibleFromTheSeed) {
  const char* web = "scene=web,depth=12,dsnu=2,prnu=2,noise=2,seed=5";
  EXPECT_EQ(grab(web, 4096, 7), grab(web, 4096, 7));
  EXPECT_NE(grab(web, 4096, 7), grab("scene=web,depth=12,dsnu=2,prnu=2,noise=2,seed=6", 4096, 7));
  EXPECT_NE(grab(web, 4096, 7), grab(web, 4096, 8)) << "the web moves";
}

TEST_F(Camera, WebShowsTextureAndDefectsWithinRange) {
  CameraSettings s = defaultCameraSettings(1);
  s.depth = 12;
  SimCamera camera;
  camera.configure(std::make_shared<const CameraSettings>(s), 2048);
  std::vector<uint16_t> line(2048);
  double lo = 4095, hi = 0;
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

TEST_F(Camera, TapOrderScramblesTheLine) {
  const auto natural = grab("scene=ramp,depth=16", 32, 0, 0);
  const auto reversed = grab("scene=ramp,depth=16,readout=3", 32, 0, 0);
  for (uint32_t x = 0; x < 32; ++x) EXPECT_EQ(reversed[x], natural[31 - x]);
}

TEST_F(Camera, SensorWidthIsItsOwnOrTheWindows) {
  EXPECT_EQ(grab("", 100).size(), 100u);
  EXPECT_EQ(grab("width=64", 100).size(), 64u);
}

}  // namespace
}  // namespace zefo_sim
