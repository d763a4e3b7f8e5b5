// What the page shows of a picture: statistics, line profiles, the scaled 8-bit image, JPEG.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdint>
#include <vector>

#include "frame.h"

namespace {

using velmora::view::Frame;

// Builds a frame from the given bytes as they stand; the tests pass one byte per pixel, so the
// data's size matches width times height unless a test wants a short buffer on purpose.
Frame frame8(int width, int height, std::vector<uint8_t> data) {
  Frame f;
  f.picture = 7;
  f.width = width;
  f.height = height;
  f.data = std::move(data);
  return f;
}

// Packs each 16-bit sample low byte first, so 0x1234 is stored as 0x34 then 0x12; fullScale is the
// value that the statistics and the display image treat as the top of the range.
Frame frame16(int width, int height, const std::vector<uint16_t>& values, uint32_t fullScale) {
  Frame f;
  f.width = width;
  f.height = height;
  f.bytesPerPixel = 2;
  f.fullScale = fullScale;
  for (uint16_t v : values) {
    f.data.push_back(static_cast<uint8_t>(v & 0xFF));
    f.data.push_back(static_cast<uint8_t>(v >> 8));
  }
  return f;
}

TEST(FrameStats, EightBitValuesGoToTheirOwnBin) {
  // The six values add up to 482: 0 + 10 + 255 + 10 + 7 + 200.
  const Frame f = frame8(3, 2, {0, 10, 255, 10, 7, 200});
  const auto s = velmora::view::frameStats(f);
  EXPECT_EQ(s.min, 0u);
  EXPECT_EQ(s.max, 255u);
  EXPECT_DOUBLE_EQ(s.mean, 482.0 / 6);
  ASSERT_EQ(s.histogram.size(), 256u);
  EXPECT_EQ(s.histogram[0], 1u);
  EXPECT_EQ(s.histogram[10], 2u);
  EXPECT_EQ(s.histogram[7], 1u);
  EXPECT_EQ(s.histogram[200], 1u);
  EXPECT_EQ(s.histogram[255], 1u);
}

TEST(FrameStats, SixteenBitSamplesAreLittleEndianAndBinnedOverFullScale) {
  // 12-bit full scale: 16 values per bin; above full scale counts in the last bin.
  const Frame f = frame16(4, 1, {15, 16, 4095, 0x1234}, 4095);
  // at(3) rebuilds the fourth sample from its two bytes, which checks the packing before the
  // statistics depend on it.
  EXPECT_EQ(f.at(3), 0x1234u);
  const auto s = velmora::view::frameStats(f);
  EXPECT_EQ(s.min, 15u);
  EXPECT_EQ(s.max, 0x1234u);
  // Traced with 16 values per bin: 15 falls in bin 0, 16 in bin 1, 4095 in bin 255, and 0x1234
  // (4660) is above full scale, so it also lands in bin 255.
  EXPECT_EQ(s.histogram[0], 1u);
  EXPECT_EQ(s.histogram[1], 1u);
  EXPECT_EQ(s.histogram[255], 2u);
}

// A 0 x 0 frame still gets all 256 bins, so callers can index the histogram without checking for
// an empty frame.
TEST(FrameStats, EmptyFrameHasZeroStatistics) {
  const auto s = velmora::view::frameStats(frame8(0, 0, {}));
  EXPECT_EQ(s.max, 0u);
  EXPECT_EQ(s.mean, 0.0);
  EXPECT_EQ(s.histogram.size(), 256u);
}

TEST(LineProfile, GivesTheWholeLineAndNothingOutsideTheFrame) {
  const Frame f = frame16(3, 2, {1, 2, 3, 400, 500, 600}, 65535);
  EXPECT_EQ(velmora::view::lineProfile(f, 1), (std::vector<uint32_t>{400, 500, 600}));
  EXPECT_EQ(velmora::view::lineProfile(f, 0), (std::vector<uint32_t>{1, 2, 3}));
  // Row 2 is one past the last row and row -1 is before the first, so both give an empty profile
  // instead of reading outside the data.
  EXPECT_TRUE(velmora::view::lineProfile(f, 2).empty());
  EXPECT_TRUE(velmora::view::lineProfile(f, -1).empty());
  Frame cut = f;
  cut.data.resize(cut.data.size() - 1);  // shorter than its geometry
  // Row 0 needs only the first 6 of the 11 bytes that remain, yet it is still empty: a buffer
  // shorter than its geometry is refused as a whole.
  EXPECT_TRUE(velmora::view::lineProfile(cut, 0).empty());
}

TEST(DisplayImage, ShrinksByWholeBlocksAndScalesFullScaleTo255) {
  // 5 x 2 into at most 2 pixels a side: factor 3, blocks of 3 x 2 and a last one of 2 x 2.
  const Frame f = frame16(5, 2, {0, 4095, 4095, 0, 4095, 4095, 4095, 4095, 0, 4095}, 4095);
  const auto d = velmora::view::displayImage(f, 2);
  // Width 5 over factor 3 rounds up to 2 blocks, and height 2 over factor 3 rounds up to 1 row.
  ASSERT_EQ(d.width, 2);
  ASSERT_EQ(d.height, 1);
  EXPECT_EQ(d.pixels[0], 213);  // 5 of 6 at full scale
  EXPECT_EQ(d.pixels[1], 128);  // 2 of 4 at full scale, rounded
  // A frame already inside the limit is left at factor 1, and 8-bit values are kept as they are.
  const auto same = velmora::view::displayImage(frame8(2, 1, {0, 255}), 2048);
  EXPECT_EQ(same.width, 2);
  EXPECT_EQ(same.pixels, (std::vector<uint8_t>{0, 255}));
  // Values above full scale stay at white.
  EXPECT_EQ(velmora::view::displayImage(frame16(1, 1, {9000}, 4095), 16).pixels[0], 255);
  // Three bytes for a 2 x 2 frame are too few, and the result is an empty image of width 0.
  EXPECT_EQ(velmora::view::displayImage(frame8(2, 2, {1, 2, 3}), 16).width, 0);
}

// Encodes a horizontal ramp from 0 to 252 in steps of 4, then decodes it with libjpeg-turbo as
// grey pixels.
TEST(Jpeg, DecodesToTheDisplayImage) {
  velmora::view::DisplayImage image;
  image.width = 64;
  image.height = 16;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x) image.pixels.push_back(static_cast<uint8_t>(x * 4));
  const std::string jpeg = velmora::view::encodeJpeg(image, 95);
  tjhandle d = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  ASSERT_EQ(tjDecompressHeader3(d, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                                &w, &h, &sub, &space),
            0);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 16);
  std::vector<uint8_t> out(64 * 16);
  ASSERT_EQ(tjDecompress2(d, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                          out.data(), 64, 0, 16, TJPF_GRAY, 0),
            0);
  tjDestroy(d);
  // JPEG is lossy even at quality 95, so each decoded pixel only has to lie within 6 of its
  // source.
  for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], image.pixels[i], 6) << i;
  // An image with no pixels and no size cannot be encoded and throws.
  EXPECT_THROW(velmora::view::encodeJpeg({}, 90), std::exception);
}

}  // namespace
