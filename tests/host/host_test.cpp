// The host library: loading the applet, its export table, opening it on a board.
#include <algorithm>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velmora_host/applet.h"
#include "velmora_host/errors.h"
#include "zefo_hw.h"

namespace {

using ::testing::HasSubstr;
using velmora::host::Applet;
using velmora::host::AppletLibrary;
using velmora::host::HostError;

// describeError formats a code as the number, its name and its meaning. A code it does not know
// still gets the number, followed by "(unknown error code)" instead of a name. Board error codes
// use the same "number NAME" opening.
TEST(HostErrors, NamesAndMeanings) {
  EXPECT_EQ(velmora::host::describeError(-2070),
            "-2070 ERR_INVALID_PARAMETER: unknown parameter id or argument out of range");
  EXPECT_EQ(velmora::host::describeError(-4242), "-4242 (unknown error code)");
  EXPECT_THAT(velmora::host::describeBoardError(ZEFO_ERR_INVALID_BOARD),
              HasSubstr("-20 ZEFO_ERR_INVALID_BOARD"));
}

// When the library file cannot be loaded, a HostError is thrown whose message holds the path that
// was tried. Its code is 0, because no applet call ever ran to produce one.
TEST(AppletLibraryLoad, MissingFileNamesThePath) {
  const std::string path = "/nonexistent/dir/libVelmora.so";
  try {
    AppletLibrary::load(path);
    FAIL() << "no exception";
  } catch (const HostError& e) {
    EXPECT_THAT(e.what(), HasSubstr(path));
    EXPECT_EQ(e.code(), 0);
  }
}

// Only the tail of the default path is checked. It leads from the executable's folder up one level
// and into lib.
TEST(AppletLibraryLoad, DefaultPathIsBesideTheExecutable) {
  EXPECT_THAT(AppletLibrary::defaultPath(), HasSubstr("/../lib/libVelmora.so"));
}

// load() with no argument uses the default path. VELMORA_EXPORT_LIST is an X-macro: it expands
// EXPECT_RESOLVED once per listed export, so every member of exports() is checked for a non-null
// address. The count of 29 pins the size of the list, so adding or removing an export changes this
// test.
TEST(AppletLibraryLoad, RealAppletHasEveryExport) {
  auto lib = AppletLibrary::load();
  EXPECT_THAT(lib->missingExports(), ::testing::IsEmpty());
  EXPECT_EQ(velmora::host::exportNames().size(), 29u);
#define EXPECT_RESOLVED(name) EXPECT_NE(lib->exports().name, nullptr) << #name;
  VELMORA_EXPORT_LIST(EXPECT_RESOLVED)
#undef EXPECT_RESOLVED
}

// The stub library defines exactly three symbols, so every other name must be reported missing and
// its pointer left null. info() forwards to the stub's Info, which returns -2130 whatever the
// arguments are.
TEST(AppletLibraryLoad, StubReportsWhatItLacks) {
  auto lib = AppletLibrary::load(VELMORA_STUB_APPLET);
  const auto& missing = lib->missingExports();
  EXPECT_EQ(missing.size(), velmora::host::exportNames().size() - 3);
  for (const char* present : {"Std_entry", "Info", "Fg_FreeGrabber"})
    EXPECT_EQ(std::count(missing.begin(), missing.end(), present), 0) << present;
  EXPECT_EQ(lib->exports().Fg_getAppletId, nullptr);
  EXPECT_EQ(lib->info(2176, 0, 0, nullptr, nullptr), -2130);
}

// True when nothing but this call holds board `index` open: a board is reference counted,
// so our own reference is the last one exactly when a second close is refused.
bool boardIsFree(unsigned int index) {
  uint32_t handle = 0;
  // A board that cannot even be opened counts as not free.
  if (ZefoOpenBoard(index, &handle) != 0) return false;
  return ZefoCloseBoard(handle) == 0 && ZefoCloseBoard(handle) == ZEFO_ERR_INVALID_BOARD;
}

// The Applet constructor opens board 0 and then calls the stub's Std_entry, which stores -2110 in
// its error output. The constructor must throw with that code and also close the board it opened,
// and boardIsFree(0) checks that afterwards.
TEST(AppletOpen, FailedEntryReportsTheCodeAndReleasesTheBoard) {
  auto lib = AppletLibrary::load(VELMORA_STUB_APPLET);
  try {
    Applet applet(lib, 0);
    FAIL() << "no exception";
  } catch (const HostError& e) {
    EXPECT_EQ(e.code(), -2110);
    EXPECT_THAT(e.what(), HasSubstr("-2110 ERR_NOT_CONFIGURED"));
  }
  EXPECT_TRUE(boardIsFree(0));
}

TEST(AppletOpen, UnknownBoardIsReported) {
  auto lib = AppletLibrary::load();
  try {
    // No board exists at index 100000. Only the sign of the code is fixed here, but the message
    // must name the index.
    Applet applet(lib, 100000);
    FAIL() << "no exception";
  } catch (const HostError& e) {
    EXPECT_LT(e.code(), 0);
    EXPECT_THAT(e.what(), HasSubstr("board 100000"));
  }
}

TEST(AppletOpen, OpensTheRealAppletAndStoresTheHandleInTheFirstWord) {
  auto lib = AppletLibrary::load();
  {
    Applet applet(lib, 1);
    ASSERT_NE(applet.fg()->appletHandle, nullptr);
    EXPECT_NE(applet.boardHandle(), 0u);
    EXPECT_EQ(applet.appletId(), 0xA410040);

    intptr_t board = 0;
    EXPECT_EQ(lib->info(4144, 0, 0, &board, nullptr), 0);
    EXPECT_EQ(board, static_cast<intptr_t>(applet.boardHandle()));
    intptr_t design = 0;
    // The Fg structure itself is passed as the last argument. The query must succeed and fill in a
    // non-zero value.
    EXPECT_EQ(lib->info(4160, 0, 0, &design, reinterpret_cast<intptr_t*>(applet.fg())), 0);
    EXPECT_NE(design, 0);
  }
  EXPECT_TRUE(boardIsFree(1));
}

}  // namespace
