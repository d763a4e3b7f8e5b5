/*
 * Saves and loads the knee lookup curve as text files: the name goes through FG_KNEE_LUT_FILE and
 * the action through FG_KNEE_LUT_SAVE_LOAD_FILE. The fixture supplies a temporary directory, file
 * read and write helpers, and curve access per port and channel. Each load or save sets the name
 * first and triggers the action only if that succeeded. Tests compare saved files byte for byte
 * with the writer's format, check how the reader maps lines to points, and check that refused or
 * failed operations leave the curve and existing files as they were.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file_fixture.h"
#include "velmora_knee_lut.h"

namespace {

namespace fs = std::filesystem;
constexpr int kPoints = KNEE_LUT_POINTS;

class LutFileTest : public FileAppletTest {
 protected:
  int setName(const std::string& name, unsigned port = 0) {
    return x().Fg_setParameterWithType(fg, FG_KNEE_LUT_FILE, name.c_str(), port,
                                       FG_PARAM_TYPE_CHAR_PTR);
  }
  int save(const std::string& name, unsigned port = 0) {
    const int r = setName(name, port);
    return r != 0 ? r : set(FG_KNEE_LUT_SAVE_LOAD_FILE, FG_SAVE_LUT_TO_FILE, port);
  }
  int load(const std::string& name, unsigned port = 0) {
    const int r = setName(name, port);
    return r != 0 ? r : set(FG_KNEE_LUT_SAVE_LOAD_FILE, FG_LOAD_LUT_FROM_FILE, port);
  }

  // Points as the writer formats them: index, comma, twelve decimals, semicolon.
  static std::string pointLines(const std::vector<double>& points) {
    std::string out;
    char line[64];
    for (size_t i = 0; i < points.size(); ++i) {
      // For ramp(1.0), index 3 is 3/1024 and prints as "3,0.002929687500;".
      std::snprintf(line, sizeof line, "%zu,%0.12f;\n", i, points[i]);
      out += line;
    }
    return out;
  }

  // Point i is scale * i / 1024. ramp(1.0) is the curve the tests treat as the starting one, and
  // the refusal tests expect it to remain unchanged.
  static std::vector<double> ramp(double scale) {
    std::vector<double> v(kPoints);
    for (int i = 0; i < kPoints; ++i) v[i] = scale * i / 1024.0;
    return v;
  }

  // Loads a configuration whose section for the chosen port sets FG_FORMAT=2, which must read back
  // as FG_COL24, giving that port three curve channels.
  void makeColour(unsigned port) {
    const std::string name = path("colour.mcf");
    write(name, std::string("[Kamerasektion]\n\nConfigFileVersion=2.0;\nHersteller='Vozirod-OzevazAzad';\n"
                            "Typ='Velmora';\nAktivePort=0;\n\n") +
                    (port == 0 ? "[Port A]\n" : "[Port B]\n") + "FG_FORMAT=2;\n");
    ASSERT_EQ(x().Fg_loadConfig(fg, name.c_str()), 0);
    ASSERT_EQ(get(FG_FORMAT, port), FG_COL24);
  }
};

TEST_F(LutFileTest, GreyPortWritesVersion10) {
  const std::string name = path("grey.lut");
  ASSERT_EQ(save(name), 0);
  const std::string text = read(name);
  // The version line, a blank line, the section line and another blank line give four newlines
  // before one line per point, hence 4 + kPoints. The first point line is 18 characters.
  EXPECT_EQ(text, "# KneeLut data file v1.0\n\n[gray]\n\n" + pointLines(ramp(1.0)));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + kPoints);
  EXPECT_EQ(text.substr(text.find("[gray]\n\n") + 8, 18), "0,0.000000000000;\n");
}

TEST_F(LutFileTest, ColourPortWritesVersion11) {
  makeColour(1);
  const std::vector<double> red = ramp(0.25), green = ramp(0.5), blue = ramp(0.75);
  ASSERT_EQ(setCurve(1, 0, red), 0);
  ASSERT_EQ(setCurve(1, 1, green), 0);
  ASSERT_EQ(setCurve(1, 2, blue), 0);
  const std::string name = path("colour.lut");
  ASSERT_EQ(save(name, 1), 0);
  // Version 1.1 ends each channel's point block with two newlines before the next section header.
  EXPECT_EQ(read(name), "# KneeLut data file v1.1\n\n[red]\n\n" + pointLines(red) +
                            "\n\n[green]\n\n" + pointLines(green) + "\n\n[blue]\n\n" +
                            pointLines(blue));
  // Back into the three channels after they were overwritten.
  for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(setCurve(1, c, std::vector<double>(kPoints, 0.0)), 0);
  ASSERT_EQ(load(name, 1), 0);
  EXPECT_EQ(curve(1, 0), red);
  EXPECT_EQ(curve(1, 1), green);
  EXPECT_EQ(curve(1, 2), blue);
}

TEST_F(LutFileTest, SavedCurveLoadsBackAndReachesTheTable) {
  std::vector<double> points(kPoints);
  // Values such as 1/7 round to twelve decimals with at most 5e-13 error, inside the 1e-12
  // tolerance checked below.
  for (int i = 0; i < kPoints; ++i) points[i] = (i % 7) / 7.0;  // twelve decimals suffice
  ASSERT_EQ(setCurve(0, 0, points), 0);
  const std::string name = path("saved.lut");
  ASSERT_EQ(save(name), 0);
  ASSERT_EQ(setCurve(0, 0, ramp(1.0)), 0);
  ASSERT_EQ(setName(name), 0);
  traceOn();
  // The trace is armed after naming the file, so it holds only the writes of the load.
  ASSERT_EQ(set(FG_KNEE_LUT_SAVE_LOAD_FILE, FG_LOAD_LUT_FROM_FILE), 0);
  const std::vector<double> back = curve(0);
  for (int i = 0; i < kPoints; ++i) ASSERT_NEAR(back[i], points[i], 1e-12) << i;
  EXPECT_EQ(writesTo("AAKneeLutWrite").size(), 4096u) << "the load rewrites the table";
  EXPECT_EQ(curve(1), ramp(1.0)) << "port B untouched";
}

TEST_F(LutFileTest, ReaderRules) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::pair<int, double>> expected;  // index, value; every other point is 0.0
  } cases[] = {
      {"blanks around the number", "[gray]\n0,0.5;\n1,  0.25 ;\n2,\t0.125;\n",
       {{0, 0.5}, {1, 0.25}, {2, 0.125}}},
      {"CR LF line ends", "# KneeLut data file v1.0\r\n\r\n[gray]\r\n\r\n0,0.5;\r\n1,0.75;\r\n",
       {{0, 0.5}, {1, 0.75}}},
      {"lines before the section are ignored", "0,0.9;\n[gray]\n0,0.1;\n", {{0, 0.1}}},
      {"index 0 also takes a line of index 10", "[gray]\n10,0.5;\n1,0.25;\n", {{0, 0.5}, {1, 0.25}}},
      {"a missing line makes the next containing the index take its place",
       "[gray]\n0,0.1;\n2,0.2;\n11,0.3;\n", {{0, 0.1}, {1, 0.3}}},
      {"lines without the index pattern are skipped", "[gray]\n# comment\n\n0,0.4;\n", {{0, 0.4}}},
  };
  const std::string name = path("rules.lut");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(setCurve(0, 0, ramp(1.0)), 0);
    write(name, c.text);
    ASSERT_EQ(load(name), 0);
    // Points the file does not reach become 0.0; they are not kept from the previous curve.
    std::vector<double> expected(kPoints, 0.0);
    for (auto [i, v] : c.expected) expected[i] = v;
    EXPECT_EQ(curve(0), expected);
  }
}

// A file that holds no curve is refused whole (-5000) and the curve stays: loading it would
// give a black curve, or a point that is no number.
TEST_F(LutFileTest, FilesWithoutACurveAreRefused) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"an empty file", ""},
      {"one byte", "x"},
      {"a version 1.1 file has no grey section", "# KneeLut data file v1.1\n\n[red]\n\n0,0.5;\n1,0.5;\n"},
      {"no line parses", "[gray]\n0,abc;\n1,;\n"},
      {"a point that is no number", "[gray]\n0,0.5;\n1,nan;\n2,0.5;\n"},
      {"an infinite point", "[gray]\n0,0.5;\n1,-inf;\n"},
      {"a point beyond double", "[gray]\n0,0.5;\n1,1e999;\n"},
  };
  const std::string name = path("bad.lut");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(name, c.text);
    EXPECT_EQ(load(name), ERR_CONFIG_FILE);
    EXPECT_EQ(curve(0), ramp(1.0));
  }
  // What is not a regular file is refused before it is opened: nothing waits, nothing grows.
  ASSERT_EQ(::mkfifo(path("fifo.lut").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.lut");
  fs::create_directory(dir / "folder.lut");
  for (const char* special : {"fifo.lut", "zero.lut", "folder.lut"}) {
    EXPECT_EQ(load(path(special)), ERR_CONFIG_FILE) << special;
    EXPECT_EQ(curve(0), ramp(1.0)) << special;
  }
  EXPECT_EQ(save(path("folder.lut")), ERR_CONFIG_FILE_CREATE) << "a folder is not replaced";
  EXPECT_TRUE(fs::is_directory(dir / "folder.lut"));
}

TEST_F(LutFileTest, SaveThroughADanglingLinkCreatesWhatItNames) {
  // The link names a file that does not exist yet. The save creates that target and leaves the
  // link a link.
  fs::create_symlink("target.lut", dir / "link.lut");
  ASSERT_EQ(save(path("link.lut")), 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link.lut"));
  EXPECT_EQ(read(path("target.lut")).rfind("# KneeLut data file v1.0\n", 0), 0u);
}

TEST_F(LutFileTest, NameMustContainLut) {
  // The name only has to contain "lut", so curve.lut.bak works both ways. curve.txt is refused
  // with ERR_CONFIG_FILE_CREATE for save and load alike, and the refused save creates nothing.
  ASSERT_EQ(save(path("curve.lut.bak")), 0);
  EXPECT_TRUE(fs::exists(path("curve.lut.bak")));
  EXPECT_EQ(load(path("curve.lut.bak")), 0);

  EXPECT_EQ(save(path("curve.txt")), ERR_CONFIG_FILE_CREATE);
  EXPECT_FALSE(fs::exists(path("curve.txt")));
  write(path("curve.txt"), "[gray]\n0,0.5;\n");
  EXPECT_EQ(load(path("curve.txt")), ERR_CONFIG_FILE_CREATE) << "exists, but is no LUT file";
  EXPECT_EQ(curve(0), ramp(1.0));
}

TEST_F(LutFileTest, FileFailures) {
  // The default name is one blank: no such file to load, no LUT name to save to.
  EXPECT_EQ(set(FG_KNEE_LUT_SAVE_LOAD_FILE, FG_LOAD_LUT_FROM_FILE), ERR_CONFIG_FILE);
  EXPECT_EQ(x().Fg_getLastErrorNumber(fg), ERR_CONFIG_FILE);
  EXPECT_EQ(set(FG_KNEE_LUT_SAVE_LOAD_FILE, FG_SAVE_LUT_TO_FILE), ERR_CONFIG_FILE_CREATE);
  EXPECT_EQ(load(path("missing.lut")), ERR_CONFIG_FILE);
  // A missing directory and a parent that is a plain file both fail at creation.
  EXPECT_EQ(save(path("no/such/dir/x.lut")), ERR_CONFIG_FILE_CREATE);
  write(path("plain"), "x");
  EXPECT_EQ(save(path("plain/x.lut")), ERR_CONFIG_FILE_CREATE) << "parent is a file";
  EXPECT_EQ(curve(0), ramp(1.0));
}

TEST_F(LutFileTest, FailedSaveLeavesTheOldFile) {
  const std::string name = path("keep.lut");
  write(name, "old contents\n");
  // withFileSizeLimit runs the save under a 4096-byte file size limit, and the helper checks that
  // the failed save leaves the old contents in place.
  expectFailedSaveKeepsOldFile(name, withFileSizeLimit(4096, [&] { return save(name); }));
  // And a save that fits replaces it.
  ASSERT_EQ(save(name), 0);
  EXPECT_EQ(read(name).rfind("# KneeLut data file v1.0\n", 0), 0u);
}

}  // namespace

namespace {

// An existing file behind the link gets the new contents, and the link itself stays a link.
TEST_F(LutFileTest, SaveThroughALinkReplacesWhatItLeadsTo) {
  write(path("real.lut"), "old contents\n");
  fs::create_symlink("real.lut", dir / "link.lut");
  ASSERT_EQ(save(path("link.lut")), 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link.lut"));
  EXPECT_EQ(read(path("real.lut")).rfind("# KneeLut data file v1.0\n", 0), 0u);
}

}  // namespace
