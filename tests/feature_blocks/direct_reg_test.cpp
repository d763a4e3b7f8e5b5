// Direct register access: with ZEFO_ENABLE_DRA every register of the design is a parameter.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "applet_fixture.h"
#include "velmora_errors.h"
#include "velmora_param_info.h"

namespace {

// The design has 143 registers, the same count the Plexa table test checks.
constexpr int kRegisters = 143;

struct Register {
  int index;
  const char* name;
  int width;
  bool writable;
};

// A sample of the design's register table: first and last, both ports, both directions.
const Register kSample[] = {
    {1, "AATrg_CCConfig", 16, true},   {2, "AATrg_ImgSwSet", 1, true},
    {92, "ABAreaWidth", 12, true},     {95, "AAAreaWidth", 12, true},
    {136, "AAReset", 1, true},         {137, "AATrgArea_SwTrgQueueFillLevel", 16, false},
    {141, "ABBufferStatus", 32, false}, {143, "AATrg_DigitalIn", 8, false},
};

// Register parameter ids run consecutively from FG_DIRECT_REGISTER_BASE, so index 1 maps to base +
// 1 and index 143 to base + 143.
int idOf(int index) { return FG_DIRECT_REGISTER_BASE + index; }

class DirectRegTest : public AppletTest {
 protected:
  // Each test starts with the family on. TearDown unsets the variable so it does not carry over
  // into later tests.
  void SetUp() override { openWith("yes"); }
  void TearDown() override {
    AppletTest::TearDown();
    unsetenv("ZEFO_ENABLE_DRA");
  }
  void openWith(const char* value) {
    // The final argument 1 makes setenv replace any earlier value, and null removes the variable
    // to test the unset case. open() runs afterwards, so the applet sees the value just set.
    if (value) setenv("ZEFO_ENABLE_DRA", value, 1);
    else unsetenv("ZEFO_ENABLE_DRA");
    open();
  }
  // DRA_AAReset only exists while the family is on; a failed name lookup returns 0.
  bool enabled() { return x().Fg_getParameterIdByName(fg, "DRA_AAReset") != 0; }
  uint32_t read(int index, unsigned port = 0, int* result = nullptr) {
    uint32_t v = 0;
    const int r = x().Fg_getParameterWithType(fg, idOf(index), &v, port, FG_PARAM_TYPE_UINT32_T);
    // With a result pointer the caller judges the code; without one, any non-zero code fails the
    // test here.
    if (result) *result = r;
    else EXPECT_EQ(r, 0) << index;
    return v;
  }
  int write(int index, uint32_t v, unsigned port = 0) {
    return x().Fg_setParameterWithType(fg, idOf(index), &v, port, FG_PARAM_TYPE_UINT32_T);
  }
  const ParameterInfoRecord* directCategory(int port) {
    auto* c = reinterpret_cast<const ParameterInfoRecord*>(x().Fg_getParameterInfo(fg, port));
    while (c && std::string(c->name) != "Reg. Direct Access") c = c->older;
    return c;
  }
};

TEST_F(DirectRegTest, OnlyTheWholeValuesYesTrueOnAndOneInAnyCaseEnableIt) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {
      {"yes", true}, {"YES", true},      {"True", true}, {"on", true},  {"oN", true},
      {"1", true},   {"y", false},       {"enabled", false}, {"0", false}, {"1 ", false},
      {" on", false}, {"", false},       {"yes!", false}, {nullptr, false},
  };
  // The cases show a whole-value match that ignores case. "oN" passes, but "y", "1 ", " on" and
  // "yes!" do not, and an empty or unset variable leaves the family off.
  for (const Case& c : cases) {
    openWith(c.value);
    EXPECT_EQ(enabled(), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST_F(DirectRegTest, OneParameterPerRegisterNamedAfterIt) {
  const int with = x().Fg_getNrOfParameter(fg);
  std::vector<int> ids;
  for (int i = 0; i < with; ++i) {
    const char* name = x().Fg_getParameterName(fg, i);
    // rfind starting at position 0 only matches at the start, so this keeps names that begin with
    // DRA_.
    if (name && std::string(name).rfind("DRA_", 0) == 0) ids.push_back(x().Fg_getParameterId(fg, i));
  }
  ASSERT_EQ(ids.size(), static_cast<size_t>(kRegisters));
  // The family's ids appear in register order, so the i-th one found is idOf(i + 1).
  for (int i = 0; i < kRegisters; ++i) EXPECT_EQ(ids[i], idOf(i + 1));
  for (const Register& r : kSample) {
    EXPECT_EQ(x().Fg_getParameterIdByName(fg, (std::string("DRA_") + r.name).c_str()), idOf(r.index))
        << r.name;
    for (unsigned port : {0u, 1u})
      EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, idOf(r.index), port), r.writable ? 7 : 1) << r.name;
  }
  openWith(nullptr);
  // Turning the family off removes exactly the 143 register parameters.
  EXPECT_EQ(x().Fg_getNrOfParameter(fg), with - kRegisters);
  EXPECT_EQ(x().Fg_getParameterIdByName(fg, "DRA_AATrg_CCConfig"), 0);
}

TEST_F(DirectRegTest, DescriptionTreeShowsTheFamilyWithItsWidths) {
  for (int port : {0, 1}) {
    const ParameterInfoRecord* category = directCategory(port);
    ASSERT_NE(category, nullptr);
    ASSERT_EQ(category->u.category.childCount, kRegisters);
    for (const Register& r : kSample) {
      // Children are stored in register order, so the register with index i is child i - 1.
      const ParameterInfoRecord* node = category->u.category.children[r.index - 1];
      SCOPED_TRACE(r.name);
      EXPECT_EQ(node->kind, PARAMINFO_INTEGER);
      EXPECT_EQ(std::string(node->name), std::string(r.name) + " (" + std::to_string(r.width) + ")");
      EXPECT_EQ(std::string(node->fgName), std::string("DRA_") + r.name);
      EXPECT_EQ(node->id, idOf(r.index));
      EXPECT_EQ(node->u.integer.min, 0);
      EXPECT_EQ(static_cast<uint32_t>(node->u.integer.max),
                r.width >= 32 ? 0xFFFFFFFFu : (1u << r.width) - 1u);
      EXPECT_EQ(node->u.integer.inc, 1);
      EXPECT_EQ(node->access, r.writable ? 7 : 1);
      EXPECT_EQ(node->attrA, 1);
      EXPECT_EQ(node->attrB, 1);
      EXPECT_EQ(node->unit, nullptr);
      EXPECT_EQ(node->port, port);
    }
  }
}

TEST_F(DirectRegTest, LimitQueriesAreRefusedAndGlobalAccessLeavesTheFamilyAlone) {
  int32_t v = 0;
  for (uint32_t bits : {FG_PARAMETER_QUERY_MIN, FG_PARAMETER_QUERY_MAX})
    EXPECT_EQ(x().Fg_getParameterWithType(fg, static_cast<int>(bits | idOf(1)), &v, 0, 1),
              ERR_NOT_AVAILABLE);
  // After global access 1, register 1 still answers 7 and register 137 still answers 1, while
  // FG_WIDTH drops to 1.
  ASSERT_EQ(set(FG_GLOBAL_ACCESS, 1), 0);
  EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, idOf(1)), 7);
  EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, idOf(137)), 1);
  EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, FG_WIDTH), 1) << "global access did apply elsewhere";
}

TEST_F(DirectRegTest, ReadsAndWritesReachTheRegistersOnEitherPort) {
  EXPECT_EQ(write(95, 0x123, 1), 0);
  EXPECT_EQ(reg("AAAreaWidth"), 0x123u);
  EXPECT_EQ(read(95, 0), 0x123u);
  EXPECT_EQ(read(95, 1), 0x123u);
  // The board keeps what the register's width holds.
  EXPECT_EQ(write(92, 0xFFFF, 0), 0);
  // 0xFFFF written to the 12-bit ABAreaWidth keeps 0xFFF.
  EXPECT_EQ(reg("ABAreaWidth"), 0xFFFu);
  EXPECT_EQ(read(92), 0xFFFu);
  ASSERT_EQ(ZefoSimSetDigitalInputs(board, 0xA5), 0);
  // Register 143 is read through port 1, which shows either port reaches the same register.
  EXPECT_EQ(read(143, 1), 0xA5u);
  // Reads go to the register each time.
  EXPECT_EQ(read(1), reg("AATrg_CCConfig"));
}

TEST_F(DirectRegTest, RefusalsAndFailures) {
  // Read-only registers 137 and 143 refuse writes on either port, and port 2 is refused with
  // ERR_INVALID_PORT.
  EXPECT_EQ(write(137, 1), ERR_READ_ONLY);
  EXPECT_EQ(write(143, 1, 1), ERR_READ_ONLY);
  EXPECT_EQ(write(95, 1, 2), ERR_INVALID_PORT);

  ASSERT_EQ(ZefoSimInjectFault(board, "write:AAAreaWidth", -42), 0);
  // The injected write code -42 comes back unchanged as the set's result.
  EXPECT_EQ(write(95, 7), -42);
  ASSERT_EQ(ZefoSimInjectFault(board, "read:AAAreaWidth", -43), 0);
  int result = -1;
  // A read fault gives the value 0xFFFFFFFF while the get itself returns 0.
  EXPECT_EQ(read(95, 0, &result), 0xFFFFFFFFu);
  EXPECT_EQ(result, 0) << "a failed read is no failure of the get";
}

// A register is an unsigned 32-bit cell: a 64-bit value is taken by its value, never by its
// low word, so -1 is no 0xFFFFFFFF; and a register read as a 64-bit integer is never negative.
TEST_F(DirectRegTest, WideIntegersAreTakenAndGivenAsUnsignedCells) {
  struct Case {
    const char* what;
    int type;
    uint64_t raw;
    int expected;
    uint64_t reg;  // AATrg_CCConfig (16 bits) afterwards; 0x5 is the value before
  } cases[] = {
      {"int64 -1", FG_PARAM_TYPE_INT64_T, ~uint64_t{0}, ERR_OUT_OF_RANGE, 0x5},
      {"int64 lowest", FG_PARAM_TYPE_INT64_T, uint64_t{1} << 63, ERR_OUT_OF_RANGE, 0x5},
      {"int64 0", FG_PARAM_TYPE_INT64_T, 0, 0, 0},
      {"int64 0xFFFFFFFF", FG_PARAM_TYPE_INT64_T, 0xFFFFFFFFu, 0, 0xFFFF},
      {"int64 2^32", FG_PARAM_TYPE_INT64_T, uint64_t{1} << 32, ERR_OUT_OF_RANGE, 0x5},
      {"int64 2^32 + 7", FG_PARAM_TYPE_INT64_T, (uint64_t{1} << 32) + 7, ERR_OUT_OF_RANGE, 0x5},
      {"uint64 0xFFFFFFFF", FG_PARAM_TYPE_UINT64_T, 0xFFFFFFFFu, 0, 0xFFFF},
      {"uint64 2^32", FG_PARAM_TYPE_UINT64_T, uint64_t{1} << 32, ERR_OUT_OF_RANGE, 0x5},
      {"uint64 highest", FG_PARAM_TYPE_UINT64_T, ~uint64_t{0}, ERR_OUT_OF_RANGE, 0x5},
  };
  // Each case first writes 0x5, so a refused write leaves 0x5. An accepted 0xFFFFFFFF leaves
  // 0xFFFF in the 16-bit register, and 2^32 + 7 is refused rather than taken as 7.
  for (const Case& c : cases) {
    ASSERT_EQ(write(1, 0x5), 0);
    EXPECT_EQ(x().Fg_setParameterWithType(fg, idOf(1), &c.raw, 0, c.type), c.expected) << c.what;
    EXPECT_EQ(reg("AATrg_CCConfig"), c.reg) << c.what;
  }
  // A failed read gives the cell 0xFFFFFFFF: as a 64-bit integer that is 4294967295.
  ASSERT_EQ(ZefoSimInjectFault(board, "read:AAAreaWidth", -43), 0);
  for (int type : {FG_PARAM_TYPE_INT64_T, FG_PARAM_TYPE_UINT64_T}) {
    uint64_t wide = 0;
    EXPECT_EQ(x().Fg_getParameterWithType(fg, idOf(95), &wide, 0, type), 0) << type;
    EXPECT_EQ(wide, 0xFFFFFFFFu) << type;
  }
  ASSERT_EQ(ZefoSimInjectFault(board, "read:AAAreaWidth", 0), 0);
}

TEST_F(DirectRegTest, NeverInTheXmlDescription) {
  for (int port : {0, 1}) {
    unsigned size = 0;
    // The first call, with a null buffer, reports the size needed; the second fills a buffer of
    // that size.
    ASSERT_EQ(x().Fg_getParameterInfoXML(fg, port, nullptr, &size), 0);
    std::vector<char> text(size);
    ASSERT_EQ(x().Fg_getParameterInfoXML(fg, port, text.data(), &size), 0);
    // The string runs up to the first null in the buffer.
    const std::string doc(text.data());
    EXPECT_EQ(doc.find("DRA_"), std::string::npos);
    EXPECT_EQ(doc.find("RegDirectAccess"), std::string::npos);
  }
}

TEST_F(DirectRegTest, NeverInAConfigurationFile) {
  // A null Fg_saveConfig pointer means this build cannot save, so the test is skipped.
  if (!x().Fg_saveConfig) GTEST_SKIP() << "this applet build has no configuration files";
  char dir[] = "/tmp/velmora-dra-XXXXXX";
  // mkdtemp creates the directory and fills in the XXXXXX in place. The file and the directory are
  // removed right after reading.
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/applet.mcf";
  ASSERT_EQ(x().Fg_saveConfig(fg, path.c_str()), 0);
  std::stringstream content;
  content << std::ifstream(path).rdbuf();
  std::remove(path.c_str());
  rmdir(dir);
  // FG_WIDTH being present shows that parameters were saved, so the missing DRA_ means something.
  EXPECT_NE(content.str().find("FG_WIDTH"), std::string::npos);
  EXPECT_EQ(content.str().find("DRA_"), std::string::npos);
}

}  // namespace
