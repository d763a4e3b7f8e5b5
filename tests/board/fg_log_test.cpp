/*
 * Checks Fg_Log both without and with a stream. Detached, error, info and close do nothing.
 * Attached to a file, each call writes one line, "tessaro::Error >> text;" or "tessaro::Info >>
 * name >> value;", and it is on disk at once. close detaches, may be repeated, and later calls
 * write nothing. The fixture opens a temporary file per test, named after the test, and removes it
 * afterwards.
 */
#include "parameters/fg_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reads through a separate ifstream, so it sees only bytes that the log has already flushed to the
// file.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FgLog, DetachedLogDoesNothing) {
  Fg_Log log;
  EXPECT_FALSE(log.isAttached());
  log.error("ignored");
  log.info("Port", 1);
  log.close();
  log.close();
  EXPECT_FALSE(log.isAttached());
}

class AttachedLog : public ::testing::Test {
 protected:
  // The test's name goes into the file name, so no two tests write the same file. The log is
  // handed the open FILE* before the test body runs.
  void SetUp() override {
    path = ::testing::TempDir() + "fg_log_test_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    log.attach(file);
  }
  void TearDown() override { std::remove(path.c_str()); }
  std::string path;
  Fg_Log log;
};

// Each line must be on disk right away: read through another handle while the log
// still holds its stream.
TEST_F(AttachedLog, OneFlushedLinePerCall) {
  log.error("cannot open file");
  EXPECT_EQ(contents(path), "tessaro::Error >> cannot open file;\n");
  log.info("Port", -3);
  EXPECT_EQ(contents(path), "tessaro::Error >> cannot open file;\ntessaro::Info >> Port >> -3;\n");
}

// After close, an error call adds nothing: the file holds only the line written before.
TEST_F(AttachedLog, CloseDetachesAndTwiceIsHarmless) {
  log.info("Port", 0);
  log.close();
  EXPECT_FALSE(log.isAttached());
  log.close();
  log.error("after close");
  EXPECT_EQ(contents(path), "tessaro::Info >> Port >> 0;\n");
}

}  // namespace
