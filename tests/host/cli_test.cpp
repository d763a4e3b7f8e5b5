// The velmora program end to end: each case runs it with arguments and checks its exit code
// and output; grabbed images are read back with libpng and libtiff.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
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
#include "velmora_host/parameters.h"
#include "velmora_params.h"
#include "case_name.h"
#include "run_command.h"

namespace {

namespace fs = std::filesystem;

// A scratch path of this process: test runs of other builds on the machine use the same names.
fs::path scratch(const std::string& name) {
  // The test temp directory plus name and this process id, e.g. "x" in process 4242 becomes
  // TempDir/x_4242, so parallel runs never share files.
  return fs::path(::testing::TempDir()) / (name + "_" + std::to_string(getpid()));
}

using CliRun = CommandRun;

// env: assignments put before the program, e.g. "ZEFO_ENABLE_DRA=1"; stderr goes where
// errRedirect says (by default to the output, after stdout's lines in time order).
CliRun runCli(const std::string& args, const std::string& env = "",
              const std::string& errRedirect = "2>&1") {
  // Only the program path is single-quoted, so callers must quote any path with spaces inside args
  // themselves. env comes first so its assignments apply to the program alone.
  return runCommandLine(env + " '" + VELMORA_CLI + "' " + args + " " + errRedirect);
}

// One row of the command table: arguments, expected exit code, and patterns that must and must not
// be found in the merged output.
struct CliCase {
  const char* args;
  int exitCode;            // -2: any failure
  const char* matches;     // regular expression searched in the output
  const char* notMatches;  // null: none
};

// Makes gtest print a failing case as the command line instead of the struct's raw bytes.
void PrintTo(const CliCase& c, std::ostream* os) { *os << "velmora " << c.args; }

class CliTest : public ::testing::TestWithParam<CliCase> {};

// Exit code -2 accepts any non-zero code; any other value must match exactly. notMatches is
// checked only when it is set.
TEST_P(CliTest, ExitCodeAndOutput) {
  const CliCase& c = GetParam();
  const CliRun run = runCli(c.args);
  if (c.exitCode == -2)
    EXPECT_NE(run.exitCode, 0) << run.output;
  else
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
  // regex_search finds the pattern anywhere, so patterns that must start or end the output carry ^
  // or $. [^] is ECMAScript for any character, newlines included.
  EXPECT_TRUE(std::regex_search(run.output, std::regex(c.matches))) << c.matches << "\n" << run.output;
  if (c.notMatches) {
    EXPECT_FALSE(std::regex_search(run.output, std::regex(c.notMatches)))
        << c.notMatches << "\n" << run.output;
  }
}

// Each row runs one command against the simulated board and checks the exit code and the output
// patterns. 2 is the usage code, 1 a refused operation. Rows such as "params" appear several times
// with different patterns, because one pattern covering the whole listing would make std::regex
// recurse too deeply. Test names are derived from the argument strings by namedBy.
INSTANTIATE_TEST_SUITE_P(
    Commands, CliTest,
    ::testing::Values(
        // The program itself: usage, command list and exit code 2 without a (known) command.
        CliCase{"", 2, "velmora: no command given\n[^]*Subcommands:\n  info [^]*\n  boards [^]*Exit codes: 0",
                nullptr},
        CliCase{"bogus", 2, "^velmora: unknown command 'bogus'\n[^]*\n  grab ", "did you mean"},
        CliCase{"graab -n 1", 2, "unknown command 'graab'; did you mean 'grab'\\?", nullptr},
        CliCase{"help", 0, "Subcommands:\n[^]*\n  shading ", nullptr},
        CliCase{"help grab", 0, "--allow-loss[^]*--board ", "Subcommands"},
        CliCase{"help config save", 0, "Save both ports' settings", nullptr},
        CliCase{"help config nope", 2, "unknown command 'nope'", nullptr},
        CliCase{"--version", 0, "^velmora \\d+\\.\\d+\n$", nullptr},
        // The common options in every command's help, nested ones included.
        CliCase{"info --help", 0, "Common options:\n  --board [^]*\n  --applet ", nullptr},
        CliCase{"shading calibrate --help", 0, "--camera [^]*--board ", nullptr},
        CliCase{"boards", 0, R"(^BOARD +CAMERAS +APPLET +DESIGN\n0 +A,B +[^\n]*\(id 0xA410040\) +Plexa \(type 2628\)\n)", nullptr},
        CliCase{"--board 4 info", 1, "velmora: board 4: cannot open board 4: -20 ZEFO_ERR_INVALID_BOARD",
                nullptr},
        // params: one row per parameter, with value, limits, access and category.
        CliCase{"params", 0, R"(\n100 +FG_WIDTH +int +1024 +8\.\.16384 step 4 +rw +ROI\n)", nullptr},
        // Patterns never span the whole listing: std::regex recurses per character.
        CliCase{"params --port B", 0, R"(^Parameters of port B \()", nullptr},
        CliCase{"params --port B", 0, R"(\n600 +FG_TIMEOUT +int +1000000 )", nullptr},
        CliCase{"params", 0,
                R"(\n24110 +FG_GLOBAL_ACCESS +enum +Auto \(0\) +Auto=0, Read=1, Read Write=3, Read Write Change=7 +rwa +)",
                nullptr},
        // An unreadable record keeps its row: a dash, and why (write-only, or the refusal).
        CliCase{"params", 0, R"(\n601 +FG_APC_STOP_TIMEOUT +- +— \(ERR_INVALID_PARAMETER\) )", nullptr},
        CliCase{"params", 0, R"(\n8800 +FG_SENDSOFTWARETRIGGER +enum +— \(write-only\) +Send=1 +wa )", nullptr},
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
        CliCase{"grab -n 1 -o /dev/null/x --pacing off", 1,
                "cannot create the folder /dev/null/x: Not a directory", nullptr},
        CliCase{"grab -n 1 -s FG_WIDTH=1026 --pacing off", 1, "ERR_NOT_ON_STEP", nullptr},
        CliCase{"grab -n 0", 2, "--frames: 0 is out of range 1\\.\\.", nullptr},
        CliCase{"grab -n abc", 2, "--frames: \"abc\" is not a whole number\nRun 'velmora grab --help'",
                nullptr},
        CliCase{"grab --camera scene=web", 1, "names no port", nullptr},
        CliCase{"grab --camera C:scene=web", 1, "unknown port \"C\"", nullptr},
        CliCase{"grab --encoder A:speed=fast", 1, "speed=fast is not a whole number", nullptr},
        CliCase{"grab --gate A:input=9,period=10,length=5", 1, "input=9 is outside 0\\.\\.7", nullptr},
        // config
        // Every file error names its cause beside the applet's code.
        CliCase{"config load /nonexistent/missing.mcf", 1,
                "cannot load /nonexistent/missing.mcf: no such file \\(-5000 ERR_CONFIG_FILE: ",
                nullptr},
        CliCase{"config load cam.txt", 1, "cannot load cam.txt: the name must contain \"\\.mcf\"",
                nullptr},
        CliCase{"grab -n 1 --pacing off --config /nonexistent/missing.mcf", 1,
                "cannot load /nonexistent/missing.mcf: no such file \\(-5000 ERR_CONFIG_FILE: ",
                nullptr},
        CliCase{"config save /nonexistent/dir/c.mcf", 1,
                "the folder /nonexistent/dir does not exist \\(-5001 ERR_CONFIG_FILE_CREATE", nullptr},
        CliCase{"config save cam.MCF", 1, "the name must contain \"\\.mcf\" \\(in lower case\\)",
                nullptr},
        CliCase{"config", 2, "'velmora config' needs one of its commands[^]*\n  save [^]*\n  load ",
                nullptr},
        // lut show: the table the board receives, every 64th entry and the last.
        CliCase{"lut show", 0,
                R"(^Knee LUT of port A as downloaded to the board \(1025 points, outputs 0\.\.65536\)\n +input +curve +output\n +0 +0\.000000 +0\n +4096 +0\.062500 +4096\n)",
                "\n +64 "},
        CliCase{"lut show", 0, R"(\n +61440 +0\.937500 +61440\n +65536 +1\.000000 +65536\n$)", nullptr},
        // The point operations reach the table, not the curve.
        CliCase{"lut show --port B -s FG_KNEE_LUT_GAMMA=0.5", 0,
                R"(\n +57344 +0\.875000 +50176\n)", "port A"},
        CliCase{"lut show -s FG_KNEE_LUT_INVERT=On", 0, R"(\n +0 +0\.000000 +65535\n)", nullptr},
        CliCase{"lut show -s FG_KNEE_LUT_INVERT=On", 0, R"(\n +65536 +1\.000000 +0\n)", nullptr},
        CliCase{"lut show -s FG_KNEE_LUT_GAMMA=11", 1, "FG_KNEE_LUT_GAMMA=11 refused on port A", nullptr},
        CliCase{"lut load /nonexistent/x.lut", 1, "cannot load the knee LUT from /nonexistent/x.lut: no such file",
                "downloaded"},
        CliCase{"lut load cam.mcf", 1, "the name must contain \"\\.lut\"", "ERR_CONFIG_FILE"},
        CliCase{"lut save /nonexistent/dir/x.lut", 1,
                "the folder /nonexistent/dir does not exist \\(-5001 ERR_CONFIG_FILE_CREATE", nullptr},
        // shading
        CliCase{"shading load --port A", 1, "give a --dark or a --bright", nullptr},
        CliCase{"shading load --dark /nonexistent/d.bmp", 1,
                "the dark image /nonexistent/d\\.bmp: no such file \\(-7060 ERR_REFERENCE_IMAGE", nullptr},
        // Narrow windows: a clear downloads 2 x 1024 lines of the whole width.
        CliCase{"shading clear --port B -s FG_WIDTH=64", 0,
                R"(port B: shading coefficients cleared \(offset 0, gain 1 on 64 pixels\))", nullptr},
        CliCase{"shading clear -s FG_WIDTH=128", 0, "on 128 pixels", nullptr},
        // xml
        CliCase{"xml --port C", -2, "port", nullptr},
        CliCase{"xml -o /nonexistent/dir/a.xml", 1, "cannot create /nonexistent/dir/a.xml", nullptr}),
    velmora::test::namedBy([](const CliCase& c) { return std::string(c.args); }));

// The direct register rows appear only when ZEFO_ENABLE_DRA=1 is set for the run: the first one
// has id 50001, a DRA_ name and a hexadecimal value. With 0, no DRA_ name is printed anywhere.
TEST(CliDirectRegisters, ListedWhenEnabled) {
  const CliRun on = runCli("params --port B", "ZEFO_ENABLE_DRA=1");
  ASSERT_EQ(on.exitCode, 0) << on.output;
  EXPECT_TRUE(std::regex_search(on.output, std::regex(R"(\n50001 +DRA_\w+ +register +\d+ \(0x)")))
      << on.output;
  const CliRun off = runCli("params --port B", "ZEFO_ENABLE_DRA=0");
  ASSERT_EQ(off.exitCode, 0) << off.output;
  EXPECT_THAT(off.output, ::testing::Not(::testing::HasSubstr("DRA_")));
}

// Every command refuses a word it does not take, with the usage exit code and before doing
// anything: no board opened, no file written.
TEST(CliExtraArguments, EveryCommandRefusesAnExtraWord) {
  // One scratch base name serves every command, each adding its own suffix, so that a single check
  // afterwards can find any file that was written.
  const fs::path file = scratch("velmora_extra");
  // f opens a single quote that each command closes after its suffix, as in f + "_grab'".
  const std::string f = "'" + file.string();
  const std::string commands[] = {
      "info",
      "boards",
      "params",
      "params --port B",
      "grab -n 1 -o " + f + "_grab'",
      "config save " + f + ".mcf'",
      "config load " + f + ".mcf'",
      "lut show",
      "lut save " + f + ".lut'",
      "lut load " + f + ".lut'",
      "shading load --dark " + f + ".tif'",
      "shading clear",
      "shading show --dark " + f + ".tif'",
      "shading calibrate -n 1 --dark-out " + f + "_d.tif' --bright-out " + f + "_b.tif'",
      "xml -o " + f + ".xml'",
      "view",
      "--board 4 info",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    // The extra word always goes last, after every valid option and path.
    const CliRun run = runCli(command + " surplus");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_THAT(run.output, ::testing::HasSubstr("surplus"));
    // "--board 4 info" would print "cannot open board" if the board were opened, so its absence
    // shows that the word is refused before any board is opened.
    EXPECT_THAT(run.output, ::testing::Not(::testing::HasSubstr("cannot open board")));
  }
  // None of the writing commands may have left its output behind.
  for (const char* left : {"_grab", ".mcf", ".lut", ".xml", "_d.tif", "_b.tif"})
    EXPECT_FALSE(fs::exists(file.string() + left)) << left;
  // The same commands without the extra word are no usage errors (a sample that runs fast).
  for (const char* command : {"info", "boards", "lut show"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(runCli(command).exitCode, 0);
  }
}

// stdout and stderr apart.
struct SplitRun {
  int exitCode;
  std::string out;
  std::string err;
};

// stderr is redirected to a scratch file, read back and removed, so run.output holds stdout alone.
SplitRun runCliSplit(const std::string& args) {
  const fs::path errFile = scratch("velmora_cli_stderr.txt");
  const CliRun run = runCli(args, "", "2>'" + errFile.string() + "'");
  std::ifstream in(errFile);
  // Reads the whole stderr file; a missing file gives an empty string.
  SplitRun split{run.exitCode, run.output, {std::istreambuf_iterator<char>(in), {}}};
  fs::remove(errFile);
  return split;
}

// For each failing command, the "velmora:" message must start stderr and must not appear on
// stdout.
TEST(CliStreams, ErrorsOnStderrOnly) {
  for (const char* args : {"--board 4 info", "bogus", "", "grab -n abc", "config load x.mcf",
                           "get FG_NOPE"}) {
    SCOPED_TRACE(args);
    const SplitRun run = runCliSplit(args);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_THAT(run.out, ::testing::Not(::testing::HasSubstr("velmora:")));
    EXPECT_THAT(run.err, ::testing::StartsWith("velmora: "));
  }
  // Help is normal output: it goes to stdout, with exit 0 and nothing at all on stderr.
  const SplitRun help = runCliSplit("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.out, ::testing::HasSubstr("Subcommands:"));
  EXPECT_EQ(help.err, "");
}

// ---- grab, files read back ----

struct Image {
  // Pixels are stored row by row, so at(x, y) reads index y × width + x; for 64 × 8, (3, 2) is
  // index 131.
  int width = 0, height = 0, bits = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The jump buffer sits in a struct passed as libpng's error pointer, so pngFail can reach it.
struct PngJump {
  std::jmp_buf jump;
};
// libpng's error handler must not return, so it jumps back to the setjmp in readPng.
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
  // setjmp returns 0 on the first pass. After a libpng error it returns 1, and the reader frees
  // its structures, closes the file and reports failure.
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
  // Succeeds only for greyscale PNGs, although width, height and pixels are filled for any colour
  // type.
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
  // The defaulted getter gives a value even when the file has no samples-per-pixel tag.
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  img.width = static_cast<int>(w);
  img.height = static_cast<int>(h);
  img.bits = bits;
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
  img.pixels.clear();
  // Only single-sample images of 8 or 16 bits are read, and any scanline that fails to read ends
  // the loop with false.
  bool ok = spp == 1 && (bits == 8 || bits == 16);
  for (uint32_t y = 0; ok && y < h; ++y) {
    ok = TIFFReadScanline(tif, row.data(), y, 0) == 1;
    for (uint32_t x = 0; ok && x < w; ++x) {
      uint16_t v16 = row[x];
      // 16-bit samples are copied as two bytes in the machine's byte order, in which libtiff
      // delivers them.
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
  // Consumes the single whitespace byte after maxval, so the pixel data starts at the next byte.
  in.get();
  if (magic != "P5" || !in) return false;
  // A maxval above 255 means two bytes per sample, most significant byte first.
  img.bits = maxval > 255 ? 16 : 8;
  const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), {}};
  const size_t bpp = img.bits / 8;
  // The data must fill the image exactly: 64 × 8 at 16 bit needs 1024 bytes, neither more nor
  // fewer.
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

void PrintTo(const GrabCase& c, std::ostream* os) {
  *os << c.format << (c.sixteenBit ? " 16 bit" : " 8 bit");
}

class CliGrabTest : public ::testing::TestWithParam<GrabCase> {
 protected:
  // A folder per case, such as velmora_grab_png16_<pid>, cleared before the run and removed after
  // it.
  void SetUp() override {
    dir = scratch("velmora_grab_" + std::string(GetParam().format) +
                  (GetParam().sixteenBit ? "16" : "8"));
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Opens board 0's applet to see whether FG_FORMAT exists, which the 16-bit cases need.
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
  // Both ports, a 64 × 8 window and pacing off, so the three frames per port come as fast as the
  // board can make them.
  std::string args = "grab -n 3 --pacing off --port both -s FG_WIDTH=64 -s FG_HEIGHT=8 -o '" +
                     dir.string() + "' --format " + c.format;
  if (c.sixteenBit) args += " -s FG_FORMAT=16bit";
  const CliRun run = runCli(args);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, ::testing::HasSubstr("port A: 3 of 3 frames written (64 x 8, "));
  EXPECT_THAT(run.output, ::testing::HasSubstr(", 0 lost"));
  EXPECT_THAT(run.output, ::testing::HasSubstr("Images written to "));

  // Every directory entry counts, so a partial file or leftover of any kind raises the count.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    (void)entry;
    ++files;
  }
  // 2 ports × 3 frames = 6 files.
  EXPECT_EQ(files, 6) << "exactly the frames, no partial files";
  for (char port : {'A', 'B'}) {
    for (int pic = 1; pic <= 3; ++pic) {
      char name[32];
      // The names follow portX_NNNN.ext with four digits, e.g. portA_0001.png.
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
      if (port == 'B') continue;  // port B's camera looks at the web, not the ramp
      EXPECT_EQ(header(img, 0, 0), static_cast<uint32_t>(pic)) << path;
      EXPECT_EQ(header(img, 7, 4), 7u) << path << ": last line";
    }
  }
}

// Three formats, each in 8 and 16 bit, named e.g. "tiff16" from the format and the bit depth.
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

// ---- grab outcomes ----

class CliGrabFolderTest : public ::testing::Test {
 protected:
  // Each test gets its own folder named after it. It is not created here, so grab has to create
  // it.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = scratch(std::string("velmora_grabdir_") + info->name());
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // The common grab arguments: a 64 × 8 window, pacing off and this test's folder. Callers append
  // the count and the ports.
  std::string grab(const std::string& extra) const {
    return "grab --pacing off -s FG_WIDTH=64 -s FG_HEIGHT=8 -o '" + dir.string() + "' " + extra;
  }
  size_t files() const {
    size_t n = 0;
    // Only regular files are counted.
    for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
    return n;
  }
  fs::path dir;
};

// The first grab writes 3 frames on each port, 6 files, and notes.txt makes 7.
TEST_F(CliGrabFolderTest, EarlierFramesAreRefusedOrRemovedWithOverwrite) {
  ASSERT_EQ(runCli(grab("-n 3")).exitCode, 0);
  std::ofstream(dir / "notes.txt") << "kept\n";
  // A second grab into a folder that holds frames is refused without --overwrite, and the count of
  // earlier frames is named.
  const CliRun refused = runCli(grab("-n 2 --port A"));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.output, ::testing::HasSubstr("holds 6 frames of an earlier grab"));
  EXPECT_THAT(refused.output, ::testing::HasSubstr("--overwrite"));
  EXPECT_EQ(files(), 7u) << "nothing touched";

  // With --overwrite, every earlier frame goes, port B's and portA_0003 included. Only the two new
  // port A frames remain besides the notes.
  const CliRun replaced = runCli(grab("-n 2 --port A --overwrite"));
  ASSERT_EQ(replaced.exitCode, 0) << replaced.output;
  EXPECT_TRUE(fs::exists(dir / "portA_0002.png"));
  EXPECT_FALSE(fs::exists(dir / "portA_0003.png"));
  EXPECT_FALSE(fs::exists(dir / "portB_0001.png"));
  EXPECT_TRUE(fs::exists(dir / "notes.txt")) << "only frames are removed";
}

// Two buffers for 60 large frames made as fast as the board can: the files cannot keep up.
TEST_F(CliGrabFolderTest, LostFramesFailTheGrabUnlessAllowed) {
  // With no window set, frames are 1024 × 1024 at 8 bit, as the summary pattern below expects.
  const std::string args = "grab --pacing off -n 60 --buffers 2 --port A -o '" + dir.string() + "'";
  const CliRun lost = runCli(args);
  EXPECT_EQ(lost.exitCode, 1) << lost.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(lost.output, m, std::regex(R"(port A: (\d+) of 60 frames written \(1024 x 1024, 8 bit\), (\d+) lost)")))
      << lost.output;
  // Every one of the 60 frames is either written or counted lost.
  const int written = std::stoi(m[1]), missing = std::stoi(m[2]);
  EXPECT_GT(missing, 0);
  EXPECT_EQ(written + missing, 60);
  EXPECT_EQ(files(), static_cast<size_t>(written)) << "a lost frame leaves no file";
  EXPECT_THAT(lost.output, ::testing::HasSubstr(std::to_string(missing) + " frames were lost"));

  // --overwrite is needed here because the first run left frames in the folder.
  const CliRun allowed = runCli(args + " --overwrite --allow-loss");
  EXPECT_EQ(allowed.exitCode, 0) << allowed.output;
}

// Progress through a pipe: written frames, no line twice, the last one with the total.
TEST_F(CliGrabFolderTest, ProgressCountsWrittenFramesOnce) {
  // Paced, 40 frames of 300 lines take 2.4 s of line time: a progress line a second.
  const CliRun run =
      runCli("grab -n 40 --port both -s FG_WIDTH=256 -s FG_HEIGHT=300 -o '" + dir.string() + "'");
  // 40 frames on two ports make 80 in the progress count.
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::vector<std::string> lines;
  const std::regex progress(R"(grab: (\d+)/80 written[^\n]*)");
  for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), progress);
       it != std::sregex_iterator(); ++it)
    lines.push_back(it->str());
  ASSERT_GE(lines.size(), 2u) << run.output;
  // Only neighbouring lines are compared, so any progress line repeated right after itself fails.
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i], lines[i - 1]);
  EXPECT_THAT(lines.back(), ::testing::HasSubstr("grab: 80/80 written"));
}

// ---- config, lut, shading and xml with files ----

class CliFilesTest : public ::testing::Test {
 protected:
  // Unlike the grab fixture, this folder is created, since the commands only write files into it.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = scratch(std::string("velmora_files_") + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const char* name) const { return (dir / name).string(); }
  std::string quoted(const char* name) const { return "'" + path(name) + "'"; }
  fs::path dir;
};

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// An 8-bit palette BMP, bottom-up, rows padded to 4 bytes.
void writeBmp8(const std::string& path, int width, int height, uint8_t (*pixel)(int x, int y)) {
  // Rows are padded to a multiple of 4 bytes: a width of 6 gives 8, and 256 stays 256.
  const int stride = (width + 3) & ~3;
  // 14-byte file header, 40-byte info header and 256 palette entries of 4 bytes, so pixel data
  // starts at byte 1078.
  const uint32_t offset = 14 + 40 + 256 * 4;
  const uint32_t dataSize = static_cast<uint32_t>(stride * height);
  std::vector<uint8_t> out;
  auto u16 = [&](uint32_t v) { out.push_back(v & 0xFF); out.push_back((v >> 8) & 0xFF); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  out.push_back('B');
  out.push_back('M');
  // The file size, two reserved halfwords written as one zero word, and the data offset.
  u32(offset + dataSize); u32(0); u32(offset);
  // Info header: its size of 40, the width, a positive height (which means bottom-up rows), 1
  // plane and 8 bits per pixel.
  u32(40); u32(static_cast<uint32_t>(width)); u32(static_cast<uint32_t>(height)); u16(1); u16(8);
  // No compression, the data size, zero resolution, 256 palette colours used, and 0 important
  // colours.
  u32(0); u32(dataSize); u32(0); u32(0); u32(256); u32(0);
  // Grey palette: entry i is blue, green and red all equal to i, with a zero pad byte.
  for (int i = 0; i < 256; ++i) { out.push_back(i); out.push_back(i); out.push_back(i); out.push_back(0); }
  // The bottom row is written first, and padding bytes are zero.
  for (int y = height - 1; y >= 0; --y)
    for (int x = 0; x < stride; ++x) out.push_back(x < width ? pixel(x, y) : 0);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                              static_cast<std::streamsize>(out.size()));
}

// A version 1.0 LUT file of `value(i)` for the 1025 points.
void writeLut(const std::string& path, double (*value)(int i)) {
  // A v1.0 header with a [gray] section, then 1025 lines of the form "i,value;" with 12 decimals.
  std::ofstream out(path);
  out << "# KneeLut data file v1.0\n\n[gray]\n\n";
  char line[64];
  for (int i = 0; i < 1025; ++i) {
    std::snprintf(line, sizeof line, "%d,%.12f;\n", i, value(i));
    out << line;
  }
}

TEST_F(CliFilesTest, ConfigSaveThenLoadReportsTheChangedValue) {
  CliRun run = runCli("config save " + quoted("a.mcf") + " --port B -s FG_WIDTH=512");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, ::testing::HasSubstr("saved the configuration of both ports to"));
  run = runCli("config load " + quoted("a.mcf"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Only port B's width differs from the file, so it is the only change reported, from 1024 to
  // 512.
  EXPECT_THAT(run.output, ::testing::HasSubstr("port B  FG_WIDTH: 1024 -> 512\n"));
  EXPECT_THAT(run.output, ::testing::Not(::testing::HasSubstr("port A  FG_WIDTH")));
  EXPECT_THAT(run.output, ::testing::HasSubstr("loaded " + path("a.mcf") + ": "));

  // A file saved with the defaults changes nothing.
  ASSERT_EQ(runCli("config save " + quoted("b.mcf")).exitCode, 0);
  run = runCli("config load " + quoted("b.mcf"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, ::testing::HasSubstr(": 0 values changed\n"));

  // Values the parameters would not take stay out and are named.
  std::string text = readFile(path("b.mcf"));
  // 14 is the length of "FG_WIDTH=1024;", which is replaced by a width the parameter refuses.
  text.replace(text.find("FG_WIDTH=1024;"), 14, "FG_WIDTH=-8;");
  std::ofstream(path("d.mcf")) << text;
  run = runCli("config load " + quoted("d.mcf"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The file still loads with exit 0, and the refused value is reported as skipped.
  EXPECT_THAT(run.output, ::testing::HasSubstr("\nskipped Port A FG_WIDTH=-8\n"));

  // A refused file leaves no doubt: the code's name and a non-zero exit.
  std::ofstream(path("c.mcf")) << "not a configuration file\n";
  // A file that is not a configuration at all is refused with exit 1 and the applet's error name.
  run = runCli("config load " + quoted("c.mcf"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.output, ::testing::HasSubstr("ERR_CONFIG_FILE"));
}

TEST_F(CliFilesTest, LutLoadShowsTheCurveAndSaveWritesOneThatLoadsBack) {
  // The table's inputs are the point index × 64. Point 1 reads 1 / 2048 ≈ 0.000488, which gives
  // output 32 of 65536, and point 1024 reads 0.5, which gives 32768.
  writeLut(path("half.lut"), [](int i) { return i / 2048.0; });
  CliRun run = runCli("lut load " + quoted("half.lut") + " --port B --all --png " + quoted("half.png"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, ::testing::HasSubstr("loaded the knee LUT curve of port B from"));
  EXPECT_TRUE(std::regex_search(run.output, std::regex(R"(\n +64 +0\.000488 +32\n)"))) << run.output;
  EXPECT_TRUE(std::regex_search(run.output, std::regex(R"(\n +65536 +0\.500000 +32768\n)")))
      << run.output;
  const std::regex row(R"(\n +\d+ +[0-9.]+ +\d+)");
  // --all prints every point, so exactly 1025 rows appear.
  EXPECT_EQ(std::distance(std::sregex_iterator(run.output.begin(), run.output.end(), row),
                          std::sregex_iterator()),
            1025);

  // The plot: the curve in white on black, ending halfway up the right edge.
  Image img;
  ASSERT_TRUE(readPng(path("half.png"), img));
  EXPECT_EQ(img.width, 256);
  EXPECT_EQ(img.height, 256);
  // The 256 × 256 plot starts white in the bottom-left corner and reaches the right edge at row
  // 128, half height. Both top corners stay black.
  EXPECT_EQ(img.at(0, 255), 255u);
  EXPECT_EQ(img.at(255, 128), 255u);
  EXPECT_EQ(img.at(255, 0), 0u);
  EXPECT_EQ(img.at(0, 0), 0u);

  // Save writes the port's curve (the identity in a fresh applet); it loads back as such.
  run = runCli("lut save " + quoted("saved.lut") + " --port B");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(readFile(path("saved.lut")), ::testing::HasSubstr("[gray]"));
  run = runCli("lut load " + quoted("saved.lut"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(std::regex_search(run.output, std::regex(R"(\n +65536 +1\.000000 +65536\n)")))
      << run.output;
}

TEST_F(CliFilesTest, ShadingFromBmpReferenceImages) {
  // Dark: 51 everywhere (offset 0.2); bright: 255 on the left half, 128 on the right. A
  // window of 256 pixels: each download sends 2 x 1024 lines of it.
  writeBmp8(path("dark.bmp"), 256, 3, [](int, int) -> uint8_t { return 51; });
  writeBmp8(path("bright.bmp"), 256, 3,
            [](int x, int) -> uint8_t { return x < 128 ? 255 : 128; });
  // The dark image of 51 gives offset 51 / 255 = 0.2, and the bright half of 128 gives gain 255 /
  // 128 ≈ 1.992.
  CliRun run = runCli("shading load --port B -s FG_WIDTH=256 --dark " + quoted("dark.bmp") +
                      " --bright " + quoted("bright.bmp"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, ::testing::HasSubstr("port B: shading coefficients loaded"));
  // The window is set to 256 pixels, so the download covers the 256 pixels of the BMP rows.
  EXPECT_THAT(run.output, ::testing::HasSubstr("256 pixels downloaded, gain shift 0"));
  EXPECT_THAT(run.output, ::testing::HasSubstr("offset  min 0.200000 (pixel 0)  max 0.200000"));
  // 255 / 128 as the 16-bit coefficient holds it.
  EXPECT_THAT(run.output,
              ::testing::HasSubstr("gain    min 1.000000 (pixel 0)  max 1.992188 (pixel 128)"));

  run = runCli("shading show -s FG_WIDTH=256 --dark " + quoted("dark.bmp") + " --bright " +
               quoted("bright.bmp") + " --all --png " + quoted("shading.png"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The --all row for pixel 255, on the right half, shows offset 0.2 and gain 1.992188.
  EXPECT_TRUE(std::regex_search(run.output, std::regex(R"(\n +255 +0\.200000 +1\.992188\n)")))
      << run.output;
  Image img;
  ASSERT_TRUE(readPng(path("shading.png"), img));
  // The shading plot is 512 × 256.
  EXPECT_EQ(img.width, 512);
  EXPECT_EQ(img.height, 256);

  // Only .bmp and .tif reference images: a PNG is refused with the applet's code.
  fs::copy_file(path("dark.bmp"), path("dark.png"));
  // A .png reference is refused with the applet's reference-image error and exit 1.
  run = runCli("shading load --dark " + quoted("dark.png"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.output, ::testing::HasSubstr("-7060 ERR_REFERENCE_IMAGE"));
}

// A camera with fall-off and pixel spread: the calibration's references bring the column
// non-uniformity of a grey field from percent level to below 1 LSB of 8 bit.
TEST_F(CliFilesTest, ShadingCalibrationFlattensTheField) {
  // Port B's simulated camera gets a 12-bit depth with PRNU, DSNU and fall-off, and no noise, so
  // the measured spread comes only from the fixed pattern.
  const CliRun run = runCli("shading calibrate --port B -n 4 --camera B:depth=12,prnu=4,dsnu=4,"
                            "falloff=30,noise=0 -s FG_CAMERA_LINK_CAMTYP=12 -s FG_WIDTH=512 "
                            "-s FG_HEIGHT=64 --dark-out " +
                            quoted("d.tif") + " --bright-out " + quoted("b.tif"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::smatch before, after;
  const std::string number = R"(([0-9.]+) %, ([0-9.]+) LSB of 8 bit)";
  // The before figure is taken as a percentage and must exceed 3. The after figure is taken in LSB
  // of 8 bit and must stay below 1.
  ASSERT_TRUE(std::regex_search(run.output, before, std::regex("before .*spread " + number)))
      << run.output;
  ASSERT_TRUE(std::regex_search(run.output, after, std::regex("after .*spread " + number)))
      << run.output;
  EXPECT_GT(std::stod(before[1]), 3.0) << "the raw field is several percent uneven";
  EXPECT_LT(std::stod(after[2]), 1.0) << "corrected: below 1 LSB of 8 bit";
  // The references are 16-bit TIFF images of the window.
  Image img;
  // The bright reference is a 16-bit TIFF covering the 512 × 64 window.
  ASSERT_TRUE(readTiff(path("b.tif"), img));
  EXPECT_EQ(img.bits, 16);
  EXPECT_EQ(img.width, 512);
  EXPECT_EQ(img.height, 64);
  // They load as any reference image does.
  const CliRun load = runCli("shading load --port B --dark " + quoted("d.tif") + " --bright " +
                             quoted("b.tif") + " -s FG_WIDTH=512");
  // The calibration's own references must load through the ordinary shading load.
  EXPECT_EQ(load.exitCode, 0) << load.output;
}

TEST_F(CliFilesTest, XmlIsWellFormedAndTheFileHoldsTheSameBytes) {
  for (const char* port : {"A", "B"}) {
    SCOPED_TRACE(port);
    const CliRun out = runCli(std::string("xml --port ") + port);
    ASSERT_EQ(out.exitCode, 0) << out.output.substr(0, 500);
    // rfind with position 0 tests whether the output begins with the XML declaration.
    EXPECT_EQ(out.output.rfind("<?xml", 0), 0u);
    EXPECT_THAT(out.output, ::testing::HasSubstr("</RegisterDescription>"));

    // The port's categories are the document's; every parameter the document lists is one of
    // the port's, under the category node the port's tree gives it.
    auto lib = velmora::host::AppletLibrary::load();
    velmora::host::Applet applet(lib, 0);
    // The port's own parameter catalog, opened on board 0, is compared against the printed
    // document.
    const velmora::host::ParameterCatalog catalog(applet, *velmora::host::parsePort(port));
    // Category names may hold "/" themselves, so a path is compared cleaned as a whole: it
    // ends with the name of the node that holds the parameter.
    auto cleaned = [](std::string path) {
      // Keeps only letters and digits, so "ROI/Size" becomes "ROISize".
      std::erase_if(path, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
      return path;
    };
    auto endsWith = [](const std::string& s, const std::string& tail) {
      return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    // Scanned by hand: std::regex recurses per character and would overflow on the document.
    std::vector<std::string> nodes;
    int described = 0;
    const std::string open = "<Category Name='", close = "</Category>";
    const std::string featureOpen = "<pFeature>", featureClose = "</pFeature>";
    for (size_t at = out.output.find(open); at != std::string::npos;
         at = out.output.find(open, at + 1)) {
      const size_t nameEnd = out.output.find('\'', at + open.size());
      // Features are taken from the category's opening tag up to the first closing tag after it.
      const size_t end = out.output.find(close, at);
      ASSERT_NE(end, std::string::npos);
      const std::string name = out.output.substr(at + open.size(), nameEnd - at - open.size());
      nodes.push_back(name);
      for (size_t f = out.output.find(featureOpen, at); f < end;
           f = out.output.find(featureOpen, f + 1)) {
        const size_t from = f + featureOpen.size();
        const std::string feature = out.output.substr(from, out.output.find(featureClose, from) - from);
        // Only names starting with FG_ are parameters; any other feature is a child category and
        // is skipped.
        if (feature.rfind("FG_", 0) != 0) continue;  // a child category
        const auto* p = catalog.find(feature);
        ASSERT_NE(p, nullptr) << feature;
        // The cleaned category path of each listed parameter must end with the name of the node
        // that lists it.
        EXPECT_TRUE(endsWith(cleaned(p->category), name)) << feature << " in " << name;
        ++described;
      }
    }
    // The reverse check: every tree parameter with a category must match some node of the
    // document.
    for (const auto& p : catalog.all()) {
      if (!p.inTree || p.category.empty()) continue;
      EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(),
                              [&](const std::string& n) { return endsWith(cleaned(p.category), n); }))
          << p.category;
    }
    // At least 21 parameters must have been matched under a category node, so an empty or almost
    // empty tree fails.
    EXPECT_GT(described, 20);

    const std::string file = path("port.xml");
    const CliRun written = runCli(std::string("xml --port ") + port + " -o '" + file + "'");
    ASSERT_EQ(written.exitCode, 0) << written.output;
    // With -o, nothing goes to stdout, and the file holds exactly the bytes printed before.
    EXPECT_EQ(written.output, "");
    EXPECT_EQ(readFile(file), out.output);
  }
}

}  // namespace
