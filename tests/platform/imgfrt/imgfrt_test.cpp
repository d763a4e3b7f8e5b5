/*
 * Checks the BMP and TIFF loaders by writing files with the helpers into the fixture's own
 * temporary directory, reading them back into an Image, and comparing size, depth, sample count
 * and pixels. Image starts its outputs at -1 and null so a test can see which ones a failed read
 * still filled in, and it releases the returned buffer when it goes out of scope. Cases cover row
 * order, palette greys and bounds, unsupported kinds, damaged and cut files, inverted grey, tile
 * geometry and files that are not regular.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image_files.h"
#include "imgfrt.h"

namespace {

using testimg::Bmp;
using testimg::Tiff;

// ok is nonzero on success. bits and samples are checked even after failures, since the reader
// still reports what the file holds.
struct Image {
  int ok = 0;
  void* pixels = nullptr;
  int32_t width = -1, height = -1, bits = -1, samples = -1;
  ~Image() { ImgfrtFreeBuffer(pixels); }
  // Row-major index with no bounds check: in a 37-wide 16-bit image, (2, 1) is sample 39 at byte
  // 78. memcpy avoids assuming alignment.
  uint16_t at(int32_t x, int32_t y) const {
    const size_t i = static_cast<size_t>(y) * width + x;
    if (bits == 16) {
      uint16_t v;
      std::memcpy(&v, static_cast<const uint8_t*>(pixels) + 2 * i, 2);
      return v;
    }
    return static_cast<const uint8_t*>(pixels)[i];
  }
};

class Imgfrt : public ::testing::Test {
 protected:
  void readBmp(const std::string& path, Image& img) {
    img.ok = ImgfrtReadBmp(path.c_str(), &img.pixels, &img.width, &img.height, &img.bits);
  }
  void readTiff(const std::string& path, Image& img) {
    img.ok = ImgfrtReadTiff(path.c_str(), &img.pixels, &img.width, &img.height, &img.bits, &img.samples);
  }
  // Each value is i * 7 + 3 wrapped to a byte, so neighbours differ and indexes run far above 1;
  // in a 5x4 image, sample 19 is 136.
  static std::vector<uint8_t> ramp(int32_t w, int32_t h) {
    std::vector<uint8_t> s(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i * 7 + 3);
    return s;
  }
  testimg::TempDir dir;
};

TEST_F(Imgfrt, BmpRowsComeTopRowFirstInEitherStoredOrder) {
  for (bool topDown : {false, true})
    for (int32_t w : {1, 3, 4, 5, 33}) {  // widths with and without row padding
      Bmp bmp = testimg::bmp8(w, 3, ramp(w, 3));
      bmp.topDown = topDown;
      const std::string path = dir.file("ramp.bmp");
      testimg::writeBytes(path, bmp.bytes());
      Image img;
      readBmp(path, img);
      ASSERT_NE(img.ok, 0) << w << (topDown ? " top-down" : " bottom-up");
      EXPECT_EQ(img.width, w);
      EXPECT_EQ(img.height, 3);
      EXPECT_EQ(img.bits, 8);
      for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < w; ++x) EXPECT_EQ(img.at(x, y), bmp.samples[y * w + x]) << x << "," << y;
    }
}

TEST_F(Imgfrt, BmpSamplesAreThePaletteGreyLevels) {
  // Entry 0 pure red, 1 pure green, 2 white: luminance 76, 150, 255.
  Bmp bmp = testimg::bmp8(3, 1, {0, 1, 2});
  // Three entries, so the colours-used field is 3 and pixel data starts at 54 + 12 = 66.
  bmp.palette = {0xFF0000, 0x00FF00, 0xFFFFFF};
  testimg::writeBytes(dir.file("pal.bmp"), bmp.bytes());
  Image img;
  readBmp(dir.file("pal.bmp"), img);
  ASSERT_NE(img.ok, 0);
  EXPECT_EQ(img.at(0, 0), 76);
  EXPECT_EQ(img.at(1, 0), 150);
  EXPECT_EQ(img.at(2, 0), 255);
}

TEST_F(Imgfrt, BmpPixelIndexesStayInsideThePalette) {
  // The palette's last entry is the highest index a pixel may hold; a header
  // count of 0 means a full palette of 256.
  struct Case {
    // entries is how many palette entries are written, highest is the index of pixel (1, 0), and
    // ok is the expected outcome.
    size_t entries;
    uint8_t highest;
    bool ok;
  } const cases[] = {
      {1, 0, true},    {1, 1, false},   {2, 1, true},    {2, 2, false},
      {16, 15, true},  {16, 16, false}, {255, 254, true}, {255, 255, false},
      {256, 255, true}, {0, 255, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.entries << " entries, index " << int{c.highest});
    Bmp bmp = testimg::bmp8(3, 2, {0, c.highest, 0, 0, 0, 0});
    // Entry i is grey 255 - i, so index 0 reads back as 255 and index 15 as 240.
    for (size_t i = 0; i < (c.entries == 0 ? 256 : c.entries); ++i)
      bmp.palette.push_back(static_cast<uint32_t>(255 - i) * 0x010101u);
    std::vector<uint8_t> bytes = bmp.bytes();
    // Zeroes the colours-used field at bytes 46 to 49 while all 256 entries stay in the file, so
    // the data offset remains 1078.
    if (c.entries == 0) std::fill(bytes.begin() + 46, bytes.begin() + 50, 0);
    testimg::writeBytes(dir.file("pal.bmp"), bytes);
    Image img;
    readBmp(dir.file("pal.bmp"), img);
    EXPECT_EQ(img.ok != 0, c.ok);
    if (!c.ok) {
      EXPECT_EQ(img.pixels, nullptr);
      continue;
    }
    ASSERT_NE(img.pixels, nullptr);
    EXPECT_EQ(img.at(0, 0), 255);
    EXPECT_EQ(img.at(1, 0), 255 - c.highest);
  }
}

TEST_F(Imgfrt, BmpOfAnotherDepthFailsAndReportsTheDepth) {
  for (int bits : {24, 32}) {
    Bmp bmp = testimg::bmp8(4, 2, ramp(4, 2));
    // At 24 or 32 bits, bytes() writes no palette and repeats each sample across the pixel's
    // bytes.
    bmp.bits = bits;
    testimg::writeBytes(dir.file("deep.bmp"), bmp.bytes());
    Image img;
    readBmp(dir.file("deep.bmp"), img);
    EXPECT_EQ(img.ok, 0);
    EXPECT_EQ(img.bits, bits);
    EXPECT_EQ(img.pixels, nullptr);
  }
}

TEST_F(Imgfrt, DamagedBmpFilesFailCleanly) {
  // A 5x4 8-bit image with the grey ramp: rows of 8 bytes, 1110 bytes in all.
  const std::vector<uint8_t> good = testimg::bmp8(5, 4, ramp(5, 4)).bytes();
  // Returns a copy of good with the given bytes written over it, starting at offset at.
  auto patched = [&](size_t at, std::vector<uint8_t> with) {
    std::vector<uint8_t> b = good;
    std::copy(with.begin(), with.end(), b.begin() + static_cast<long>(at));
    return b;
  };
  // The offsets name header fields: 10 is the pixel data offset, 14 the info header size, 18 the
  // width and height, 30 the compression and 46 the colours-used count.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"not a bitmap", std::vector<uint8_t>(200, 'x')},
      {"huge width and height", patched(18, {0x70, 0x11, 0x01, 0x00, 0x70, 0x11, 0x01, 0x00})},
      {"zero width", patched(18, {0, 0, 0, 0})},
      {"pixel offset past the end", patched(10, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"palette larger than 256", patched(46, {0x01, 0x02, 0, 0})},
      {"run-length compressed", patched(30, {1, 0, 0, 0})},
      {"unknown header size", patched(14, {41, 0, 0, 0})},
      {"index past a short palette", patched(46, {2, 0, 0, 0})},  // ramp uses indexes above 1
      // Pixel data inside the headers would hand the headers out as pixels.
      {"pixel offset 0", patched(10, {0, 0, 0, 0})},
      {"pixel offset inside the info header", patched(10, {20, 0, 0, 0})},
      {"pixel offset inside the palette", patched(10, {14 + 40 + 16, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    testimg::writeBytes(dir.file("bad.bmp"), c.bytes);
    Image img;
    readBmp(dir.file("bad.bmp"), img);
    EXPECT_EQ(img.ok, 0) << c.what;
    EXPECT_EQ(img.pixels, nullptr) << c.what;
  }
  // Truncations every 7 bytes up to 1106; even that last one, which keeps 4 of the final stored
  // row's 5 data bytes, must fail.
  for (size_t cut = 0; cut < good.size(); cut += 7) {
    testimg::writeBytes(dir.file("cut.bmp"), std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)));
    Image img;
    readBmp(dir.file("cut.bmp"), img);
    EXPECT_EQ(img.ok, 0) << "cut at " << cut;
  }
}

TEST_F(Imgfrt, TiffLayoutsDeliverTheSamples) {
  struct Case {
    const char* what;
    int bits;
    uint32_t tile, rowsPerStrip;
    uint16_t compression;
  } cases[] = {
      {"8-bit strips", 8, 0, 1, COMPRESSION_NONE},
      {"16-bit strips", 16, 0, 3, COMPRESSION_NONE},
      {"8-bit tiles", 8, 16, 0, COMPRESSION_NONE},
      {"16-bit tiles, deflate", 16, 16, 0, COMPRESSION_ADOBE_DEFLATE},
      {"8-bit strips, LZW", 8, 0, 2, COMPRESSION_LZW},
      {"one strip longer than the image", 8, 0, 100, COMPRESSION_NONE},
      {"16-bit, strips of the image's height", 16, 0, 21, COMPRESSION_NONE},
  };
  for (const Case& c : cases) {
    // 37 by 21 divides neither into 16-sample tiles nor into 2-row strips, so those layouts end in
    // a partial tile or strip.
    Tiff tiff = testimg::tiff(37, 21, c.bits);
    tiff.tile = c.tile;
    // Tile cases carry 0, which is mapped to 1; write ignores it when tile is set.
    tiff.rowsPerStrip = c.rowsPerStrip ? c.rowsPerStrip : 1;
    tiff.compression = c.compression;
    for (uint32_t i = 0; i < 37 * 21; ++i)
      tiff.samples.push_back(static_cast<uint16_t>(c.bits == 16 ? i * 131 + 40000 : i % 251));
    ASSERT_TRUE(tiff.write(dir.file("img.tif"))) << c.what;
    Image img;
    readTiff(dir.file("img.tif"), img);
    ASSERT_NE(img.ok, 0) << c.what;
    EXPECT_EQ(img.width, 37);
    EXPECT_EQ(img.height, 21);
    EXPECT_EQ(img.bits, c.bits);
    EXPECT_EQ(img.samples, 1);
    for (int32_t y = 0; y < 21; ++y)
      for (int32_t x = 0; x < 37; ++x)
        ASSERT_EQ(img.at(x, y), tiff.samples[y * 37 + x]) << c.what << " " << x << "," << y;
  }
}

// The reader returns full scale minus the stored value: 128 becomes 127 at 8 bits, and 32768
// becomes 32767 at 16.
TEST_F(Imgfrt, MinIsWhiteTiffDeliversBrightness) {
  struct Case {
    int bits;
    std::vector<uint16_t> stored, delivered;
  } const cases[] = {
      {8, {0, 1, 128, 254, 255}, {255, 254, 127, 1, 0}},
      {16, {0, 1, 32768, 65534, 65535}, {65535, 65534, 32767, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    Tiff tiff = testimg::tiff(5, 1, c.bits, c.stored);
    tiff.minIsWhite = true;
    ASSERT_TRUE(tiff.write(dir.file("white.tif")));
    Image img;
    readTiff(dir.file("white.tif"), img);
    ASSERT_NE(img.ok, 0);
    std::vector<uint16_t> delivered;
    for (int32_t x = 0; x < 5; ++x) delivered.push_back(img.at(x, 0));
    EXPECT_EQ(delivered, c.delivered);
  }
}

TEST_F(Imgfrt, OtherTiffKindsFailAndReportWhatTheyHold) {
  struct Case {
    // RGB at 8 and 16 bits, plus one 32-bit sample. No samples are given, so each file holds
    // zeros.
    int bits, samplesPerPixel;
  } cases[] = {{8, 3}, {16, 3}, {32, 1}};
  for (const Case& c : cases) {
    Tiff tiff = testimg::tiff(4, 2, c.bits);
    tiff.samplesPerPixel = c.samplesPerPixel;
    ASSERT_TRUE(tiff.write(dir.file("other.tif")));
    Image img;
    readTiff(dir.file("other.tif"), img);
    EXPECT_EQ(img.ok, 0) << c.bits << "x" << c.samplesPerPixel;
    EXPECT_EQ(img.bits, c.bits);
    EXPECT_EQ(img.samples, c.samplesPerPixel);
    EXPECT_EQ(img.pixels, nullptr);
  }
}

TEST_F(Imgfrt, DamagedTiffFilesFailCleanly) {
  // 40x10 at 16 bits in 2-row strips makes five strips of 160 bytes, 800 bytes of pixels, hence
  // the size check below.
  Tiff tiff = testimg::tiff(40, 10, 16);
  tiff.rowsPerStrip = 2;
  tiff.samples.assign(400, 1234);
  ASSERT_TRUE(tiff.write(dir.file("good.tif")));
  const std::vector<uint8_t> good = testimg::readBytes(dir.file("good.tif"));
  ASSERT_GT(good.size(), 800u);
  // Cuts every 61 bytes, starting from an empty file; none of them may succeed.
  for (size_t cut = 0; cut < good.size(); cut += 61) {
    testimg::writeBytes(dir.file("cut.tif"), std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)));
    Image img;
    readTiff(dir.file("cut.tif"), img);
    EXPECT_EQ(img.ok, 0) << "cut at " << cut;
  }
  // Scrambled bytes after the header: whatever libtiff makes of them, nothing is read out of bounds.
  for (size_t at = 8; at < good.size(); at += 13) {
    std::vector<uint8_t> b = good;
    b[at] ^= 0xA5;
    testimg::writeBytes(dir.file("flip.tif"), b);
    Image img;
    readTiff(dir.file("flip.tif"), img);
    // A flipped byte may land in pixel data, so only the size of a successful read is checked.
    if (img.ok) {
      EXPECT_GT(img.width, 0);
      EXPECT_GT(img.height, 0);
    }
  }
  Image missing;
  readTiff(dir.file("absent.tif"), missing);
  EXPECT_EQ(missing.ok, 0);
  Image notTiff;
  testimg::writeBytes(dir.file("text.tif"), std::vector<uint8_t>(100, 'x'));
  readTiff(dir.file("text.tif"), notTiff);
  EXPECT_EQ(notTiff.ok, 0);
}

// A TIFF whose tile header asks for a tile far larger than the image is refused before
// anything is allocated for it; a large but sane tile still reads.
TEST_F(Imgfrt, TileGeometryIsCheckedBeforeAllocating) {
  Tiff tiff = testimg::tiff(16, 16, 16);
  tiff.tile = 16;
  for (uint16_t i = 0; i < 256; ++i) tiff.samples.push_back(static_cast<uint16_t>(i * 97));
  ASSERT_TRUE(tiff.write(dir.file("tiled.tif")));
  std::vector<uint8_t> bytes = testimg::readBytes(dir.file("tiled.tif"));
  ASSERT_EQ(bytes[0], 'I');  // little-endian, as libtiff writes on this machine
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(bytes[at] | (bytes[at + 1] << 8)); };
  auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
  // The IFD offset sits at byte 4. Each entry follows the 2-byte count as 12 bytes of tag, type,
  // count and value.
  const size_t ifd = u32(4);
  int patched = 0;
  for (uint32_t i = 0; i < u16(ifd); ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    if (u16(entry) != TIFFTAG_TILEWIDTH && u16(entry) != TIFFTAG_TILELENGTH) continue;
    const uint8_t longTile[] = {4, 0, 1, 0, 0, 0, 0, 0, 1, 0};  // LONG, count 1, 65536
    std::memcpy(&bytes[entry + 2], longTile, sizeof longTile);
    ++patched;
  }
  // Both tile tags must have been rewritten, or the refusal below would prove nothing.
  ASSERT_EQ(patched, 2);
  testimg::writeBytes(dir.file("huge_tile.tif"), bytes);
  Image huge;
  readTiff(dir.file("huge_tile.tif"), huge);
  EXPECT_EQ(huge.ok, 0);
  EXPECT_EQ(huge.pixels, nullptr);

  // The image now lies in one 256x256 tile, of which only 256 samples are image.
  tiff.tile = 256;  // larger than the image, as some writers make them: still a sane tile
  ASSERT_TRUE(tiff.write(dir.file("big_tile.tif")));
  Image big;
  readTiff(dir.file("big_tile.tif"), big);
  ASSERT_NE(big.ok, 0);
  // Pixel (15, 15) is sample 255, which holds 255 * 97 = 24735.
  EXPECT_EQ(big.at(15, 15), tiff.samples[255]);
}

TEST_F(Imgfrt, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  // A plain open of a FIFO for reading waits for a writer, and /dev/zero never ends; the reader
  // must refuse both at once.
  ASSERT_EQ(::mkfifo(dir.file("fifo.bmp").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo.tif").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.bmp").c_str()), 0);
  Image img;
  for (const char* name : {"fifo.bmp", "zero.bmp"}) {
    readBmp(dir.file(name), img);
    EXPECT_EQ(img.ok, 0) << name;
  }
  readTiff(dir.file("fifo.tif"), img);
  EXPECT_EQ(img.ok, 0);
}

}  // namespace
