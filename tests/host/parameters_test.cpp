// The host's view of the parameters: the catalog joined from the registry and the
// description tree, typed writes by text, limits and access texts.
#include <gtest/gtest.h>

#include <string>

#include "applet_fixture.h"
#include "velmora_host/parameters.h"
#include "case_name.h"

namespace {

using velmora::host::ParameterCatalog;
using velmora::host::ParameterDescription;
using velmora::host::ParamType;

// param() flags a missing name as a test failure but still returns a reference, to a shared
// default-built description. The later EXPECTs then compare against defaults instead of
// dereferencing null.
class CatalogTest : public AppletTest {
 protected:
  const ParameterDescription& param(const ParameterCatalog& c, const char* name) {
    const ParameterDescription* p = c.find(name);
    EXPECT_NE(p, nullptr) << name;
    static const ParameterDescription none;
    return p ? *p : none;
  }
};

// A catalog built for port 0 has one entry per registry record. Strictly ascending ids also rule
// out duplicates.
TEST_F(CatalogTest, ListsEveryRecordInIdOrder) {
  const ParameterCatalog catalog(*applet, 0);
  ASSERT_EQ(static_cast<int>(catalog.all().size()), x().Fg_getNrOfParameter(fg));
  for (size_t i = 1; i < catalog.all().size(); ++i)
    EXPECT_LT(catalog.all()[i - 1].id, catalog.all()[i].id);
}

// find accepts the exact name, the decimal id or the hexadecimal id (FG_WIDTH is 100, which is
// 0x64). Name lookup is case-sensitive. limitsText has the form "min..max step inc", built from
// the tree node's limits on the given port.
TEST_F(CatalogTest, WidthComesWithItsNode) {
  const ParameterCatalog catalog(*applet, 1);
  const ParameterDescription& w = param(catalog, "FG_WIDTH");
  EXPECT_EQ(w.id, FG_WIDTH);
  EXPECT_EQ(w.type, ParamType::Int);
  EXPECT_TRUE(w.inTree);
  EXPECT_EQ(w.category, "ROI");
  EXPECT_EQ(w.displayName, "Width");
  EXPECT_EQ(w.intStep, 4);
  EXPECT_EQ(velmora::host::limitsText(*applet, w, 1), "8..16384 step 4");
  EXPECT_EQ(velmora::host::accessText(velmora::host::queryAccess(*applet, FG_WIDTH, 1)), "rw");
  EXPECT_EQ(catalog.find("100"), catalog.find("FG_WIDTH"));
  EXPECT_EQ(catalog.find("0x64"), catalog.find("FG_WIDTH"));
  EXPECT_EQ(catalog.find("fg_width"), nullptr);
}

// A registry record with no tree node has type Unknown. Reading it returns ERR_INVALID_PARAMETER
// and clears the output text rather than leaving the old contents.
TEST_F(CatalogTest, RecordWithoutNodeStillReadable) {
  const ParameterCatalog catalog(*applet, 0);
  const ParameterDescription& p = param(catalog, "FG_APC_STOP_TIMEOUT");
  EXPECT_FALSE(p.inTree);
  EXPECT_EQ(p.type, ParamType::Unknown);
  std::string text = "x";
  EXPECT_EQ(velmora::host::readValue(*applet, p, 0, text), ERR_INVALID_PARAMETER);
  EXPECT_EQ(text, "");
}

// For an enumeration, limitsText lists "name=value" pairs in entry order. A value read back as
// text shows the entry name followed by the number in parentheses.
TEST_F(CatalogTest, EnumerationEntriesFromTheTree) {
  const ParameterCatalog catalog(*applet, 0);
  const ParameterDescription& g = param(catalog, "FG_GLOBAL_ACCESS");
  ASSERT_EQ(g.type, ParamType::Enum);
  EXPECT_EQ(velmora::host::limitsText(*applet, g, 0),
            "Auto=0, Read=1, Read Write=3, Read Write Change=7");
  std::string text;
  ASSERT_EQ(velmora::host::readValue(*applet, g, 0, text), 0);
  EXPECT_EQ(text, "Auto (0)");
}

// Access bits become letters: 1 is r, 3 is rw, 7 is rwa. A value of 0 shows "-", and -1, the
// failed-query value, shows "?".
TEST_F(CatalogTest, AccessText) {
  EXPECT_EQ(velmora::host::accessText(1), "r");
  EXPECT_EQ(velmora::host::accessText(3), "rw");
  EXPECT_EQ(velmora::host::accessText(7), "rwa");
  EXPECT_EQ(velmora::host::accessText(0), "-");
  EXPECT_EQ(velmora::host::accessText(-1), "?");
}

// One text write and the value expected on reading it back. A null readBack skips the read, for a
// parameter whose read is not checked.
struct WriteCase {
  const char* name;
  const char* text;
  int code;
  const char* readBack;  // null: not checked
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name << " = \"" << c.text << "\" gives " << c.code;
}

class WriteValueTest : public CatalogTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteValueTest, TypedByTheParameter) {
  const WriteCase& c = GetParam();
  const ParameterCatalog catalog(*applet, 0);
  const ParameterDescription& p = param(catalog, c.name);
  // w.problem holds the writer's explanation and is printed only when the code differs.
  const velmora::host::WriteResult w = velmora::host::writeValue(*applet, p, 0, c.text);
  EXPECT_EQ(w.code, c.code) << c.name << "=" << c.text << " " << w.problem;
  // In the refused FG_WIDTH cases, readBack 1024 shows a refused write left the width unchanged.
  // For example, 1026 is not on step 4, and 4 is below the minimum of 8.
  if (c.readBack) {
    std::string text;
    ASSERT_EQ(velmora::host::readValue(*applet, p, 0, text), 0);
    EXPECT_EQ(text, c.readBack);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteValueTest,
    ::testing::Values(WriteCase{"FG_WIDTH", "512", 0, "512"},
                      WriteCase{"FG_WIDTH", "0x200", 0, "512"},
                      WriteCase{"FG_WIDTH", "1026", ERR_NOT_ON_STEP, "1024"},
                      WriteCase{"FG_WIDTH", "4", ERR_OUT_OF_RANGE, "1024"},
                      WriteCase{"FG_WIDTH", "512.0", ERR_INVALID_PARAMETER, "1024"},
                      WriteCase{"FG_WIDTH", "", ERR_INVALID_PARAMETER, "1024"},
                      WriteCase{"FG_WIDTH", "99999999999", ERR_INVALID_PARAMETER, "1024"},
                      WriteCase{"FG_TIMEOUT", "5", 0, "5"},
                      WriteCase{"FG_GLOBAL_ACCESS", "Read Write", 0, "Read Write (3)"},
                      WriteCase{"FG_GLOBAL_ACCESS", "RW_Change", 0, "Read Write Change (7)"},
                      WriteCase{"FG_GLOBAL_ACCESS", "read", 0, "Read (1)"},
                      WriteCase{"FG_GLOBAL_ACCESS", " read write ", 0, "Read Write (3)"},
                      WriteCase{"FG_GLOBAL_ACCESS", "7", 0, "Read Write Change (7)"},
                      WriteCase{"FG_GLOBAL_ACCESS", "2", ERR_OUT_OF_RANGE, "Auto (0)"},
                      WriteCase{"FG_GLOBAL_ACCESS", "Write", ERR_INVALID_PARAMETER, "Auto (0)"},
                      WriteCase{"FG_REVNR", "1.5", ERR_READ_ONLY, "3.008"},
                      WriteCase{"FG_REVNR", "fast", ERR_INVALID_PARAMETER, nullptr}),
    velmora::test::namedBy([](const WriteCase& c) {
      return std::string(c.name) + "_" + c.text;
    }));

// A port may be a letter in either case or the index 0 or 1. Anything else gives an empty
// optional. portLetter maps an index back to an uppercase letter.
TEST(PortText, LettersAndIndexes) {
  EXPECT_EQ(velmora::host::parsePort("A"), 0u);
  EXPECT_EQ(velmora::host::parsePort("b"), 1u);
  EXPECT_EQ(velmora::host::parsePort("1"), 1u);
  EXPECT_FALSE(velmora::host::parsePort("C").has_value());
  EXPECT_FALSE(velmora::host::parsePort("2").has_value());
  EXPECT_EQ(velmora::host::portLetter(1), 'B');
}

}  // namespace
