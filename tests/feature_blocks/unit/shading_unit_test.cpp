/*
 * Unit tests of the shading helpers without an applet. They cover the reordering of multi-region
 * sensor readouts, the shift and data words of gain and offset coefficients, and the RGB and line
 * managers on their own. They also cover the reference-image reader, which turns BMP or TIFF
 * columns into brightness means or gains. The reorder helper fills its source with each position's
 * index and its target with -1, so a test sees where every output came from and which positions
 * stayed unfilled.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "feature_blocks/line_shading.h"
#include "feature_blocks/reference_image.h"
#include "feature_blocks/shading_master.h"
#include "image_files.h"
#include "velmora_errors.h"

namespace {

// src[x] = x, so the reordered line shows where every position came from.
std::vector<float> reorder(int width, int p, int taps, int direction, int* filled = nullptr) {
  std::vector<float> src(static_cast<size_t>(width));
  std::iota(src.begin(), src.end(), 0.0f);
  std::vector<float> dst(static_cast<size_t>(width), -1.0f);
  // The return value counts the filled positions; the output pointer for it is optional.
  const int n = shading::reorderReadout(src.data(), dst.data(), width, p, taps, direction);
  if (filled) *filled = n;
  return dst;
}

TEST(Reorder, OneForwardRegionKeepsTheLine) {
  int filled = 0;
  const std::vector<float> line = reorder(1000, 4, 0, 0, &filled);
  EXPECT_EQ(filled, 1000);
  for (int x = 0; x < 1000; ++x) ASSERT_EQ(line[x], x);
}

TEST(Reorder, SecondRegionBackwardsAlternatesBothEnds) {
  // W = 1000, P = 4, two regions, region 1 backwards: region 0 starts at 0, region 1 at 996.
  int filled = 0;
  const std::vector<float> line = reorder(1000, 4, 1, 2, &filled);
  EXPECT_EQ(filled, 1000);
  // The output alternates blocks of four: block b of region 0 starts at 4b, block b of region 1 at
  // 996 − 4b, and each block is read forwards.
  for (int b = 0; b < 125; ++b)
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(line[8 * b + k], 4 * b + k) << b;
      ASSERT_EQ(line[8 * b + 4 + k], 996 - 4 * b + k) << b;
    }
}

TEST(Reorder, WidthsOffTheBlockGridLeavePositionsUnfilled) {
  // Only whole blocks of P pixels per region are filled: width 10 in one region gives two blocks,
  // 8 pixels; 30 in four regions gives one block each, 16; width 3 fits no block.
  struct Case {
    int width, p, taps, direction, filled;
  } cases[] = {{10, 4, 0, 0, 8}, {1001, 4, 1, 2, 1000}, {30, 4, 3, 15, 16}, {3, 4, 0, 1, 0},
               {0, 4, 0, 0, 0},  {17, 4, 7, 0, 16}};  // taps above 3: four regions at most
  for (const Case& c : cases) {
    int filled = -1;
    const std::vector<float> line = reorder(c.width, c.p, c.taps, c.direction, &filled);
    EXPECT_EQ(filled, c.filled) << c.width;
    for (int i = 0; i < c.width; ++i) {
      // Filled positions must hold a source index inside the line.
      if (i < filled) EXPECT_TRUE(line[i] >= 0 && line[i] < c.width) << c.width << " @" << i;
      else EXPECT_EQ(line[i], -1.0f) << "position " << i << " of " << c.width << " left alone";
    }
  }
}

TEST(Reorder, FourRegionsEveryPixelOnce) {
  // For every direction value from 0 to 15, the 64 pixels, four blocks in each of four regions,
  // must appear exactly once.
  for (int direction = 0; direction < 16; ++direction) {
    const std::vector<float> line = reorder(64, 4, 3, direction);
    std::vector<int> seen(64, 0);
    for (float v : line) ++seen[static_cast<int>(v)];
    EXPECT_EQ(seen, std::vector<int>(64, 1)) << direction;
  }
}

// The shift follows the largest gain: below 2.0 it is 0, below 4.0 it is 1, below 8.0 it is 2,
// while 8.0 or more and NaN give -1, and negatives or an empty list give 0.
TEST(CoefficientWords, ShiftByLargestGain) {
  struct Case {
    std::vector<float> gains;
    int shift;
  } cases[] = {{{1.0f, 1.5f}, 0},           {{1.99996f}, 0},     {{2.0f}, 1},
               {{3.0f}, 1},                 {{7.0f}, 2},         {{7.9998779296875f}, 2},
               {{8.0f}, -1},                {{9.0f, 1.0f}, -1},  {{-3.0f}, 0},
               {{std::nanf("")}, -1},        {{}, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(shading::chooseShift(c.gains.data(), static_cast<int>(c.gains.size())), c.shift)
        << (c.gains.empty() ? 0.0f : c.gains[0]);
}

TEST(CoefficientWords, ValuesStayInsideTheDataRegister) {
  // Offsets scale by 65535 with rounding and are clamped to 0..65535, so 0.05 gives 3277 from
  // 3276.75, and NaN gives 0.
  EXPECT_EQ(shading::offsetWord(1.0f), 65535);
  EXPECT_EQ(shading::offsetWord(0.05f), 3277);
  EXPECT_EQ(shading::offsetWord(-0.5f), 0);
  EXPECT_EQ(shading::offsetWord(2.0f), 65535);
  EXPECT_EQ(shading::offsetWord(std::nanf("")), 0);
  // A gain is 32768 per 1.0, halved for each shift step: 7.998046875 at shift 2 gives 7.998046875
  // × 8192 = 65520, just under the 16-bit limit.
  EXPECT_EQ(shading::gainWord(1.0f, 0), 32768);
  EXPECT_EQ(shading::gainWord(1.0f, 1), 16384);
  EXPECT_EQ(shading::gainWord(1.0f, 2), 8192);
  EXPECT_EQ(shading::gainWord(7.998046875f, 2), 65520);
  EXPECT_EQ(shading::gainWord(-1.0f, 0), 0);
}

TEST(Managers, RgbManagerKeepsItsChannelsApart) {
  // An RGB manager for 16 pixels keeps separate gains for channels 0 to 2.
  ShadingMasterRGB m(0, 0, 16, 1);
  m.reset();
  EXPECT_EQ(m.setMultValue(3, 0, 1.5f), 0);
  EXPECT_EQ(m.setMultValue(3, 1, 2.5f), 0);
  EXPECT_EQ(m.setMultValue(3, 2, 3.5f), 0);
  EXPECT_EQ(m.setSubValue(5, 3, 0.5f), 0) << "another channel stores nothing but counts";
  // The used width comes from the highest pixel touched on any channel, so pixel 5 gives 6.
  EXPECT_EQ(m.getUsedWidth(), 6);
  EXPECT_EQ(m.getMultValue(3, 0), 1.5f);
  EXPECT_EQ(m.getMultValue(3, 1), 2.5f);
  EXPECT_EQ(m.getMultValue(3, 2), 3.5f);
  EXPECT_EQ(m.getSubValue(5, 3), 0.0f);
  // Pixel 16 is past the capacity: the getter returns -1.0 and the setter the error.
  EXPECT_EQ(m.getMultValue(16, 0), -1.0f);
  EXPECT_EQ(m.setMultValue(16, 0, 1.0f), ERR_INVALID_PARAMETER);
  EXPECT_EQ(m.gains()[3], 1.0f) << "the single-channel arrays are not used";
}

TEST(Managers, LineManagerWithoutSectionWritesNothing) {
  // Line managers given a null section write nothing and still return 0.
  ShadingMasterLineGray12 grey(nullptr, 0, 1, 8, 1);
  ShadingMasterLineRGB12 colour(nullptr, 0, 1, 8, 1);
  EXPECT_EQ(grey.writeActLine(0), 0);
  EXPECT_EQ(colour.writeActLine(0), 0);
}

class ReferenceImage : public ::testing::Test {
 protected:
  testimg::TempDir dir;
};

TEST_F(ReferenceImage, ColumnMeansAndGains) {
  const std::string path = dir.file("bright.bmp");
  // Columns 255 | 127, 128 | 0, 0 | 51
  testimg::writeBytes(path, testimg::bmp8(4, 2, {255, 127, 0, 51, 255, 128, 0, 51}).bytes());
  std::vector<double> line;
  ASSERT_EQ(readReferenceImage(path.c_str(), true, line), 0);
  ASSERT_EQ(line.size(), 4u);
  // Bright mode gives each column's mean over 255, and column 1's mean is 127.5.
  EXPECT_DOUBLE_EQ(line[1], 127.5 / 255.0);
  EXPECT_DOUBLE_EQ(line[3], 0.2);
  ASSERT_EQ(readReferenceImage(path.c_str(), false, line), 0);
  // The dark column sets the bound before column 3 is seen: 5.0 stays below it.
  EXPECT_EQ(line, (std::vector<double>{1.0, 2.0, 7.998046875, 5.0}));
}

// The 16-bit TIFF's gains are 65535 over each value, so 6553 gives about 10.0, above the
// 7.998046875 that the BMP's dark column produced.
TEST_F(ReferenceImage, GainsWithoutDarkColumnsAreNotBounded) {
  const std::string path = dir.file("dim.tif");
  ASSERT_TRUE(testimg::tiff(3, 1, 16, {65535, 6553, 13107}).write(path));
  std::vector<double> line;
  ASSERT_EQ(readReferenceImage(path.c_str(), false, line), 0);
  ASSERT_EQ(line.size(), 3u);
  EXPECT_DOUBLE_EQ(line[0], 1.0);
  EXPECT_NEAR(line[1], 10.0, 0.01);
  EXPECT_DOUBLE_EQ(line[2], 5.0);
}

TEST_F(ReferenceImage, NamesDecideTheReader) {
  std::vector<double> line = {1.0};
  // An empty name returns 0 and leaves the output empty, clearing the value placed there before.
  EXPECT_EQ(readReferenceImage("", true, line), 0);
  EXPECT_TRUE(line.empty());
  EXPECT_EQ(readReferenceImage(dir.file("a.png").c_str(), true, line), ERR_REFERENCE_IMAGE);
  EXPECT_EQ(readReferenceImage(dir.file("a.BMP").c_str(), true, line), ERR_REFERENCE_IMAGE);
}

}  // namespace
