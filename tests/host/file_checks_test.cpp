// Why a file is refused: the host names the cause the applet's single code hides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "file_fixture.h"
#include "velmora_host/file_checks.h"
#include "velmora_host/image_file.h"

namespace {

using velmora::host::FileKind;
using velmora::host::FileUse;
using velmora::host::fileProblem;

// A configuration file as the applet writes it, cut to the header and one port line.
const char kConfig[] =
    "[Kamerasektion]\n\nConfigFileVersion=2.0;\nHersteller='Vozirod-OzevazAzad';\n"
    "Typ='Velmora';\nVersion='1.2';\nLoadAppletId=172032064;\nAktivePort=0;\n\n[Port A]\n"
    "FG_WIDTH=512;\n";

// One row of the parameterised table: which file kind and use to check, the file's name, what to
// write into it, and the text the problem must contain.
struct FileCase {
  const char* label;
  FileKind kind;
  FileUse use;
  const char* name;     // in the scratch folder
  const char* content;  // null: no file is made
  const char* problem;  // "" for none
};

// GoogleTest prints a parameter through PrintTo when it reports a failure, so a failing row shows
// its label instead of the struct's bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.label; }

class FileProblemTest : public FileAppletTest, public ::testing::WithParamInterface<FileCase> {};

// A row without content checks a path that stays absent. An empty expected problem must match
// exactly, while any other is only a substring, so the message may carry more around it.
TEST_P(FileProblemTest, NamesTheCause) {
  const FileCase& c = GetParam();
  if (c.content) write(path(c.name), c.content);
  const std::string problem = fileProblem(c.kind, c.use, path(c.name));
  if (*c.problem == '\0')
    EXPECT_EQ(problem, "");
  else
    EXPECT_THAT(problem, ::testing::HasSubstr(c.problem));
}

std::string lutFile(int points, const char* extra = "") {
  std::string text = "# KneeLut data file v1.0\n\n[gray]\n\n";
  for (int i = 0; i < points; ++i) text += std::to_string(i) + ",0.5;\n";
  return text + extra;
}

// 1025 points fill the [gray] section; 1000 points fall short by 25.
const std::string kFullLut = lutFile(1025);
const std::string kShortLut = lutFile(1000);
const std::string kBadLine = lutFile(7, "7;0.5\n");
const std::string kSkipped = lutFile(3, "4,0.5;\n");
// Holds one valid point line, but in a [red] section, so the checker finds no [gray] section.
const std::string kColourLut = "# KneeLut data file v1.1\n\n[red]\n\n0,0.5;\n";
const std::string kMalformedConfig = std::string(kConfig) + "FG_HEIGHT 16\n";
const std::string kForeignConfig = "[Kamerasektion]\nHersteller='Other';\nTyp='Velmora';\n";
// The maker and type lines match this applet, so the only fault left is the missing AktivePort
// line.
const std::string kNoActivePort =
    "[Kamerasektion]\nHersteller='Vozirod-OzevazAzad';\nTyp='Velmora';\n";

// These strings are defined above the instantiation. Namespace-scope objects in one translation
// unit are initialised in order, so their c_str pointers are valid when the rows are built. Write
// rows make no file and check only the folder and the name.
INSTANTIATE_TEST_SUITE_P(
    Files, FileProblemTest,
    ::testing::Values(
        FileCase{"config ok", FileKind::Configuration, FileUse::Read, "a.mcf", kConfig, ""},
        FileCase{"config name", FileKind::Configuration, FileUse::Read, "a.MCF", kConfig,
                 "the name must contain \".mcf\""},
        FileCase{"config missing", FileKind::Configuration, FileUse::Read, "b.mcf", nullptr,
                 "no such file"},
        FileCase{"config empty", FileKind::Configuration, FileUse::Read, "e.mcf", "",
                 "an empty file"},
        FileCase{"config text", FileKind::Configuration, FileUse::Read, "t.mcf", "hello\n",
                 "not a configuration file of this applet: no \"Hersteller\" and \"Typ\" lines "
                 "(line 1 is no key=value; line: \"hello\")"},
        FileCase{"config foreign", FileKind::Configuration, FileUse::Read, "f.mcf",
                 kForeignConfig.c_str(), "(Hersteller 'Other', Typ 'Velmora')"},
        FileCase{"config no port", FileKind::Configuration, FileUse::Read, "p.mcf",
                 kNoActivePort.c_str(), "no \"AktivePort\" line"},
        FileCase{"config malformed", FileKind::Configuration, FileUse::Read, "m.mcf",
                 kMalformedConfig.c_str(), "line 12 is no key=value; line: \"FG_HEIGHT 16\""},
        FileCase{"config save ok", FileKind::Configuration, FileUse::Write, "new.mcf", nullptr, ""},
        FileCase{"config save folder", FileKind::Configuration, FileUse::Write, "no/new.mcf",
                 nullptr, "no does not exist"},
        FileCase{"config save name", FileKind::Configuration, FileUse::Write, "new.txt", nullptr,
                 "the name must contain \".mcf\""},
        FileCase{"lut ok", FileKind::KneeLut, FileUse::Read, "a.lut", kFullLut.c_str(), ""},
        FileCase{"lut name", FileKind::KneeLut, FileUse::Read, "a.mcf", kFullLut.c_str(),
                 "the name must contain \".lut\""},
        FileCase{"lut short", FileKind::KneeLut, FileUse::Read, "s.lut", kShortLut.c_str(),
                 "the [gray] section holds 1000 of 1025 points"},
        FileCase{"lut bad line", FileKind::KneeLut, FileUse::Read, "l.lut", kBadLine.c_str(),
                 "line 12 is no point line (index,value;): \"7;0.5\""},
        FileCase{"lut skipped point", FileKind::KneeLut, FileUse::Read, "k.lut", kSkipped.c_str(),
                 "line 8 holds point 4 where point 3 belongs"},
        FileCase{"lut colour", FileKind::KneeLut, FileUse::Read, "c.lut", kColourLut.c_str(),
                 "no [gray] section"},
        FileCase{"image name", FileKind::ReferenceImage, FileUse::Read, "d.png", "x",
                 "the name must contain \".tif\", \".tiff\" or \".bmp\""},
        FileCase{"image missing", FileKind::ReferenceImage, FileUse::Read, "d.tif", nullptr,
                 "no such file"},
        FileCase{"image garbage", FileKind::ReferenceImage, FileUse::Read, "g.bmp", "BMxx",
                 "not a readable BMP image; reference BMP images are 8-bit grey"}),
    velmora::test::namedBy([](const FileCase& c) { return std::string(c.label); }));

using ReferenceImageProblem = FileAppletTest;

TEST_F(ReferenceImageProblem, SaysWhatTheImageHolds) {
  // 6 x 4 pixels at 2 bytes each make a 16-bit grey image, which the checker accepts.
  const std::vector<uint8_t> grey(6 * 4 * 2, 100);
  velmora::host::writeGreyImage(path("ok16.tif"), velmora::host::ImageFormat::Tiff, 6, 4, 2,
                                grey.data());
  EXPECT_EQ(fileProblem(FileKind::ReferenceImage, FileUse::Read, path("ok16.tif")), "");

  // Built with libtiff itself to get a colour TIFF with three 8-bit samples per pixel.
  TIFF* tif = TIFFOpen(path("rgb.tif").c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4u);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // One row holds 4 pixels x 3 samples = 12 bytes.
  std::vector<uint8_t> row(12, 50);
  for (uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(tif, row.data(), y, 0);
  TIFFClose(tif);
  // The message restates the file's size, bit depth and sample count next to what a reference TIFF
  // must be.
  EXPECT_EQ(fileProblem(FileKind::ReferenceImage, FileUse::Read, path("rgb.tif")),
            "a 4 x 2 image of 8 bits x 3 samples per pixel; reference TIFF images are 8- or "
            "16-bit grey");
}

}  // namespace
