// Setting up a port's camera through the host API, seen in the frames.
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zefo_fixture.h"

namespace {


class ZefoCamera : public ZefoBoard {
 protected:
  // One frame of width x lines from a port, 8- or 16-bit, as delivered.
  std::vector<uint8_t> grab(unsigned port, uint32_t width, uint32_t lines, bool out16 = false) {
    // Port 0 uses the registers prefixed AA, and any other port those prefixed AB.
    const std::string p = port == 0 ? "AA" : "AB";
    // The width register takes width / 4 - 1 and the height register takes lines - 1, so a 64 x 4
    // grab writes 15 and 3. Integer division drops any remainder of the width.
    EXPECT_EQ(write((p + "AreaWidth").c_str(), width / 4 - 1), 0);
    EXPECT_EQ(write((p + "AreaHeight").c_str(), lines - 1), 0);
    EXPECT_EQ(write((p + "OutputFormat").c_str(), out16), 0);
    setLineTiming(p, 1250);
    // Buffer size in bytes: 64 x 4 at 8 bits is 256, and 20 x 5 at 16 bits is 200.
    const size_t bytes = size_t{width} * lines * (out16 ? 2 : 1);
    void* mem = nullptr;
    EXPECT_EQ(ZefoMemAlloc(board_, bytes, 1, &mem), 0);
    std::vector<uint8_t> frame;
    // If the DMA does not start or the buffer does not arrive within kWait, frame stays empty.
    // Callers catch that through empty() or size(). Stop and free below run either way.
    if (ZefoDmaStartRead(board_, port, 0, 0, mem, ZEFO_DMA_FREE_RUN, 1, 0, 5) == 0 &&
        ZefoDmaWaitForBuffer(board_, port, 1, mem, kWait) == 1) {
      const auto* f = static_cast<const uint8_t*>(ZefoMemFrame(mem, 1));
      frame.assign(f, f + bytes);
    }
    EXPECT_EQ(ZefoDmaStop(board_, port, 0, 0), 0);
    EXPECT_EQ(ZefoMemFree(board_, mem), 0);
    return frame;
  }

  // Every call uses the same directory, keyed by process id, and records it again in dirs_. The
  // repeated entries do no harm because remove_all on a path already gone removes nothing.
  std::string scratch(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() / ("zefo_camera_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    dirs_.push_back(dir);
    return (dir / name).string();
  }
  // Removes the scratch directories before the board's own teardown runs.
  void TearDown() override {
    for (const auto& d : dirs_) std::filesystem::remove_all(d);
    ZefoBoard::TearDown();
  }
  std::vector<std::filesystem::path> dirs_;
};

// A grey 16-bit TIFF of width x height samples.
void writeTiff(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint16_t>& samples) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // samples must hold width * height values, with row y starting at y * width. The const_cast is
  // needed because the library's scanline writer takes a non-const buffer.
  for (uint32_t y = 0; y < height; ++y)
    TIFFWriteScanline(t, const_cast<uint16_t*>(&samples[size_t{y} * width]), y, 0);
  TIFFClose(t);
}

TEST_F(ZefoCamera, PortsDifferByDefaultAndTheClassicCallRestoresTheRamp) {
  const auto a = grab(0, 64, 4), b = grab(1, 64, 4);
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b) << "a port mix-up must show";
  EXPECT_EQ(a[8], 8 + 0 + 1) << "port A: the ramp";
  ASSERT_EQ(ZefoSimSetCamera(board_, 1, 0, 8, 0), 0);
  EXPECT_EQ(grab(1, 64, 4), a);
}

TEST_F(ZefoCamera, BadSettingsAreRefusedAndChangeNothing) {
  // A flat scene at level 77 puts 77 in every 8-bit pixel, giving a known frame to compare
  // against.
  ASSERT_EQ(ZefoSimConfigureCamera(board_, 0, "scene=flat,level=77"), 0);
  EXPECT_STREQ(ZefoSimCameraMessage(), "");
  const auto before = grab(0, 32, 2);
  ASSERT_EQ(before[0], 77);
  struct {
    const char* settings;
    int code;
  } const cases[] = {
      {"level=5,brightness=3", ZEFO_ERR_INVALID_ARGUMENT},
      {"level=5,depth=17", ZEFO_ERR_INVALID_ARGUMENT},
      {"level=5,file=/nonexistent/scene.tif", ZEFO_ERR_FILE},
      {"level=5,scene=", ZEFO_ERR_INVALID_ARGUMENT},
  };
  // Each refused text starts with a valid level=5. An unchanged frame afterwards therefore shows
  // that a refusal applies none of its keys, and the message must turn non-empty.
  for (const auto& c : cases) {
    EXPECT_EQ(ZefoSimConfigureCamera(board_, 0, c.settings), c.code) << c.settings;
    EXPECT_STRNE(ZefoSimCameraMessage(), "") << c.settings;
    EXPECT_EQ(grab(0, 32, 2), before) << c.settings;
  }
  // Port 2, a null text and a zero board handle are each refused.
  EXPECT_EQ(ZefoSimConfigureCamera(board_, 2, "depth=8"), ZEFO_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZefoSimConfigureCamera(board_, 0, nullptr), ZEFO_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZefoSimConfigureCamera(0, 0, "depth=8"), ZEFO_ERR_NO_BOARD_HANDLE);
}

TEST_F(ZefoCamera, FileSceneScansTheImageLineByLineAndWraps) {
  const uint32_t w = 16, h = 3;
  std::vector<uint16_t> samples(w * h);
  for (uint32_t i = 0; i < w * h; ++i) samples[i] = static_cast<uint16_t>(i * 1000);
  const std::string path = scratch("scene.tif");
  writeTiff(path, w, h, samples);
  // All defects are zeroed so that the frame carries the file's samples exactly.
  ASSERT_EQ(ZefoSimConfigureCamera(board_, 1, ("depth=16,dsnu=0,prnu=0,falloff=0,noise=0,file=" + path).c_str()), 0)
      << ZefoSimCameraMessage();
  // The grab is 20 x 5, wider and taller than the 16 x 3 image.
  const auto frame = grab(1, 20, 5, true);
  ASSERT_EQ(frame.size(), 20u * 5 * 2);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 20; ++x) {
      // 16-bit pixels arrive low byte first.
      const uint32_t px = frame[2 * (y * 20 + x)] | (frame[2 * (y * 20 + x) + 1] << 8);
      // Columns past the image read 0, and rows wrap. At x 3, y 4 the row is 4 % 3 = 1, so the
      // expected value is samples[19] = 19000.
      const uint32_t expected = x < w ? samples[(y % h) * w + x] : 0;
      ASSERT_EQ(px, expected) << "x " << x << " y " << y;
    }
}

TEST_F(ZefoCamera, AFileSelectsItsSceneOnlyWhenNoSceneIsNamed) {
  const uint32_t w = 16;
  // The image is white, and 0xFFFF seen in 8 bits gives 255. That is distinct from the ramp's 9
  // and the level 77.
  const std::vector<uint16_t> samples(w, 0xFFFF);
  const std::string path = scratch("scene.tif");
  writeTiff(path, w, 1, samples);
  struct {
    std::string settings;
    uint8_t pixel8;  // of the first line
  } const cases[] = {
      {"scene=ramp,file=" + path, 8 + 0 + 1},
      {"file=" + path + ",scene=ramp", 8 + 0 + 1},
      {"scene=flat,level=77,file=" + path, 77},
      {"level=77,file=" + path, 255},
  };
  for (const auto& c : cases) {
    // The camera is reset before each case because settings apply on top of the current camera.
    // Without the reset, one case's scene would carry into the next.
    ASSERT_EQ(ZefoSimSetCamera(board_, 1, 0, 8, 0), 0);
    ASSERT_EQ(ZefoSimConfigureCamera(board_, 1, c.settings.c_str()), 0) << ZefoSimCameraMessage();
    const auto frame = grab(1, 16, 1);
    ASSERT_EQ(frame.size(), 16u);
    EXPECT_EQ(frame[8], c.pixel8) << c.settings;
  }
}

}  // namespace
