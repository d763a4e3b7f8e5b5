// The GenApi document built from a registry holding one small section of every kind of record.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/std_master.h"
#include "board/tessaro_board.h"
#include "parameters/table_section.h"
#include "persistence/xml_generator.h"

namespace {

enum : int {
  // The ids are consecutive, so cacheOf can turn id - ID_INT into a slot from 0 to 12 of 16.
  ID_INT = 910001,    // -10..10 step 2, description with markup bytes
  ID_FLOAT = 910002,  // empty description
  ID_STRING = 910003,
  ID_ENUM = 910004,   // entries registered as 2, 0, 1
  ID_TWIN = 910005,   // two entries with one value
  ID_NO_ATTRB = 910006,
  ID_NO_CATEGORY = 910007,
  ID_CUSTOM = 910008,
  ID_TOP = 910009,    // in a category whose name cleans to nothing
  ID_RO = 910010,     // access 1
  ID_WO = 910011,     // access 2
  ID_SUB = 910012,    // in a child category whose name needs cleaning
  ID_PORT1_ONLY = 910013,
};

// Registered out of value order, with a name that is not an identifier, to show that the output
// sorts entries by value and keeps names verbatim.
const EnumEntry kEnum[] = {{"Two", 2, nullptr}, {"  Exsync", 0, "leading blanks"}, {"One", 1, nullptr}};
// Two entries with one value; the document keeps only the later name.
const EnumEntry kTwin[] = {{"first", 3, nullptr}, {"Gated, GrabberControlled", 3, nullptr}};

// Each record tests one rule: markup in a description, an empty description, attrB of 0, no
// category, the custom type, the access modes and a parameter described on one port only.
const ParamSpec kParams[] = {
    {.id = ID_INT, .fgName = "FG_XT_INT", .displayName = "Int", .type = PARAM_INT32,
     .description = "Width & <height>", .access = 3, .min = -10, .max = 10, .step = 2},
    {.id = ID_FLOAT, .fgName = "FG_XT_FLOAT", .displayName = "Float", .type = PARAM_DOUBLE,
     .description = "", .access = 7, .min = -1.5, .max = 2.5, .step = 0.5},
    {.id = ID_STRING, .fgName = "FG_XT_STRING", .displayName = "String", .type = PARAM_STRING,
     .description = "A \"file\"", .access = 3},
    {.id = ID_ENUM, .fgName = "FG_XT_ENUM", .displayName = "Enum", .type = PARAM_ENUM,
     .description = "Pick one.", .access = 3, .def = 1, .entries = kEnum},
    {.id = ID_TWIN, .fgName = "FG_XT_TWIN", .displayName = "Twin", .type = PARAM_ENUM,
     .description = "Twins.", .access = 3, .def = 3, .entries = kTwin},
    {.id = ID_NO_ATTRB, .fgName = "FG_XT_NO_ATTRB", .displayName = "NoAttrB", .type = PARAM_INT32,
     .description = "Not for the XML.", .attrB = 0, .max = 5, .step = 1},
    {.id = ID_NO_CATEGORY, .fgName = "FG_XT_NO_CATEGORY", .displayName = "NoCategory",
     .type = PARAM_INT32, .description = "Placed nowhere.", .max = 5, .step = 1},
    {.id = ID_CUSTOM, .fgName = "FG_XT_CUSTOM", .displayName = "Custom", .type = PARAM_CUSTOM,
     .description = "Custom."},
    {.id = ID_TOP, .fgName = "FG_XT_TOP", .displayName = "Top", .type = PARAM_INT32,
     .description = "At the top.", .max = 5, .step = 1},
    {.id = ID_RO, .fgName = "FG_XT_RO", .displayName = "ReadOnly", .type = PARAM_INT32,
     .description = "Read only.", .access = 1, .max = 5, .step = 1},
    {.id = ID_WO, .fgName = "FG_XT_WO", .displayName = "WriteOnly", .type = PARAM_INT32,
     .description = "Write only.", .access = 2, .max = 5, .step = 1},
    {.id = ID_SUB, .fgName = "FG_XT_SUB", .displayName = "Sub", .type = PARAM_INT32,
     .description = "Below.", .max = 5, .step = 1},
    {.id = ID_PORT1_ONLY, .fgName = "FG_XT_PORT1", .displayName = "Port1", .type = PARAM_INT32,
     .description = "Port B only.", .max = 5, .step = 1},
};

// FG_XT_NO_CATEGORY is in no list; "-- 42 --" cleans to an empty name, and "3D-Space setup!"
// cleans to DSpacesetup.
const CategorySpec kCategories[] = {
    {"Xml Test", -1, {ID_INT, ID_FLOAT, ID_STRING, ID_ENUM, ID_TWIN, ID_NO_ATTRB, ID_CUSTOM}},
    {"3D-Space setup!", 0, {ID_SUB}},
    {"-- 42 --", -1, {ID_TOP}},
    {"Access", -1, {ID_RO, ID_WO, ID_PORT1_ONLY}},
};

struct CacheRS : RSMaster {
  using RSMaster::RSMaster;
  // Storage for each port: one int slot per test id and one double for the float.
  int32_t ints[2][16] = {};
  double dbl[2] = {};
};

class XmlTestSection : public TableSection<CacheRS> {
 public:
  explicit XmlTestSection(Fg_StdMaster* m) : TableSection(kParams, kCategories, "xml.html", m) {}
  int getParameter(int id, void* value, unsigned int port) override {
    // String and custom ids are answered with 0 and have no storage behind them.
    if (id == ID_STRING || id == ID_CUSTOM) return 0;
    return TableSection::getParameter(id, value, port);
  }
  int setParameter(int id, const void* value, unsigned int port) override {
    if (id == ID_STRING || id == ID_CUSTOM) return 0;
    return TableSection::setParameter(id, value, port);
  }

 protected:
  void* cacheOf(int id, unsigned int port) override {
    // The float has its own double; every other id in range maps to ints[port][id - ID_INT], and
    // any other id gets null.
    if (id == ID_FLOAT) return &dbl[port];
    return id >= ID_INT && id <= ID_PORT1_ONLY ? &ints[port][id - ID_INT] : nullptr;
  }
  int attrBOf(const ParamSpec& s, unsigned int port) const override {
    // Hides FG_XT_PORT1 on port 0 only; on port 1 its spec's attrB applies.
    return s.id == ID_PORT1_ONLY && port == 0 ? 0 : s.attrB;
  }
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline drops the newline, and a final newline does not add an empty line.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool hasLine(const std::string& text, const std::string& line) {
  const auto lines = linesOf(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The lines of the category element with that name.
std::vector<std::string> categoryLines(const std::string& doc, const std::string& name) {
  const auto lines = linesOf(doc);
  // Collects from the opening line through the first "</Category>". If the name is missing the
  // result is empty, and if the element never closes it runs to the end.
  auto it = std::find(lines.begin(), lines.end(), "<Category Name='" + name + "'>");
  std::vector<std::string> out;
  for (; it != lines.end() && *it != "</Category>"; ++it) out.push_back(*it);
  if (it != lines.end()) out.push_back(*it);
  return out;
}

class XmlGeneratorTest : public ::testing::Test {
 protected:
  // The section is registered and described in the constructor, so every test sees the registry
  // already filled.
  XmlGeneratorTest() : master(new Fg_TessaroBoard(0, 0)) {
    section = new XmlTestSection(&master);
    registry().addSection(section, 0);
    registry().describeAll(true, -1);
  }
  ParameterRegistry& registry() { return *master.getRegistry(); }
  std::string document(unsigned port = 0) {
    // Every document here is built with the model name Velmora and design version 1.2.
    return velmora::xml::buildDocument(registry(), port, {"Velmora", 1, 2});
  }
  const VekParameter& record(int id) { return *registry().find(id); }
  template <class Emit>
  std::vector<std::string> emitted(Emit&& emit, unsigned port = 0) {
    std::ostringstream out;
    // Emitter output goes to a string stream for the given port, so single nodes can be checked
    // line by line.
    ParameterInfoGeneratorXML emitter(out, port, nullptr);
    emit(emitter);
    return linesOf(out.str());
  }

  Fg_StdMaster master;
  XmlTestSection* section;
};

// The lock pair each emitter writes: a formula that gives 1 when the access register reads below
// 2, and that register itself, read-only, uncached and polled every 500.
const std::vector<std::string> kAccessPairInt = {
    "<IntSwissKnife Name=\"FG_XT_INT_AccessSwissKnife\">",
    "<pVariable Name=\"ACCESSMODE\">FG_XT_INT_RegAccess</pVariable>",
    "<Formula>(ACCESSMODE &lt; 2) ? 1 : 0</Formula>",
    "</IntSwissKnife>",
    "<IntReg Name=\"FG_XT_INT_RegAccess\">",
    "<Address>2148393649</Address>",
    "<Length>4</Length>",
    "<AccessMode>RO</AccessMode>",
    "<pPort>DevicePort</pPort>",
    "<Cachable>NoCache</Cachable>",
    "<PollingTime>500</PollingTime>",
    "<Sign>Signed</Sign>",
    "<Endianess>LittleEndian</Endianess>",
    "</IntReg>",
};

TEST_F(XmlGeneratorTest, IntegerNodesLineByLine) {
  std::vector<std::string> expected = {
      "<IntReg Name=\"FG_XT_INT_Reg\">", "<Address>910001</Address>", "<Length>4</Length>",
      "<AccessMode>RW</AccessMode>", "<pPort>DevicePort</pPort>", "<Sign>Signed</Sign>",
      "<Endianess>LittleEndian</Endianess>", "</IntReg>",
      "<IntReg Name=\"FG_XT_INT_RegMin\">", "<Address>3222135473</Address>", "<Length>4</Length>",
      "<AccessMode>RO</AccessMode>", "<pPort>DevicePort</pPort>", "<Cachable>NoCache</Cachable>",
      "<PollingTime>500</PollingTime>", "<Sign>Signed</Sign>",
      "<Endianess>LittleEndian</Endianess>", "</IntReg>",
      "<IntReg Name=\"FG_XT_INT_RegMax\">", "<Address>1074651825</Address>", "<Length>4</Length>",
      "<AccessMode>RO</AccessMode>", "<pPort>DevicePort</pPort>", "<Cachable>NoCache</Cachable>",
      "<PollingTime>500</PollingTime>", "<Sign>Signed</Sign>",
      "<Endianess>LittleEndian</Endianess>", "</IntReg>"};
  // Order: value register, min and max registers, the lock pair, then the Integer, which points at
  // all of them.
  expected.insert(expected.end(), kAccessPairInt.begin(), kAccessPairInt.end());
  expected.insert(expected.end(), {
      "<Integer Name='FG_XT_INT'>", "<Description>Width &amp; &lt;height&gt;</Description>",
      "<pIsLocked>FG_XT_INT_AccessSwissKnife</pIsLocked>", "<pValue>FG_XT_INT_Reg</pValue>",
      "<pMin>FG_XT_INT_RegMin</pMin>", "<pMax>FG_XT_INT_RegMax</pMax>", "<Inc>2</Inc>",
      "</Integer>"});
  // The description's markup is escaped, and Inc appears as a literal 2.
  EXPECT_EQ(emitted([&](auto& e) { e.emitInteger(record(ID_INT), 0, -10, 10, 2); }), expected);
}

TEST_F(XmlGeneratorTest, FloatNodesHaveNoIncrementNoSignAndNoEmptyDescription) {
  const auto lines = emitted([&](auto& e) { e.emitFloat(record(ID_FLOAT), 0, -1.5, 2.5, 0.5); });
  const std::vector<std::string> head = {
      "<FloatReg Name=\"FG_XT_FLOAT_Reg\">", "<Address>910002</Address>", "<Length>8</Length>",
      "<AccessMode>RW</AccessMode>", "<pPort>DevicePort</pPort>",
      "<Endianess>LittleEndian</Endianess>", "</FloatReg>",
      "<FloatReg Name=\"FG_XT_FLOAT_RegMin\">", "<Address>3222135474</Address>",
      "<Length>8</Length>", "<AccessMode>RO</AccessMode>", "<pPort>DevicePort</pPort>",
      "<Cachable>NoCache</Cachable>", "<PollingTime>500</PollingTime>",
      "<Endianess>LittleEndian</Endianess>", "</FloatReg>",
      "<FloatReg Name=\"FG_XT_FLOAT_RegMax\">", "<Address>1074651826</Address>",
      "<Length>8</Length>", "<AccessMode>RO</AccessMode>", "<pPort>DevicePort</pPort>",
      "<Cachable>NoCache</Cachable>", "<PollingTime>500</PollingTime>",
      "<Endianess>LittleEndian</Endianess>", "</FloatReg>"};
  const std::vector<std::string> tail = {
      "<Float Name=\"FG_XT_FLOAT\">", "<pIsLocked>FG_XT_FLOAT_AccessSwissKnife</pIsLocked>",
      "<pValue>FG_XT_FLOAT_Reg</pValue>", "<pMin>FG_XT_FLOAT_RegMin</pMin>",
      "<pMax>FG_XT_FLOAT_RegMax</pMax>", "</Float>"};
  // The 25 register lines, the 14 lines of the lock pair, then the Float, which has no Description
  // because it is empty, and no Sign or Inc.
  ASSERT_EQ(lines.size(), head.size() + 14 + tail.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
  EXPECT_EQ(lines[head.size()], "<IntSwissKnife Name=\"FG_XT_FLOAT_AccessSwissKnife\">");
  EXPECT_EQ(std::vector<std::string>(lines.end() - tail.size(), lines.end()), tail);
}

TEST_F(XmlGeneratorTest, StringNodeLineByLine) {
  const auto lines = emitted([&](auto& e) { e.emitString(record(ID_STRING)); });
  // Index 5 is the Address line of the lock register, the one that follows the four formula lines
  // and the IntReg opening line.
  ASSERT_EQ(lines.size(), 14u + 8u);
  EXPECT_EQ(lines[5], "<Address>2148393651</Address>");
  const std::vector<std::string> tail = {
      "<StringReg Name=\"FG_XT_STRING\">", "<Description>A &quot;file&quot;</Description>",
      "<pIsLocked>FG_XT_STRING_AccessSwissKnife</pIsLocked>", "<Address>910003</Address>",
      "<Length>4096</Length>", "<AccessMode>RW</AccessMode>", "<pPort>DevicePort</pPort>",
      "</StringReg>"};
  // A string is one StringReg holding the value itself, with the 4096-byte Length that the
  // client's kStringLength matches.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 14, lines.end()), tail);
}

TEST_F(XmlGeneratorTest, EnumerationEntriesAscendByValueAndKeepTheirNames) {
  const auto lines = emitted(
      [&](auto& e) { e.emitEnumeration(record(ID_ENUM), record(ID_ENUM).enumInfo->entries[0]); });
  // 14 lock lines, 3 heading lines, 3 lines for each of 3 entries, pValue and the closing tag,
  // then the 8-line value register.
  ASSERT_EQ(lines.size(), 14u + 3u + 9u + 2u + 8u);
  const std::vector<std::string> tail = {
      "<Enumeration Name='FG_XT_ENUM'>", "<Description>Pick one.</Description>",
      "<pIsLocked>FG_XT_ENUM_AccessSwissKnife</pIsLocked>",
      "<EnumEntry Name=\"  Exsync\">", "<Value>0</Value>", "</EnumEntry>",
      "<EnumEntry Name=\"One\">", "<Value>1</Value>", "</EnumEntry>",
      "<EnumEntry Name=\"Two\">", "<Value>2</Value>", "</EnumEntry>",
      "<pValue>FG_XT_ENUM_Reg</pValue>", "</Enumeration>",
      "<IntReg Name=\"FG_XT_ENUM_Reg\">", "<Address>910004</Address>", "<Length>4</Length>",
      "<AccessMode>RW</AccessMode>", "<pPort>DevicePort</pPort>", "<Sign>Unsigned</Sign>",
      "<Endianess>LittleEndian</Endianess>", "</IntReg>"};
  // Entries come out as 0, 1, 2 although they were registered as 2, 0, 1; the enumeration register
  // is Unsigned, while integers are Signed.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 14, lines.end()), tail);
}

TEST_F(XmlGeneratorTest, OfTwoEntriesWithOneValueTheLaterNameIsWritten) {
  const auto lines = emitted(
      [&](auto& e) { e.emitEnumeration(record(ID_TWIN), record(ID_TWIN).enumInfo->entries[0]); });
  // Only one EnumEntry is written for value 3, and it carries the later name.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "<EnumEntry Name=\"first\">"), 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "<EnumEntry Name=\"Gated, GrabberControlled\">"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "<Value>3</Value>"), 1);
}

TEST_F(XmlGeneratorTest, ValueRegisterIsWriteOnlyWithoutTheReadBit) {
  const auto wo = emitted([&](auto& e) { e.emitInteger(record(ID_WO), 0, 0, 5, 1); });
  const auto ro = emitted([&](auto& e) { e.emitInteger(record(ID_RO), 0, 0, 5, 1); });
  // Index 3 is the AccessMode line of the value register.
  EXPECT_EQ(wo[3], "<AccessMode>WO</AccessMode>");
  // A read-only parameter keeps a readable and writable register; the lock refuses writes.
  EXPECT_EQ(ro[3], "<AccessMode>RW</AccessMode>");
}

TEST_F(XmlGeneratorTest, IncrementIsPrintedAsAnUnsigned64BitNumber) {
  const auto lines = emitted([&](auto& e) { e.emitInteger(record(ID_INT), 0, 0, 5, -1); });
  // -1 printed as an unsigned 64-bit number is 2^64 - 1 = 18446744073709551615.
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "<Inc>18446744073709551615</Inc>") !=
              lines.end());
}

TEST_F(XmlGeneratorTest, SelectorVariantsUseLiteralLimits) {
  const auto lines = emitted([&](auto& e) {
    e.emitIntegerSelector(record(ID_INT), {.value = 1, .min = 0, .max = 3, .inc = 1}, -10, 10, 2);
  });
  const std::vector<std::string> head = {
      "<Integer Name='FG_XT_INT_Selector'>", "<Value>1</Value>", "<Min>0</Min>", "<Max>3</Max>",
      "<Inc>1</Inc>", "<pSelect>FG_XT_INT_Reg</pSelect>", "</Integer>",
      "<IntReg Name=\"FG_XT_INT_Reg\">"};
  // The selector has literal Value, Min, Max and Inc, and its pSelect names the value register.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
  const std::vector<std::string> tail = {"<pValue>FG_XT_INT_Reg</pValue>", "<Min>-10</Min>",
                                         "<Max>10</Max>", "<Inc>2</Inc>", "</Integer>"};
  // The selected Integer has literal limits and step instead of pMin and pMax.
  EXPECT_EQ(std::vector<std::string>(lines.end() - tail.size(), lines.end()), tail);
  const auto floats = emitted([&](auto& e) {
    e.emitFloatSelector(record(ID_FLOAT), {.value = 0, .min = 0, .max = 1, .inc = 1}, -1.5, 2.5);
  });
  // The float selector takes 7 lines, so its value register opens at index 7.
  EXPECT_EQ(floats[7], "<FloatReg Name=\"FG_XT_FLOAT_Reg\">");
  const std::vector<std::string> floatTail = {"<Min>-1.5</Min>", "<Max>2.5</Max>", "</Float>"};
  EXPECT_EQ(std::vector<std::string>(floats.end() - 3, floats.end()), floatTail);
}

TEST(XmlText, EscapingReplacesTheFiveMarkupBytesOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\"b", "a&quot;b"}, {"a&b", "a&amp;b"}, {"it's", "it&apos;s"}, {"<x>", "&lt;x&gt;"},
      {"&amp;", "&amp;amp;"}, {"  8bit, [A] \xC3\xA4", "  8bit, [A] \xC3\xA4"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(velmora::xml::escape(c.in), c.out) << c.in;
}

TEST(XmlText, CleaningKeepsAnIdentifier) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"FG_WIDTH", "FG_WIDTH"},         {"Reg. Direct Access", "RegDirectAccess"},
      {"3D-Space setup!", "DSpacesetup"}, {"_9_lives", "lives"},
      {"-- 42 --", ""},                 {"Trigger_2 (A)", "Trigger_2A"},
      {"\xC3\xA4x1", "x1"},             {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(velmora::xml::cleanIdentifier(c.in), c.out) << c.in;
}

TEST_F(XmlGeneratorTest, DocumentFrame) {
  const auto lines = linesOf(document());
  const std::vector<std::string> head = {
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
      "",
      "<RegisterDescription",
      "ModelName=\"Velmora\"",
      "VendorName=\"Zefo\"",
      "StandardNameSpace=\"None\"",
      "SchemaMajorVersion=\"1\"",
      "SchemaMinorVersion=\"0\"",
      "SchemaSubMinorVersion=\"1\"",
      "MajorVersion=\"1\"",
      "MinorVersion=\"2\"",
      "SubMinorVersion=\"0\"",
      "ProductGuid=\"0\"",
      "VersionGuid=\"0\"",
      "xmlns=\"http://www.genicam.org/GenApi/Version_1_0\"",
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"",
      "xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_0 "
      "GenApiSchema_Version_1_0.xsd\">",
  };
  ASSERT_GT(lines.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
  const std::vector<std::string> tail = {"<Port Name=\"DevicePort\"></Port>",
                                         "</RegisterDescription>"};
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), tail);
  const std::string text = document();
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // No line starts with a blank; the lines use LF only and the text ends with a newline.
  EXPECT_EQ(text.find("\n "), std::string::npos) << "no indentation";
  // Each parameter's nodes end with one empty line.
  EXPECT_NE(text.find("</Integer>\n\n"), std::string::npos);
  const std::string escapedModel =
      velmora::xml::buildDocument(registry(), 0, {"A&B \"x\"", 7, 9});
  // Model name and versions come from the caller, and the name is escaped like any text.
  EXPECT_TRUE(hasLine(escapedModel, "ModelName=\"A&amp;B &quot;x&quot;\""));
  EXPECT_TRUE(hasLine(escapedModel, "MajorVersion=\"7\""));
  EXPECT_TRUE(hasLine(escapedModel, "MinorVersion=\"9\""));
}

TEST_F(XmlGeneratorTest, CategoriesFromRootDownOneLevel) {
  const std::string doc = document();
  const std::vector<std::string> root = {"<Category Name='Root' NameSpace='Standard'>",
                                         "<pFeature>AppletParameters</pFeature>", "</Category>"};
  const auto lines = linesOf(doc);
  auto at = std::search(lines.begin(), lines.end(), root.begin(), root.end());
  ASSERT_NE(at, lines.end());
  // AppletParameters follows the three lines of Root directly.
  EXPECT_EQ(*(at + 3), "<Category Name='AppletParameters'>");
  // Children first, in order of first use, then the features placed at the top.
  auto applet = categoryLines(doc, "AppletParameters");
  auto childAt = [&](const std::string& f) {
    return std::find(applet.begin(), applet.end(), "<pFeature>" + f + "</pFeature>") - applet.begin();
  };
  // childAt returns applet.size() when a feature is missing, so this check also proves XmlTest is
  // listed.
  EXPECT_LT(childAt("XmlTest"), static_cast<long>(applet.size()));
  EXPECT_LT(childAt("XmlTest"), childAt("Access"));
  EXPECT_LT(childAt("Access"), childAt("DSpacesetup"));
  EXPECT_LT(childAt("DSpacesetup"), childAt("FG_XT_TOP"));
  // FG_XT_NO_ATTRB and FG_XT_CUSTOM are missing from the list, because neither is described.
  EXPECT_EQ(categoryLines(doc, "XmlTest"),
            (std::vector<std::string>{"<Category Name='XmlTest'>",
                                      "<pFeature>FG_XT_INT</pFeature>",
                                      "<pFeature>FG_XT_FLOAT</pFeature>",
                                      "<pFeature>FG_XT_STRING</pFeature>",
                                      "<pFeature>FG_XT_ENUM</pFeature>",
                                      "<pFeature>FG_XT_TWIN</pFeature>", "</Category>"}));
  EXPECT_EQ(categoryLines(doc, "DSpacesetup"),
            (std::vector<std::string>{"<Category Name='DSpacesetup'>",
                                      "<pFeature>FG_XT_SUB</pFeature>", "</Category>"}));
}

TEST_F(XmlGeneratorTest, OnlyQualifiedRecordsAreDescribed) {
  const std::string doc = document(0);
  struct Case {
    const char* name;
    bool described;
  } cases[] = {
      {"FG_XT_INT", true},          {"FG_XT_NO_ATTRB", false}, {"FG_XT_NO_CATEGORY", false},
      {"FG_XT_CUSTOM", false},      {"FG_XT_PORT1", false},    {"FG_XT_RO", true},
  };
  for (const Case& c : cases) {
    const std::string n = c.name;
    // The closing quote makes the match exact, so only a lock node with exactly this name counts.
    EXPECT_EQ(doc.find(n + "_AccessSwissKnife\"") != std::string::npos, c.described) << n;
    EXPECT_EQ(hasLine(doc, "<pFeature>" + n + "</pFeature>"), c.described) << n;
  }
  // attrB is per port: port B describes what port A leaves out.
  const std::string portB = document(1);
  EXPECT_TRUE(hasLine(portB, "<pFeature>FG_XT_PORT1</pFeature>"));
  EXPECT_NE(portB.find("<Integer Name='FG_XT_PORT1'>"), std::string::npos);
}

TEST_F(XmlGeneratorTest, SizeProtocol) {
  const std::string doc = velmora::xml::buildDocument(master, 0);
  // The buffer must hold the text and its terminator.
  const unsigned need = static_cast<unsigned>(doc.size()) + 1;
  unsigned size = 0;
  EXPECT_EQ(velmora::xml::getParameterInfoXML(master, 0, nullptr, &size), 0);
  EXPECT_EQ(size, need);

  std::vector<char> buffer(need + 16, 'x');
  size = need - 1;
  EXPECT_EQ(velmora::xml::getParameterInfoXML(master, 0, buffer.data(), &size), ERR_NO_MEMORY);
  EXPECT_EQ(size, need - 1);
  // A refused buffer is left untouched, and the size stays as the caller passed it.
  EXPECT_EQ(buffer[0], 'x') << "nothing copied";

  size = need + 16;
  EXPECT_EQ(velmora::xml::getParameterInfoXML(master, 0, buffer.data(), &size), 0);
  EXPECT_EQ(size, need);
  EXPECT_EQ(std::string(buffer.data()), doc);
  // The bytes after the text, up to the given length, are zeroed.
  EXPECT_TRUE(std::all_of(buffer.begin() + need - 1, buffer.end(), [](char c) { return c == 0; }))
      << "the rest of the buffer is cleared";

  size = 0;
  EXPECT_EQ(velmora::xml::getParameterInfoXML(master, 0, buffer.data(), &size), ERR_NO_MEMORY);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(velmora::xml::getParameterInfoXML(master, 0, buffer.data(), nullptr),
            ERR_INVALID_PARAMETER);
  for (int port : {2, -1}) {
    size = need;
    EXPECT_EQ(velmora::xml::getParameterInfoXML(master, port, buffer.data(), &size),
              ERR_INVALID_PORT);
    // A bad port leaves the size as it was.
    EXPECT_EQ(size, need);
  }
}

}  // namespace
