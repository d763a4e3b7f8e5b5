// Grabs into files with a writer per port, the DMA ring's size, the flat-field measures and
// the side-by-side picture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "file_fixture.h"
#include "velmora_host/errors.h"
#include "velmora_host/file_grab.h"
#include "velmora_host/image_file.h"
#include "velmora_host/shading_calibration.h"

namespace {

namespace fs = std::filesystem;
using velmora::host::FileGrabPortStats;
using velmora::host::HostError;
using velmora::host::ImageFormat;

// Both ports use 64 x 8 frames, which keeps the grabs small.
class FileGrabTest : public FileAppletTest {
 protected:
  void SetUp() override {
    FileAppletTest::SetUp();
    for (unsigned port : {0u, 1u}) {
      ASSERT_EQ(set(FG_WIDTH, 64, port), 0);
      ASSERT_EQ(set(FG_HEIGHT, 8, port), 0);
    }
  }
};

TEST_F(FileGrabTest, EveryFrameOfBothPortsReachesItsFile) {
  velmora::host::FileGrabRequest request;
  request.ports = {0, 1};
  request.frames = 5;
  request.dir = dir.string();
  request.format = ImageFormat::Pgm;
  std::vector<FileGrabPortStats> last;
  // Holds only the most recent report, so after the grab it is the last one sent.
  request.onProgress = [&](const std::vector<FileGrabPortStats>& s) { last = s; };
  std::set<std::string> reported;
  // The reported paths are compared with the folder's listing below. That checks that each
  // reported file exists and that no file goes unreported.
  request.onWritten = [&](const velmora::host::WrittenFrame& w) { reported.insert(w.path); };
  std::vector<FileGrabPortStats> stats;
  ASSERT_EQ(velmora::host::grabToFiles(*applet, request, stats), velmora::host::GrabEnd::Complete);

  ASSERT_EQ(stats.size(), 2u);
  for (const auto& s : stats) {
    EXPECT_EQ(s.written, 5);
    EXPECT_EQ(s.reached, 5);
    EXPECT_EQ(s.lost, 0);
    EXPECT_EQ(s.geometry.width, 64);
  }
  ASSERT_EQ(last.size(), 2u);
  // 2 ports x 5 frames = 10.
  EXPECT_EQ(last[0].written + last[1].written, 10) << "the last progress report is the end";
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files.insert(e.path().string());
  EXPECT_EQ(files, reported);
  EXPECT_EQ(files.size(), 10u);
  // With five frames per port, the file numbers reach 0005.
  EXPECT_TRUE(files.count(path("portB_0005.pgm")));
  // The pattern's header: the picture number in the first pixels of the file's first line.
  const auto img = velmora::host::readGreyImage(path("portA_0004.pgm"));
  EXPECT_EQ(img.data[0], 4);
}

// Writing into a folder that does not exist throws. The stats are still filled, with one entry for
// the port and nothing written.
TEST_F(FileGrabTest, AFileThatCannotBeWrittenEndsTheGrab) {
  velmora::host::FileGrabRequest request;
  request.ports = {0};
  request.frames = 3;
  request.dir = path("missing/folder");
  std::vector<FileGrabPortStats> stats;
  EXPECT_THROW(velmora::host::grabToFiles(*applet, request, stats), HostError);
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].written, 0);
}

// The cases read the arguments as frame size, frames wanted, ports and memory. 50 frames x 2 ports
// x 1 MiB fits in 100 MiB, so all 50 are kept. 500 frames of 1 MiB are cut to the 100 that fit. A
// frame larger than the memory still gets 2. Tiny frames stop at 65536. A single wanted frame
// stays 1.
TEST(RingFrames, OnePerFrameWhileTheMemoryAllows) {
  constexpr size_t MiB = size_t{1} << 20;
  EXPECT_EQ(velmora::host::ringFrames(MiB, 50, 2, 100 * MiB), 50u);
  EXPECT_EQ(velmora::host::ringFrames(MiB, 500, 1, 100 * MiB), 100u);
  EXPECT_EQ(velmora::host::ringFrames(200 * MiB, 10, 1, 100 * MiB), 2u) << "never fewer than 2";
  EXPECT_EQ(velmora::host::ringFrames(1, 1 << 20, 1, size_t{1} << 30), 65536u);
  EXPECT_EQ(velmora::host::ringFrames(MiB, 1, 1, 100 * MiB), 1u);
  // From the machine's memory: at least 256 MB per port.
  EXPECT_GE(velmora::host::ringFrames(32 * MiB, 50, 2), 8u);
}

// Spread is the population deviation: each of 90, 110, 90, 110 lies 10 from the mean of 100, so
// sigma is 10, which is 10 % of the mean. The 8-bit figures scale by 255 / full scale, so a
// 256-count gap at 16 bits becomes 256 x 255 / 65535.
TEST(ColumnUniformity, SpreadInPercentAndEightBitSteps) {
  auto u = velmora::host::columnUniformity({90, 110, 90, 110}, 255);
  EXPECT_EQ(u.columns, 4u);
  EXPECT_DOUBLE_EQ(u.mean, 100);
  EXPECT_DOUBLE_EQ(u.sigmaPercent, 10);
  EXPECT_DOUBLE_EQ(u.sigmaLsb8, 10);
  EXPECT_DOUBLE_EQ(u.peakToPeakLsb8, 20);
  EXPECT_DOUBLE_EQ(u.minimum, 90);
  u = velmora::host::columnUniformity({25600, 25856}, 65535);
  EXPECT_DOUBLE_EQ(u.peakToPeakLsb8, 256.0 * 255 / 65535);
  u = velmora::host::columnUniformity({7, 7, 7}, 255);
  EXPECT_EQ(u.sigmaPercent, 0);
  EXPECT_EQ(velmora::host::columnUniformity({}, 255).columns, 0u);
}

// The 1 is a gap column filled with 128, so the width is 2 + 1 + 3 = 6. Areas an image does not
// cover are also 128. 8-bit values are copied as they are. 16-bit values scale to 255 / 2048 and
// are truncated: 256 gives 31.875, stored as 31, and 1024 gives 127.5, stored as 127.
TEST(SideBySide, PlacesAndScalesEachImage) {
  velmora::host::GreyImage eight{2, 2, 1, {10, 20, 30, 40}};
  // 16-bit: 0x0100, 0x0800, 0x0400 (little-endian); the largest becomes white.
  velmora::host::GreyImage sixteen{3, 1, 2, {0x00, 0x01, 0x00, 0x08, 0x00, 0x04}};
  const auto out = velmora::host::sideBySide({eight, sixteen}, 1);
  ASSERT_EQ(out.width, 6);
  ASSERT_EQ(out.height, 2);
  EXPECT_EQ(out.bytesPerPixel, 1);
  EXPECT_THAT(out.data, ::testing::ElementsAre(10, 20, 128, 31, 255, 127,  //
                                               30, 40, 128, 128, 128, 128));
}

using ImageReadBack = FileAppletTest;

// The 16-bit little-endian samples must come back byte for byte from PNG, TIFF and PGM alike.
// Unreadable and missing files throw.
TEST_F(ImageReadBack, EveryFormatGivesTheSamplesBack) {
  const std::vector<uint8_t> samples = {0x34, 0x12, 0xFF, 0x00, 0x00, 0x80, 0x01, 0x00};
  for (ImageFormat f : {ImageFormat::Png, ImageFormat::Tiff, ImageFormat::Pgm}) {
    const std::string p = path(std::string("a.") + velmora::host::extensionOf(f));
    velmora::host::writeGreyImage(p, f, 2, 2, 2, samples.data());
    const auto img = velmora::host::readGreyImage(p);
    EXPECT_EQ(img.width, 2) << p;
    EXPECT_EQ(img.height, 2) << p;
    EXPECT_EQ(img.bytesPerPixel, 2) << p;
    EXPECT_EQ(img.data, samples) << p;
  }
  write(path("x.png"), "not an image");
  EXPECT_THROW(velmora::host::readGreyImage(path("x.png")), HostError);
  EXPECT_THROW(velmora::host::readGreyImage(path("none.png")), HostError);
}

// Each stored value is average x 65535 / full scale, rounded. For full scale 255 the factor is
// 257, so 100.49 / 257 becomes 100.49 and is stored as 100.
TEST_F(ImageReadBack, ReferencePixelsAreRoundedToTheNearestStep) {
  // Averages scaled to 16 bits: 8-bit output steps are 257, 16-bit ones 1; halves round up,
  // what lies outside 0..65535 is clamped.
  struct Case {
    double fullScale;
    std::vector<double> averages;
    std::vector<uint16_t> stored;
  } const cases[] = {
      {65535, {0.49, 0.5, 1.4999, 1.5, 2.51, 65534.49, 65534.5}, {0, 1, 1, 2, 3, 65534, 65535}},
      {65535, {-0.4, -3, 65535.4, 70000}, {0, 0, 65535, 65535}},
      {255, {1, 100.49 / 257, 100.51 / 257, 254.998, 0.4 / 257}, {257, 100, 101, 65534, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "full scale " << c.fullScale);
    velmora::host::AveragedFrames average;
    average.fullScale = c.fullScale;
    // One row, one pixel per average; 2 bytes per pixel above an 8-bit full scale. Either way the
    // stored image is 16-bit.
    average.geometry = {static_cast<int>(c.averages.size()), 1, c.fullScale > 255 ? 2 : 1};
    average.pixels = c.averages;
    velmora::host::writeReferenceImage(path("ref.tif"), average);
    const auto img = velmora::host::readGreyImage(path("ref.tif"));
    ASSERT_EQ(img.bytesPerPixel, 2);
    ASSERT_EQ(img.width, static_cast<int>(c.stored.size()));
    std::vector<uint16_t> stored;
    for (size_t i = 0; i < c.stored.size(); ++i)
      stored.push_back(static_cast<uint16_t>(img.data[2 * i] | (img.data[2 * i + 1] << 8)));
    EXPECT_EQ(stored, c.stored);
  }
}

// 64 x 2 16-bit references filled with the constant values 0x0404 and 0x9090, matching the width
// set for port 0.
class ShadingReferences : public FileAppletTest {
 protected:
  void SetUp() override {
    FileAppletTest::SetUp();
    ASSERT_EQ(set(FG_WIDTH, 64), 0);
    const std::vector<uint8_t> dark(2 * 64 * 2, 0x04), bright(2 * 64 * 2, 0x90);
    velmora::host::writeGreyImage(path("dark.tif"), ImageFormat::Tiff, 64, 2, 2, dark.data());
    velmora::host::writeGreyImage(path("bright.tif"), ImageFormat::Tiff, 64, 2, 2, bright.data());
  }
};

// The new mode depends only on which images are loaded, not on the previous mode. For example,
// loading only the dark image after SUB_MULT gives SUB.
TEST_F(ShadingReferences, ModeAndEnablesFollowTheImagesLoaded) {
  struct Case {
    int32_t before;
    bool dark, bright;
    int32_t mode;
  } const cases[] = {
      {SHADING_OFF, true, false, SHADING_SUB},      {SHADING_OFF, false, true, SHADING_MULT},
      {SHADING_OFF, true, true, SHADING_SUB_MULT},  {SHADING_SUB_MULT, true, false, SHADING_SUB},
      {SHADING_SUB_MULT, false, true, SHADING_MULT}, {SHADING_SUB, false, true, SHADING_MULT},
      {SHADING_MULT, true, false, SHADING_SUB},     {SHADING_MULT, true, true, SHADING_SUB_MULT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "from mode " << c.before << ", dark " << c.dark
                                    << ", bright " << c.bright);
    ASSERT_EQ(set(FG_LINESHADING_MODE, c.before), 0);
    // An empty path means that image is not loaded.
    velmora::host::loadShadingReferences(*applet, 0, c.dark ? path("dark.tif") : "",
                                         c.bright ? path("bright.tif") : "");
    EXPECT_EQ(get(FG_LINESHADING_MODE), c.mode);
    if (c.dark) {
      EXPECT_EQ(get(FG_LINESHADING_SUB_ENABLE), FG_ON);
    }
    if (c.bright) {
      EXPECT_EQ(get(FG_LINESHADING_MULT_ENABLE), FG_ON);
    }
  }
  // Loading neither image throws.
  EXPECT_THROW(velmora::host::loadShadingReferences(*applet, 0, "", ""), HostError);
}

}  // namespace
