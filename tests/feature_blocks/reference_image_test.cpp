/*
 * Loads dark and bright reference images for line shading from BMP and TIFF files and checks the
 * offsets, gains and shift of the coefficient download that follows. The dark image gives
 * per-column offsets as a fraction of full scale, and the bright image gives per-column gains and
 * the shift. Images are built in a temporary directory with the testimg helpers, and the last
 * download is read from the fixture's trace.
 */
#include <string>
#include <vector>

#include "../platform/imgfrt/image_files.h"
#include "shading_fixture.h"

namespace {

using Words = std::vector<uint64_t>;

class ReferenceImages : public ShadingTest {
 protected:
  void SetUp() override {
    ShadingTest::SetUp();
    // An 8-pixel line, so every download here carries at least 8 columns.
    ASSERT_EQ(set(FG_WIDTH, 8), 0);
  }
  // Names both images and loads them; the download, if any, is in the trace.
  int load(const std::string& dark, const std::string& bright, unsigned port = 0) {
    EXPECT_EQ(setText(FG_LINESHADING_SUB_FILENAME, dark, port), 0);
    EXPECT_EQ(setText(FG_LINESHADING_MULT_FILENAME, bright, port), 0);
    traceOn();
    return set(FG_LINESHADING_LOAD_FROM_FILE, 1, port);
  }
  // An 8-bit BMP whose column x holds the rows of columns[x].
  std::string bmp(const std::string& name, const std::vector<std::vector<uint8_t>>& columns) {
    const int32_t w = static_cast<int32_t>(columns.size());
    const int32_t h = static_cast<int32_t>(columns[0].size());
    std::vector<uint8_t> s(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) s[static_cast<size_t>(y) * w + x] = columns[x][y];
    const std::string path = dir.file(name);
    testimg::writeBytes(path, testimg::bmp8(w, h, s).bytes());
    return path;
  }
  std::string tiff(const std::string& name, testimg::Tiff t) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(t.write(path));
    return path;
  }
  testimg::TempDir dir;
};

TEST_F(ReferenceImages, DarkImageGivesOffsets) {
  // Rows 12, 13, 13, 13: every column averages 12.75, that is 0.05 of full scale.
  const std::string dark = bmp("dark.bmp", std::vector<std::vector<uint8_t>>(8, {12, 13, 13, 13}));
  ASSERT_EQ(load(dark, ""), 0);
  const Download d = lastDownload();
  // 0.05 of full scale becomes 3277. With no bright image every gain word is 32768.
  EXPECT_EQ(d.offsets, Words(8, 3277));
  EXPECT_EQ(d.gains, Words(8, 32768));
}

TEST_F(ReferenceImages, BrightImageGivesGainsBoundOnceAColumnIsDark) {
  // Column means 255, 127.5 and 0: gains 1, 2 and the dark-column bound 7.998046875; the rest of
  // the line up to the image width is neutral.
  const std::string bright = bmp("bright.bmp", {{255, 255}, {127, 128}, {0, 0}});
  ASSERT_EQ(load("", bright), 0);
  const Download d = lastDownload();
  EXPECT_EQ(d.shift, 2u);
  // Gain words scale by 2^(15 - shift), which matches every test here. At shift 2, gain 1 is 8192,
  // gain 2 is 16384, and 65520 / 8192 is the bound 7.998046875.
  EXPECT_EQ(d.gains, (Words{8192, 16384, 65520, 8192, 8192, 8192, 8192, 8192}));
  EXPECT_EQ(d.offsets, Words(8, 0));
}

TEST_F(ReferenceImages, SixteenBitTiffRaisesTheBound) {
  testimg::Tiff t = testimg::tiff(8, 2, 16);
  // Each column holds 32767 over 32768, a mean of 32767.5 that is half of 65535, so the gain is
  // 2.0. At shift 1 that is 2 * 2^14 = 32768.
  for (int i = 0; i < 16; ++i) t.samples.push_back(i < 8 ? 32767 : 32768);
  ASSERT_EQ(load("", tiff("bright.tif", t)), 0);
  const Download d = lastDownload();
  EXPECT_EQ(d.shift, 1u);
  EXPECT_EQ(d.gains, Words(8, 32768)) << "gain 2.0 in every column";
}

TEST_F(ReferenceImages, ImageWidthAgainstTheLine) {
  struct Case {
    int columns;
    size_t sent;
  } cases[] = {{4, 8}, {12, 12}};  // narrower: padded to FG_WIDTH; wider: all columns
  for (const Case& c : cases) {
    const std::string dark =
        bmp("dark.bmp", std::vector<std::vector<uint8_t>>(static_cast<size_t>(c.columns), {51}));
    ASSERT_EQ(load(dark, ""), 0);
    Words expected(c.sent, 0);
    // 51 of 255 is 0.2, which is 13107 in the offset word; the padded columns get 0.
    for (int px = 0; px < c.columns; ++px) expected[px] = 13107;  // 0.2 of full scale
    EXPECT_EQ(lastDownload().offsets, expected) << c.columns;
  }
}

TEST_F(ReferenceImages, UnsuitableImagesAreRefusedAndNothingIsSent) {
  testimg::Tiff rgb = testimg::tiff(4, 2, 8);
  rgb.samplesPerPixel = 3;
  testimg::Bmp deep = testimg::bmp8(4, 2, std::vector<uint8_t>(8, 9));
  deep.bits = 24;
  testimg::writeBytes(dir.file("deep.bmp"), deep.bytes());
  std::vector<uint8_t> cut = testimg::bmp8(8, 8, std::vector<uint8_t>(64, 9)).bytes();
  cut.resize(cut.size() - 20);
  testimg::writeBytes(dir.file("cut.bmp"), cut);
  testimg::writeBytes(dir.file("garbage.tif"), std::vector<uint8_t>(300, 0x49));
  const std::string good = bmp("good.bmp", std::vector<std::vector<uint8_t>>(8, {200}));
  // A BMP named as a TIFF goes to the TIFF reader.
  testimg::writeBytes(dir.file("dark.tif.bmp"), testimg::bmp8(8, 1, std::vector<uint8_t>(8, 9)).bytes());
  testimg::writeBytes(dir.file("dark.png"), testimg::bmp8(8, 1, std::vector<uint8_t>(8, 9)).bytes());
  const std::string refused[] = {tiff("rgb.tif", rgb), dir.file("deep.bmp"), dir.file("dark.png"),
                                 dir.file("cut.bmp"),  dir.file("garbage.tif"),
                                 dir.file("absent.bmp"), dir.file("dark.tif.bmp")};
  // Each image is refused both as the dark image next to a good bright one and as the bright image
  // next to a good dark one, and no AACoefData write follows either way.
  for (const std::string& name : refused) {
    EXPECT_EQ(load(name, good), ERR_REFERENCE_IMAGE) << name;
    EXPECT_TRUE(writesTo("AACoefData").empty()) << name;
    EXPECT_EQ(load(good, name), ERR_REFERENCE_IMAGE) << name;
    EXPECT_TRUE(writesTo("AACoefData").empty()) << name;
  }
}

TEST_F(ReferenceImages, TiffNamedWithBothExtensionsIsReadAsTiff) {
  testimg::Tiff t = testimg::tiff(8, 1, 8, std::vector<uint16_t>(8, 51));
  ASSERT_EQ(load(tiff("dark.tif.bmp", t), ""), 0);
  EXPECT_EQ(lastDownload().offsets, Words(8, 13107));
}

TEST_F(ReferenceImages, NoImagesLoadIdentityAndTheHostManagerIsNoLongerCurrent) {
  // A host-side manager with gain 1.5 on every pixel. After the file load its writeLine returns 0
  // but sends nothing.
  ShadingMaster* m = alloc();
  for (int px = 0; px < 8; ++px) ASSERT_EQ(mult(m, px, 1.5f), 0);
  ASSERT_EQ(load("", ""), 0);
  EXPECT_EQ(lastDownload().gains, Words(8, 32768));
  traceOn();
  EXPECT_EQ(writeLine(m), 0);
  EXPECT_TRUE(trace().empty());
  freeManager(m);
}

TEST_F(ReferenceImages, DimColumnsMakeGainsTooLargeAndTheLoadSaysSo) {
  // Mean 20 without a dark column: gain 12.75 is not bounded, and the download refuses it.
  const std::string bright = bmp("dim.bmp", std::vector<std::vector<uint8_t>>(8, {20}));
  EXPECT_EQ(load("", bright), -1);
  EXPECT_TRUE(writesTo("AACoefData").empty());
}

}  // namespace
