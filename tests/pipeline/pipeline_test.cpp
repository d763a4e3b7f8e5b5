// What the applet programs, seen in the images the simulated board delivers:
// parameters set through the exports, cameras set up on the board, frames
// checked against simple models of what each setting means.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "file_fixture.h"
#include "tap_diagrams.h"
#include "velmora_host/acquisition.h"
#include "velmora_host/image_file.h"

namespace {

using Frame = std::vector<uint8_t>;

class Pipeline : public FileAppletTest {
 protected:
  void camera(unsigned port, const std::string& settings) {
    ASSERT_EQ(ZefoSimConfigureCamera(board, port, settings.c_str()), 0) << settings << ": " << ZefoSimCameraMessage();
  }
  void setOk(int id, int32_t v, unsigned port) { ASSERT_EQ(set(id, v, port), 0) << "parameter " << id << " = " << v; }

  // n pictures of a port in a ring that holds them all.
  std::vector<Frame> grab(unsigned port, int n) {
    const auto geometry = velmora::host::frameGeometry(*applet, port);
    velmora::host::PortAcquisition acquisition(*applet, port, geometry, n, static_cast<unsigned>(n));
    EXPECT_EQ(acquisition.wait(n, 10), n);
    std::vector<Frame> frames(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) EXPECT_TRUE(acquisition.copyFrame(i + 1, frames[static_cast<size_t>(i)]));
    return frames;
  }
  Frame grabOne(unsigned port) { return grab(port, 1).front(); }

  // Dark (light 0) and bright (light 1) references of the port's camera, taken as 16-bit
  // frames into TIFF files and loaded as the port's shading with both corrections on; the
  // port is left at 8-bit output.
  void loadReferencesTakenWithTheCamera(unsigned port, int width, int height) {
    setOk(FG_FORMAT, FG_GRAY16, port);
    camera(port, "light=0");
    velmora::host::writeGreyImage(path("dark.tif"), velmora::host::ImageFormat::Tiff, width, height, 2,
                                  grabOne(port).data());
    camera(port, "light=1");
    velmora::host::writeGreyImage(path("bright.tif"), velmora::host::ImageFormat::Tiff, width, height, 2,
                                  grabOne(port).data());
    setOk(FG_FORMAT, FG_GRAY, port);
    ASSERT_EQ(setString(FG_LINESHADING_SUB_FILENAME, path("dark.tif"), port), 0);
    ASSERT_EQ(setString(FG_LINESHADING_MULT_FILENAME, path("bright.tif"), port), 0);
    setOk(FG_LINESHADING_MODE, 3, port);
    setOk(FG_LINESHADING_SUB_ENABLE, 1, port);
    setOk(FG_LINESHADING_MULT_ENABLE, 1, port);
    setOk(FG_LINESHADING_LOAD_FROM_FILE, 1, port);
  }

  static uint32_t pixel16(const Frame& f, size_t i) { return f[2 * i] | (uint32_t{f[2 * i + 1]} << 8); }

  // Mean of every column of an 8-bit frame.
  static std::vector<double> columnMeans(const Frame& f, int width) {
    std::vector<double> means(static_cast<size_t>(width), 0.0);
    const size_t rows = f.size() / static_cast<size_t>(width);
    for (size_t y = 0; y < rows; ++y)
      for (int x = 0; x < width; ++x) means[static_cast<size_t>(x)] += f[y * static_cast<size_t>(width) + static_cast<size_t>(x)];
    for (double& m : means) m /= static_cast<double>(rows);
    return means;
  }
  static double spread(const std::vector<double>& v) {
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    double s = 0;
    for (double x : v) s += (x - mean) * (x - mean);
    return std::sqrt(s / static_cast<double>(v.size()));
  }
};

TEST_F(Pipeline, FlatFieldCorrectionFromReferencesTakenWithTheCamera) {
  const unsigned port = 1;
  const int width = 1024, height = 64;
  setOk(FG_WIDTH, width, port);
  setOk(FG_HEIGHT, height, port);
  // A 12-bit camera with visible defects in front of a grey target.
  camera(port, "scene=flat,depth=12,level=2400,dsnu=3,prnu=3,falloff=15,noise=1,seed=11");
  setOk(FG_CAMERA_LINK_CAMTYP, 12, port);

  const std::vector<double> raw = columnMeans(grabOne(port), width);
  const double rawMean = std::accumulate(raw.begin(), raw.end(), 0.0) / width;
  EXPECT_GT(spread(raw) / rawMean, 0.03) << "several percent before";

  // References: 16-bit left-aligned frames hold the internal 16-bit samples.
  setOk(FG_BITALIGNMENT, FG_LEFT_ALIGNED, port);
  ASSERT_NO_FATAL_FAILURE(loadReferencesTakenWithTheCamera(port, width, height));

  // Half the light of the bright reference: the corrected field sits at half scale.
  camera(port, "light=0.5");
  const std::vector<double> corrected = columnMeans(grabOne(port), width);
  const double mean = std::accumulate(corrected.begin(), corrected.end(), 0.0) / width;
  EXPECT_NEAR(mean, 127.5, 2.0);
  EXPECT_LT(spread(corrected), 0.5) << "column non-uniformity in 8-bit LSB";
  const auto [lo, hi] = std::minmax_element(corrected.begin(), corrected.end());
  EXPECT_LT(*hi - *lo, 2.0);

  // Mult off: the fall-off comes back.
  setOk(FG_LINESHADING_MULT_ENABLE, 0, port);
  EXPECT_GT(spread(columnMeans(grabOne(port), width)), 2.0);
}

TEST_F(Pipeline, EachReadoutModeRestoresItsCameraAndModeZeroShowsTheLinkOrder) {
  const unsigned port = 0;
  const uint32_t width = 1040, lines = 4;  // a multiple of 16: every region's blocks fill it
  setOk(FG_WIDTH, width, port);
  setOk(FG_HEIGHT, lines, port);
  setOk(FG_FORMAT, FG_GRAY16, port);
  setOk(FG_CAMERA_LINK_CAMTYP, 16, port);
  camera(port, "scene=ramp,depth=16,readout=0,width=1040");
  const Frame natural = grabOne(port);
  ASSERT_EQ(x().Fg_saveConfig(fg, path("base.mcf").c_str()), 0);
  const std::string base = read(path("base.mcf"));

  for (const auto& m : tap_diagrams::kModes) {
    SCOPED_TRACE(testing::Message() << "camera " << m.diagram);
    camera(port, "readout=" + std::to_string(m.mode));
    if (m.taps <= 2) {
      setOk(FG_SENSORREADOUT, m.mode, port);
    } else {
      // This applet lists only the two-tap modes; a configuration file brings the others.
      const std::string line = "\nFG_SENSORREADOUT=0;";
      std::string text = base;
      text.replace(text.find(line), line.size(), "\nFG_SENSORREADOUT=" + std::to_string(m.mode) + ";");
      write(path("mode.mcf"), text);
      ASSERT_EQ(x().Fg_loadConfig(fg, path("mode.mcf").c_str()), 0);
      ASSERT_EQ(reg("AAPixelOrder"), m.regOrder);
    }
    EXPECT_EQ(grabOne(port), natural) << "scene order";

    setOk(FG_SENSORREADOUT, 0, port);
    const Frame raw = grabOne(port);
    for (uint32_t y = 0; y < lines; ++y)
      for (uint32_t p = 0; p < width; ++p)
        ASSERT_EQ(pixel16(raw, y * width + p), pixel16(natural, y * width + m.pixel(p, width)))
            << "link position " << p << " line " << y;
  }
}

TEST_F(Pipeline, ShadingCoefficientsLandOnTheirPixelsWithTwoTaps) {
  // A flat field seen by a two-tap camera whose pixels all differ in offset and
  // gain: references taken in scene order, loaded, downloaded in the readout's
  // block order. The coefficients must meet their pixels in the receiver's
  // stream; they do only when the shading width is the sensor's.
  const unsigned port = 1;
  const int width = 1024, height = 16;
  struct {
    int mode;
    uint32_t sensor;
    int shadingWidth;  // 0: as wide as the window
    bool corrected;
  } const cases[] = {
      {SMODE_TAB2_1, 1024, 0, true},     {SMODE_TAB2_2, 1024, 0, true},     {SMODE_TAB2_2, 2048, 0, false},
      {SMODE_TAB2_2, 2048, 2048, true},  {SMODE_TAB2_1, 2048, 2048, true},  {SMODE_TAB2_1, 2048, 2044, false},
      {SMODE_TAB2_1, 2048, 2052, false}, {SMODE_UNCHANGED, 2048, 0, true},
  };
  setOk(FG_WIDTH, width, port);
  setOk(FG_HEIGHT, height, port);
  setOk(FG_CAMERA_LINK_CAMTYP, 12, port);
  setOk(FG_BITALIGNMENT, FG_LEFT_ALIGNED, port);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "readout " << c.mode << " sensor " << c.sensor << " shading width "
                                    << c.shadingWidth);
    camera(port, "scene=flat,depth=12,level=2400,dsnu=3,prnu=4,falloff=15,noise=0.5,seed=11,readout=" +
                     std::to_string(c.mode) + ",width=" + std::to_string(c.sensor));
    setOk(FG_SENSORREADOUT, c.mode, port);
    if (c.mode != SMODE_UNCHANGED) {
      setOk(FG_AUTO_SHADING_WIDTH, c.shadingWidth == 0, port);
      if (c.shadingWidth != 0) setOk(FG_SHADING_WIDTH, c.shadingWidth, port);
    }
    setOk(FG_LINESHADING_MODE, 0, port);
    ASSERT_NO_FATAL_FAILURE(loadReferencesTakenWithTheCamera(port, width, height));

    camera(port, "light=0.5");
    const std::vector<double> columns = columnMeans(grabOne(port), width);
    if (c.corrected)
      EXPECT_LT(spread(columns), 0.5) << "column non-uniformity in 8-bit LSB";
    else
      EXPECT_GT(spread(columns), 2.0) << "misplaced coefficients";
  }
}

TEST_F(Pipeline, RampHeaderCarriesTheCamerasFrameCount) {
  const unsigned port = 0;
  setOk(FG_HEIGHT, 2, port);
  struct {
    int period, select;
    std::vector<uint32_t> frames;
  } const cases[] = {{1, 0, {1, 2, 3}}, {3, 1, {2, 5, 8}}, {3, 0, {1, 4, 7}}, {2, 1, {2, 4, 6}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "period " << c.period << " select " << c.select);
    setOk(FG_IMG_SELECT_PERIOD, c.period, port);
    setOk(FG_IMG_SELECT, c.select, port);
    const auto geometry = velmora::host::frameGeometry(*applet, port);
    velmora::host::PortAcquisition acquisition(*applet, port, geometry, 3, 3);
    ASSERT_EQ(acquisition.wait(3, 10), 3);
    for (int i = 0; i < 3; ++i) {
      Frame f;
      ASSERT_TRUE(acquisition.copyFrame(i + 1, f));
      const uint32_t header = f[0] | f[1] << 8 | f[2] << 16 | static_cast<uint32_t>(f[3]) << 24;
      EXPECT_EQ(header, c.frames[static_cast<size_t>(i)]) << "picture " << i + 1;
      ZefoSimFrameMeta meta{};
      ASSERT_EQ(ZefoSimFrameInfo(board, port, i + 1, &meta), 0);
      EXPECT_EQ(meta.cameraFrame, header);
    }
  }
}

TEST_F(Pipeline, TwoTapCameraSeenRawIsTheSameForEveryWindowWidth) {
  // The sensor keeps its 4096 pixels: a narrower window shows the first
  // columns of the same link order, not a narrower camera's.
  const unsigned port = 0;
  const uint32_t sensor = 4096, lines = 3;
  setOk(FG_HEIGHT, lines, port);
  setOk(FG_FORMAT, FG_GRAY16, port);
  setOk(FG_CAMERA_LINK_CAMTYP, 16, port);
  camera(port, "scene=ramp,depth=16,readout=" + std::to_string(SMODE_TAB2_2));
  setOk(FG_WIDTH, 1024, port);
  const Frame wide = grabOne(port);
  setOk(FG_WIDTH, 512, port);
  const Frame narrow = grabOne(port);
  const auto& mode = tap_diagrams::kModes[4];
  ASSERT_EQ(mode.mode, SMODE_TAB2_2);
  for (uint32_t y = 0; y < lines; ++y)
    for (uint32_t x = 0; x < 512; ++x) {
      ASSERT_EQ(pixel16(narrow, y * 512 + x), pixel16(wide, y * 1024 + x)) << "x " << x << " y " << y;
      const uint32_t pixel = mode.pixel(x, sensor);
      if (pixel >= 8) {
        ASSERT_EQ(pixel16(wide, y * 1024 + x), (pixel + y + 1) & 0xFFFF) << "x " << x << " y " << y;
      }
    }
}

TEST_F(Pipeline, KneeLutShapesAKnownRamp) {
  // Camera samples s = 0..255 along the line (the ramp past its header).
  const unsigned port = 0;
  setOk(FG_WIDTH, 264, port);
  setOk(FG_HEIGHT, 1, port);
  struct {
    double offset, gain, gamma;
    int invert;
  } const cases[] = {
      {0, 1, 1, 0}, {0, 1, 1, 1}, {0, 1, 2.0, 0}, {0, 1, 0.5, 0}, {0.1, 1.5, 1, 0}, {0, 1, 2.2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " gain " << c.gain << " gamma " << c.gamma
                                    << " invert " << c.invert);
    ASSERT_EQ(setDouble(FG_KNEE_LUT_OFFSET, c.offset, port), 0);
    ASSERT_EQ(setDouble(FG_KNEE_LUT_SCALE, c.gain, port), 0);
    ASSERT_EQ(setDouble(FG_KNEE_LUT_GAMMA, c.gamma, port), 0);
    setOk(FG_KNEE_LUT_INVERT, c.invert, port);
    const Frame f = grabOne(port);
    // Picture 1, line 0: sample x is x + 1 for x >= 8.
    for (int x = 8; x < 264; ++x) {
      const int s = (x + 1) & 0xFF;
      // The curve at the sample's place in 16-bit full scale (its segment start).
      double v = s / 256.0;
      if (c.invert) v = 1.0 - v;
      double p = std::pow((v + c.offset) * c.gain, 1.0 / c.gamma);
      p = std::clamp(p, 0.0, 1.0);
      const int expected = std::min(65535, static_cast<int>(p * 65536.0 + 0.5)) >> 8;
      ASSERT_EQ(f[static_cast<size_t>(x)], expected) << "sample " << s;
    }
  }
}

TEST_F(Pipeline, WindowOffsetsCutTheSensor) {
  const unsigned port = 1;
  camera(port, "scene=ramp,dsnu=0,prnu=0,falloff=0,noise=0");
  setOk(FG_WIDTH, 512, port);
  setOk(FG_HEIGHT, 16, port);
  setOk(FG_XOFFSET, 64, port);
  setOk(FG_YOFFSET, 3, port);
  const std::vector<Frame> frames = grab(port, 2);
  for (int p = 1; p <= 2; ++p)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 512; ++x)
        ASSERT_EQ(frames[static_cast<size_t>(p - 1)][static_cast<size_t>(y * 512 + x)], (64 + x + 3 + y + p) & 0xFF)
            << "picture " << p << " x " << x << " y " << y;
}

TEST_F(Pipeline, ImageSelectorDeliversOneFrameOfEachPeriod) {
  // The web moves on with every line, so every camera frame differs.
  const unsigned port = 1;
  setOk(FG_HEIGHT, 8, port);
  const std::vector<Frame> all = grab(port, 9);
  for (int i = 1; i < 9; ++i) ASSERT_NE(all[static_cast<size_t>(i)], all[static_cast<size_t>(i - 1)]);
  setOk(FG_IMG_SELECT_PERIOD, 3, port);
  setOk(FG_IMG_SELECT, 1, port);
  const std::vector<Frame> selected = grab(port, 3);
  EXPECT_EQ(selected[0], all[1]);
  EXPECT_EQ(selected[1], all[4]);
  EXPECT_EQ(selected[2], all[7]);
}

TEST_F(Pipeline, TwelveBitCameraIntoSixteenBitOutput) {
  const unsigned port = 0;
  setOk(FG_HEIGHT, 2, port);
  setOk(FG_FORMAT, FG_GRAY16, port);
  camera(port, "scene=ramp,depth=12");
  struct {
    int inputFormat, alignment;
    double scale;   // pixel = sample * scale
    double within;  // off by at most
  } const cases[] = {
      {12, FG_RIGHT_ALIGNED, 1, 0},
      {12, FG_LEFT_ALIGNED, 16, 0},
      {16, FG_RIGHT_ALIGNED, 16, 0},   // told 16 bits: as if left aligned
      {8, FG_RIGHT_ALIGNED, 1.0 / 16, 1},  // told 8 bits: the camera's top 8 bits (rounded by the table)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "input " << c.inputFormat << " alignment " << c.alignment);
    setOk(FG_CAMERA_LINK_CAMTYP, c.inputFormat, port);
    setOk(FG_BITALIGNMENT, c.alignment, port);
    const Frame f = grabOne(port);
    for (int y = 0; y < 2; ++y)
      for (int x = 8; x < 1024; ++x) {
        const uint32_t sample = static_cast<uint32_t>(x + y + 1) & 0xFFF;
        ASSERT_NEAR(pixel16(f, static_cast<size_t>(y * 1024 + x)), sample * c.scale, c.within)
            << "x " << x << " y " << y;
      }
  }
}

}  // namespace
