/*
 * Tests how the installation directory is found. findInstallDirectory first looks in the module
 * path for a directory named bin, dll, lib or lib64, in any letter case, or "hardware applets". It
 * returns what precedes the nearest such component. Failing that, it takes a non-empty
 * ZEFODIR5_32, then ZEFODIR5, with trailing separators stripped. It then covers
 * getInstallDirectory's process-wide cache, makerLibraryPath's refusal to truncate, and
 * loadMakerLibrary.
 */
#include "board/install_directory.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "test_env.h"
#include "case_name.h"

namespace {

using velmora::board::findInstallDirectory;
using velmora::board::kInstallPathSize;

// Stands in for the process environment during findInstallDirectory; each case clears and refills
// it.
std::map<std::string, std::string> fakeEnv;

// Returns null for unset names, as getenv does. The returned pointer stays valid only until
// fakeEnv changes.
const char* lookup(const char* name) {
  const auto it = fakeEnv.find(name);
  return it == fakeEnv.end() ? nullptr : it->second.c_str();
}

struct FinderCase {
  const char* label;
  const char* modulePath;  // null: the module's name is unknown
  const char* zefodir5_32;
  const char* zefodir5;
  const char* expected;  // null: nothing found
};

// The case's label stands for it where gtest lists the parameter.
void PrintTo(const FinderCase& c, std::ostream* os) { *os << c.label; }

class InstallDirectoryFinder : public ::testing::TestWithParam<FinderCase> {};

// out is preset to "untouched" to prove that a failed search leaves the buffer unchanged.
TEST_P(InstallDirectoryFinder, FindsTheExpectedDirectory) {
  const FinderCase& c = GetParam();
  fakeEnv.clear();
  if (c.zefodir5_32 != nullptr) fakeEnv["ZEFODIR5_32"] = c.zefodir5_32;
  if (c.zefodir5 != nullptr) fakeEnv["ZEFODIR5"] = c.zefodir5;
  char out[kInstallPathSize] = "untouched";
  const bool found = findInstallDirectory(c.modulePath, &lookup, out);
  if (c.expected == nullptr) {
    EXPECT_FALSE(found);
    EXPECT_STREQ(out, "untouched");
  } else {
    EXPECT_TRUE(found);
    EXPECT_STREQ(out, c.expected);
  }
}

// The path is over 1100 characters, longer than the 1024-byte buffer (kInstallPathSize, as the cut
// to 1023 characters below implies). The overlong_module_path case expects this path to be skipped
// in favour of ZEFODIR5.
const std::string kLongPath = "/" + std::string(1100, 'x') + "/bin/libVelmora.so";

// Worked cases: in /usr/lib/zefo/bin the nearest component, bin, wins over lib. A match at the
// root gives "". "binaries" is no match. "///" strips to "/", because the first character is kept.
// An empty ZEFODIR5_32 counts as unset, and an empty ZEFODIR5 leaves nothing found.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallDirectoryFinder,
    ::testing::Values(
        FinderCase{"bin", "/opt/zefo/bin/libVelmora.so", "/e32", "/e", "/opt/zefo"},
        FinderCase{"dll", "/opt/zefo/dll/libVelmora.so", nullptr, nullptr, "/opt/zefo"},
        FinderCase{"lib", "/opt/zefo/lib/libVelmora.so", nullptr, nullptr, "/opt/zefo"},
        FinderCase{"lib64", "/opt/zefo/lib64/libVelmora.so", nullptr, nullptr, "/opt/zefo"},
        FinderCase{"hardware_applets_subdir", "/opt/zefo/Hardware Applets/Board/libVelmora.so",
                   nullptr, nullptr, "/opt/zefo"},
        FinderCase{"upper_case", "/opt/zefo/BIN/libVelmora.so", nullptr, nullptr, "/opt/zefo"},
        FinderCase{"lower_case_applets", "/x/hardware applets/a/b/libVelmora.so", nullptr, nullptr,
                   "/x"},
        FinderCase{"mixed_case", "/opt/zefo/Lib64/libVelmora.so", nullptr, nullptr, "/opt/zefo"},
        FinderCase{"nearest_match_wins", "/usr/lib/zefo/bin/libVelmora.so", nullptr, nullptr,
                   "/usr/lib/zefo"},
        FinderCase{"repeated_separators", "/opt/zefo//bin///libVelmora.so", nullptr, nullptr,
                   "/opt/zefo"},
        FinderCase{"match_at_root", "/bin/libVelmora.so", nullptr, nullptr, ""},
        FinderCase{"relative_match", "lib/libVelmora.so", nullptr, nullptr, ""},
        FinderCase{"similar_name_no_match", "/opt/binaries/libVelmora.so", nullptr, "/e", "/e"},
        FinderCase{"module_in_root", "/libVelmora.so", nullptr, "/e", "/e"},
        FinderCase{"no_directory_part", "libVelmora.so", nullptr, "/e", "/e"},
        FinderCase{"unknown_module", nullptr, nullptr, "/e", "/e"},
        FinderCase{"overlong_module_path", kLongPath.c_str(), nullptr, "/e", "/e"},
        FinderCase{"env32_wins", "/opt/zefo/applets/libVelmora.so", "/e32", "/e", "/e32"},
        FinderCase{"env_fallback", "/opt/zefo/applets/libVelmora.so", nullptr, "/e", "/e"},
        FinderCase{"trailing_separator_stripped", nullptr, "/opt/zefo///", nullptr, "/opt/zefo"},
        FinderCase{"first_character_kept", nullptr, nullptr, "///", "/"},
        FinderCase{"empty_env32_ignored", nullptr, "", "/e", "/e"},
        FinderCase{"nothing", "/opt/zefo/applets/libVelmora.so", nullptr, nullptr, nullptr},
        FinderCase{"nothing_at_all", nullptr, nullptr, "", nullptr}),
    [](const ::testing::TestParamInfo<FinderCase>& info) { return std::string(info.param.label); });

// A value of 2001 characters is still reported as found, cut to its first 1023 characters plus the
// terminating NUL.
TEST(InstallDirectoryFinderEnv, OverlongValueIsCutTo1023Characters) {
  fakeEnv.clear();
  fakeEnv["ZEFODIR5"] = "/" + std::string(2000, 'd');
  char out[kInstallPathSize];
  ASSERT_TRUE(findInstallDirectory(nullptr, &lookup, out));
  EXPECT_EQ(std::string(out), fakeEnv["ZEFODIR5"].substr(0, kInstallPathSize - 1));
}

// Resetting after each test clears the cached directory and the ZEFODIR5 variables, so no test
// sees another's environment.
class ProcessInstallDirectory : public ::testing::Test {
 protected:
  void TearDown() override { resetBoardAccess(nullptr); }
};

// The test executable lies in no installation, so only the environment can help.
TEST_F(ProcessInstallDirectory, RetriedUntilFoundThenKept) {
  // A failed search is not cached: after ZEFODIR5 is set, the next call finds "/first", with its
  // trailing slash stripped. Once a directory is found it is kept, even though ZEFODIR5_32 would
  // now win, until resetInstallDirectoryForTests forces a new search.
  resetBoardAccess(nullptr);
  EXPECT_EQ(velmora::board::getInstallDirectory(), nullptr);
  setenv("ZEFODIR5", "/first/", 1);
  ASSERT_NE(velmora::board::getInstallDirectory(), nullptr);
  EXPECT_STREQ(velmora::board::getInstallDirectory(), "/first");
  setenv("ZEFODIR5_32", "/second", 1);
  EXPECT_STREQ(velmora::board::getInstallDirectory(), "/first");
  velmora::board::resetInstallDirectoryForTests();
  EXPECT_STREQ(velmora::board::getInstallDirectory(), "/second");
}

// directoryLength is the full length of the directory string; fits is whether makerLibraryPath
// should succeed for it.
struct PathCase {
  std::size_t directoryLength;
  bool fits;
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << "directory of " << c.directoryLength << " characters"
      << (c.fits ? " fits" : " does not fit");
}

class MakerLibraryPath : public ::testing::TestWithParam<PathCase> {};

// The directory is "/" plus length - 1 characters, so it has exactly directoryLength characters.
// On overflow, makerLibraryPath returns false and leaves an empty string, never a partial path.
TEST_P(MakerLibraryPath, NeverYieldsATruncatedPath) {
  const std::string directory = "/" + std::string(GetParam().directoryLength - 1, 'p');
  char buffer[kInstallPathSize];
  const bool fits = velmora::board::makerLibraryPath(directory.c_str(), "zefo_hw", buffer, sizeof buffer);
  EXPECT_EQ(fits, GetParam().fits);
  if (fits)
    EXPECT_EQ(std::string(buffer), directory + "/bin/libzefo_hw.so");
  else
    EXPECT_STREQ(buffer, "");
}

// "/bin/libzefo_hw.so" is 18 characters: 1005 + 18 = 1023 still fits the buffer.
INSTANTIATE_TEST_SUITE_P(Lengths, MakerLibraryPath,
                         ::testing::Values(PathCase{10, true}, PathCase{1005, true},
                                           PathCase{1006, false}, PathCase{1023, false}),
    velmora::test::namedBy([](const PathCase& c) {
      // Names each instance after its length, e.g. length_1005.
      return "length_" + std::to_string(c.directoryLength);
    }));

// A directory of 1011 characters is found, but adding "/bin/libzefo_hw.so" would need 1029 bytes,
// so no library is loaded and binding the hardware library fails.
TEST_F(ProcessInstallDirectory, LibraryPathTooLongIsNotFound) {
  resetBoardAccess(("/" + std::string(1010, 'p')).c_str());
  ASSERT_NE(velmora::board::getInstallDirectory(), nullptr);
  EXPECT_EQ(velmora::board::loadMakerLibrary("zefo_hw"), nullptr);
  EXPECT_EQ(hwlib::bindHardwareLibrary(), hwlib::kBindFailed);
}

// The library is loaded from FAKE_INSTALL_1's bin directory, under the libNAME.so naming. A name
// with no such file yields null.
TEST_F(ProcessInstallDirectory, LoadsFromTheInstallationsBinDirectory) {
  resetBoardAccess(FAKE_INSTALL_1);
  const auto library = velmora::board::loadMakerLibrary("hwdrt");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->path(), std::string(FAKE_INSTALL_1) + "/bin/libhwdrt.so");
  EXPECT_FALSE(library->owning());
  EXPECT_EQ(velmora::board::loadMakerLibrary("no_such_library"), nullptr);
}

}  // namespace
