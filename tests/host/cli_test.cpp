// The velmora program end to end: each case runs it with arguments and checks its exit code
// and output; grabbed images are read back with libpng and libtiff.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "velmora_host/applet.h"
#include "velmora_params.h"

namespace {

namespace fs = std::filesystem;

struct CliRun {
  int exitCode;
  std::string output;  // stdout and stderr
};

CliRun runCli(const std::string& args) {
  const std::string command = std::string("'") + VELMORA_CLI + "' " + args + " 2>&1";
  CliRun run{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) run.output.append(buf, n);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

struct CliCase {
  const char* args;
  int exitCode;            // -2: any failure
  const char* matches;     // regular expression searched in the output
  const char* notMatches;  // null: none
};

class CliTest : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliTest, ExitCodeAndOutput) {
  const CliCase& c = GetParam();
  const CliRun run = runCli(c.args);
  if (c.exitCode == -2)
    EXPECT_NE(run.exitCode, 0) << run.output;
  else
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
  EXPECT_TRUE(std::regex_search(run.output, std::regex(c.matches))) << c.matches << "\n" << run.output;
  if (c.notMatches) {
    EXPECT_FALSE(std::regex_search(run.output, std::regex(c.notMatches)))
        << c.notMatches << "\n" << run.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CliTest,
    ::testing::Values(
        // params: one row per parameter, with value, limits, access and category.
        CliCase{"params", 0, R"(\n100 +FG_WIDTH +int +1024 +8\.\.16384 step 4 +rw +ROI\n)", nullptr},
        CliCase{"params --port B", 0, R"(Parameters of port B[^]*\n600 +FG_TIMEOUT +int +1000000 )",
                nullptr},
        CliCase{"params", 0,
                R"(\n24110 +FG_GLOBAL_ACCESS +enum +Auto \(0\) +Auto=0, Read=1, Read Write=3, Read Write Change=7 +rwa +)",
                nullptr},
        // An unreadable record keeps its row, with the error name as its value.
        CliCase{"params", 0, R"(\n601 +FG_APC_STOP_TIMEOUT +- +ERR_INVALID_PARAMETER )", nullptr},
        CliCase{"params --port C", -2, "port", nullptr},
        // get
        CliCase{"get FG_WIDTH 200", 0, "FG_WIDTH = 1024\nFG_HEIGHT = 1024\n", nullptr},
        CliCase{"get FG_REVNR --port B", 0, "FG_REVNR = 3.008\n", nullptr},
        CliCase{"get FG_NOPE", 1, "no parameter FG_NOPE", nullptr},
        CliCase{"get FG_APC_STOP_TIMEOUT", 1, "ERR_INVALID_PARAMETER", nullptr},
        // set: applied in order, each read back.
        CliCase{"set FG_WIDTH=512 FG_HEIGHT=16 --port B", 0, "FG_WIDTH = 512\nFG_HEIGHT = 16\n",
                nullptr},
        CliCase{"set FG_GLOBAL_ACCESS=RW FG_GLOBAL_ACCESS=Read", 0,
                R"(FG_GLOBAL_ACCESS = Read Write \(3\)\nFG_GLOBAL_ACCESS = Read \(1\)\n)", nullptr},
        CliCase{"set FG_WIDTH=1026", 1,
                R"(FG_WIDTH=1026 refused on port A: -7080 ERR_NOT_ON_STEP.*limits: 8\.\.16384 step 4)",
                nullptr},
        CliCase{"set FG_WIDTH=4", 1, "ERR_OUT_OF_RANGE", nullptr},
        CliCase{"set FG_REVNR=2", 1, "ERR_READ_ONLY", nullptr},
        CliCase{"set FG_GLOBAL_ACCESS=Everything", 1,
                "not an entry; entries: Auto=0, Read=1, Read Write=3, Read Write Change=7", nullptr},
        // The first refusal ends the command: later assignments are not applied.
        CliCase{"set FG_WIDTH=512 FG_HEIGHT=0 FG_XOFFSET=4", 1, "FG_WIDTH = 512\n[^]*FG_HEIGHT=0",
                "FG_XOFFSET ="},
        CliCase{"set FG_WIDTH", 1, "no NAME=VALUE assignment", nullptr},
        // grab refusals
        CliCase{"grab -n 1 -o /dev/null/x --pacing off", 1, "cannot create /dev/null/x", nullptr},
        CliCase{"grab -n 1 -s FG_WIDTH=1026 --pacing off", 1, "ERR_NOT_ON_STEP", nullptr},
        CliCase{"grab -n 0", -2, "frames", nullptr}));

// ---- grab, files read back ----

struct Image {
  int width = 0, height = 0, bits = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

struct PngJump {
  std::jmp_buf jump;
};
void pngFail(png_structp png, png_const_charp) {
  std::longjmp(static_cast<PngJump*>(png_get_error_ptr(png))->jump, 1);
}

bool readPng(const std::string& path, Image& img) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  PngJump jump;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &jump, pngFail, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> row;
  if (setjmp(jump.jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  img.width = static_cast<int>(png_get_image_width(png, info));
  img.height = static_cast<int>(png_get_image_height(png, info));
  img.bits = png_get_bit_depth(png, info);
  const bool grey = png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY;
  row.resize(png_get_rowbytes(png, info));
  img.pixels.clear();
  for (int y = 0; y < img.height; ++y) {
    png_read_row(png, row.data(), nullptr);
    for (int x = 0; x < img.width; ++x)
      img.pixels.push_back(img.bits == 16 ? (row[2 * x] << 8) | row[2 * x + 1] : row[x]);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return grey;
}

bool readTiff(const std::string& path, Image& img) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  uint32_t w = 0, h = 0;
  uint16_t bits = 0, spp = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  img.width = static_cast<int>(w);
  img.height = static_cast<int>(h);
  img.bits = bits;
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
  img.pixels.clear();
  bool ok = spp == 1 && (bits == 8 || bits == 16);
  for (uint32_t y = 0; ok && y < h; ++y) {
    ok = TIFFReadScanline(tif, row.data(), y, 0) == 1;
    for (uint32_t x = 0; ok && x < w; ++x) {
      uint16_t v16 = row[x];
      if (bits == 16) std::memcpy(&v16, row.data() + 2 * x, 2);
      img.pixels.push_back(v16);
    }
  }
  TIFFClose(tif);
  return ok;
}

bool readPgm(const std::string& path, Image& img) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> img.width >> img.height >> maxval;
  in.get();
  if (magic != "P5" || !in) return false;
  img.bits = maxval > 255 ? 16 : 8;
  const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), {}};
  const size_t bpp = img.bits / 8;
  if (data.size() != static_cast<size_t>(img.width) * img.height * bpp) return false;
  img.pixels.clear();
  for (size_t i = 0; i < data.size(); i += bpp)
    img.pixels.push_back(bpp == 2 ? (data[i] << 8) | data[i + 1] : data[i]);
  return true;
}

struct GrabCase {
  const char* format;
  const char* extension;
  bool sixteenBit;
};

class CliGrabTest : public ::testing::TestWithParam<GrabCase> {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("velmora_grab_" + std::string(GetParam().format) + (GetParam().sixteenBit ? "16" : "8"));
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  static bool appletHasFormat() {
    auto lib = velmora::host::AppletLibrary::load();
    velmora::host::Applet applet(lib, 0);
    return applet.exports().Fg_getParameterIdByName(applet.fg(), "FG_FORMAT") == FG_FORMAT;
  }
  fs::path dir;
};

// The test pattern's header: pixels 0-3 of a line carry the picture number, 4-7 the line.
uint32_t header(const Image& img, int y, int first) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= (img.at(first + i, y) & 0xFF) << (8 * i);
  return v;
}

TEST_P(CliGrabTest, WritesReadableFramesOfBothPorts) {
  const GrabCase& c = GetParam();
  if (c.sixteenBit && !appletHasFormat()) GTEST_SKIP() << "the applet has no FG_FORMAT yet";
  std::string args = "grab -n 3 --pacing off --port both -s FG_WIDTH=64 -s FG_HEIGHT=8 -o '" +
                     dir.string() + "' --format " + c.format;
  if (c.sixteenBit) args += " -s FG_FORMAT=16bit";
  const CliRun run = runCli(args);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, ::testing::HasSubstr("port A: 3 of 3 frames written (64 x 8, "));
  EXPECT_THAT(run.output, ::testing::HasSubstr(", 0 lost"));
  EXPECT_THAT(run.output, ::testing::HasSubstr("Images written to "));

  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 6) << "exactly the frames, no partial files";
  for (char port : {'A', 'B'}) {
    for (int pic = 1; pic <= 3; ++pic) {
      char name[32];
      std::snprintf(name, sizeof name, "port%c_%04d.%s", port, pic, c.extension);
      const std::string path = (dir / name).string();
      Image img;
      const bool ok = std::string(c.format) == "png"    ? readPng(path, img)
                      : std::string(c.format) == "tiff" ? readTiff(path, img)
                                                        : readPgm(path, img);
      ASSERT_TRUE(ok) << path;
      EXPECT_EQ(img.width, 64) << path;
      EXPECT_EQ(img.height, 8) << path;
      EXPECT_EQ(img.bits, c.sixteenBit ? 16 : 8) << path;
      EXPECT_EQ(header(img, 0, 0), static_cast<uint32_t>(pic)) << path;
      EXPECT_EQ(header(img, 7, 4), 7u) << path << ": last line";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CliGrabTest,
                         ::testing::Values(GrabCase{"png", "png", false},
                                           GrabCase{"tiff", "tif", false},
                                           GrabCase{"pgm", "pgm", false},
                                           GrabCase{"png", "png", true},
                                           GrabCase{"tiff", "tif", true},
                                           GrabCase{"pgm", "pgm", true}),
                         [](const auto& info) {
                           return std::string(info.param.format) +
                                  (info.param.sixteenBit ? "16" : "8");
                         });

}  // namespace
