// Image files of frames: refusals, no partial files, PGM sample order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "velmora_host/errors.h"
#include "velmora_host/image_file.h"
#include "case_name.h"

namespace {

namespace fs = std::filesystem;
using velmora::host::HostError;
using velmora::host::ImageFormat;
using velmora::host::writeGreyImage;

// Each test gets its own folder under the gtest temp directory, named after the process id and the
// test. The folder is emptied before the test and removed after it, so the is_empty checks only
// see files the test itself wrote.
class ImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs of other builds out of this folder.
    dir = fs::path(::testing::TempDir()) /
          ("velmora_image_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left behind under the same name by an earlier run is cleared before it is
    // recreated.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Reads the whole file as raw bytes. A missing file gives an empty vector, because the stream
  // fails and the iterators compare equal.
  std::vector<uint8_t> bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir;
};

// Format names are matched without regard to case, and "tif" and "tiff" both give Tiff. An
// unsupported name gives an empty optional instead of throwing.
TEST_F(ImageFileTest, FormatNames) {
  EXPECT_EQ(velmora::host::parseImageFormat("PNG"), ImageFormat::Png);
  EXPECT_EQ(velmora::host::parseImageFormat("tif"), ImageFormat::Tiff);
  EXPECT_EQ(velmora::host::parseImageFormat("tiff"), ImageFormat::Tiff);
  EXPECT_EQ(velmora::host::parseImageFormat("pgm"), ImageFormat::Pgm);
  EXPECT_FALSE(velmora::host::parseImageFormat("jpg").has_value());
}

TEST_F(ImageFileTest, SixteenBitPgmIsBigEndian) {
  // The input buffer holds samples in little-endian host order. Bytes 0x34 0x12 are the sample
  // 0x1234, and the writer must swap each pair because 16-bit PGM stores the high byte first.
  const std::vector<uint8_t> pixels = {0x34, 0x12, 0xFF, 0x00};  // 0x1234, 0x00FF
  const fs::path p = dir / "a.pgm";
  writeGreyImage(p.string(), ImageFormat::Pgm, 2, 1, 2, pixels.data());
  const std::string header = "P5\n2 1\n65535\n";
  std::vector<uint8_t> expected(header.begin(), header.end());
  expected.insert(expected.end(), {0x12, 0x34, 0x00, 0xFF});
  EXPECT_EQ(bytesOf(p), expected);
}

TEST_F(ImageFileTest, PgmHeaderDecidesTheSampleSize) {
  // Two pixels of data after each header: 2 bytes for a largest value up to 255, 4 above.
  struct Case {
    const char* header;
    std::vector<uint8_t> data;
    int bytesPerPixel;  // 0: refused
    std::vector<uint8_t> samples;
  } const cases[] = {
      {"P5\n2 1\n1\n", {1, 0}, 1, {1, 0}},
      {"P5\n2 1\n255\n", {0xFF, 7}, 1, {0xFF, 7}},
      {"P5\n2 1\n256\n", {0x01, 0x00, 0x00, 0x07}, 2, {0x00, 0x01, 0x07, 0x00}},
      {"P5\n2 1\n65535\n", {0x12, 0x34, 0xFF, 0xFF}, 2, {0x34, 0x12, 0xFF, 0xFF}},
      {"P5\n2 1\n65536\n", {0, 0, 0, 0}, 0, {}},
      {"P5\n2 1\n0\n", {0, 0}, 0, {}},
      {"P5\n0 1\n255\n", {0, 0}, 0, {}},
      {"P5\n2 0\n255\n", {0, 0}, 0, {}},
      {"P5\n2 1\n256\n", {0, 0, 0}, 0, {}},  // one byte short
      {"P5\n2 1\n255\n", {0}, 0, {}},
      {"P2\n2 1\n255\n", {0, 0}, 0, {}},
  };
  // The one file name is rewritten for every case. With a largest value of 256, the file bytes 01
  // 00 must come back as 00 01, which is 0x0100 in host order. With 255, bytes are copied through
  // unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const fs::path p = dir / "h.pgm";
    {
      std::ofstream out(p, std::ios::binary);
      out << c.header;
      out.write(reinterpret_cast<const char*>(c.data.data()), static_cast<std::streamsize>(c.data.size()));
    }
    // Refused inputs are a largest value of 0 or above 65535, a zero width or height, data shorter
    // than width × height × sample size, and the P2 text format.
    if (c.bytesPerPixel == 0) {
      EXPECT_THROW(velmora::host::readGreyImage(p.string()), HostError);
      continue;
    }
    const auto img = velmora::host::readGreyImage(p.string());
    EXPECT_EQ(img.width, 2);
    EXPECT_EQ(img.height, 1);
    EXPECT_EQ(img.bytesPerPixel, c.bytesPerPixel);
    EXPECT_EQ(img.data, c.samples);
  }
}

// Image geometry that writeGreyImage must refuse for every format.
struct Refusal {
  int width, height, bytesPerPixel;
};

void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.width << "x" << r.height << ", " << r.bytesPerPixel << " bytes a pixel";
}

class ImageRefusalTest : public ImageFileTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ImageRefusalTest, NothingWritten) {
  const Refusal r = GetParam();
  // 64 bytes is more than any case here could need (4×4×3 = 48), so a refusal comes from the
  // geometry and not from the buffer being short.
  const std::vector<uint8_t> pixels(64, 0);
  for (ImageFormat f : {ImageFormat::Png, ImageFormat::Tiff, ImageFormat::Pgm}) {
    EXPECT_THROW(writeGreyImage((dir / "x").string(), f, r.width, r.height, r.bytesPerPixel,
                                pixels.data()),
                 HostError);
  }
  // Nothing may be left behind after a refusal, not even a temporary file.
  EXPECT_TRUE(fs::is_empty(dir));
}

INSTANTIATE_TEST_SUITE_P(Geometry, ImageRefusalTest,
                         ::testing::Values(Refusal{0, 4, 1}, Refusal{4, -1, 1}, Refusal{4, 4, 3},
                                           Refusal{4, 4, 0}),
    velmora::test::namedBy([](const Refusal& r) {
      return std::to_string(r.width) + "x" + std::to_string(r.height) + "x" +
             std::to_string(r.bytesPerPixel);
    }));

TEST_F(ImageFileTest, FailedFinalStepLeavesNoPartialFile) {
  const std::vector<uint8_t> pixels(16, 7);
  for (ImageFormat f : {ImageFormat::Png, ImageFormat::Tiff, ImageFormat::Pgm}) {
    // The target name is taken by a directory, so the final rename fails.
    const fs::path p = dir / (std::string("taken.") + velmora::host::extensionOf(f));
    // A directory is created under the exact target name before the write is attempted.
    fs::create_directory(p);
    EXPECT_THROW(writeGreyImage(p.string(), f, 4, 4, 1, pixels.data()), HostError);
    // After the failed rename, the temporary path+".part" must be gone, and the directory in the
    // way must still be there untouched.
    EXPECT_FALSE(fs::exists(p.string() + ".part"));
    EXPECT_TRUE(fs::is_directory(p));
  }
}

// A parent folder that does not exist makes the write throw. PNG and TIFF are checked separately.
TEST_F(ImageFileTest, MissingFolderIsAnError) {
  const std::vector<uint8_t> pixels(16, 7);
  EXPECT_THROW(writeGreyImage((dir / "no" / "a.png").string(), ImageFormat::Png, 4, 4, 1,
                              pixels.data()),
               HostError);
  EXPECT_THROW(writeGreyImage((dir / "no" / "a.tif").string(), ImageFormat::Tiff, 4, 4, 1,
                              pixels.data()),
               HostError);
}

}  // namespace
