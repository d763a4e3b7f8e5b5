// A small section for exercising the registry on its own: every call it receives is logged.
#pragma once

#include <string>
#include <vector>

#include "acquisition/std_master.h"
#include "board/tessaro_board.h"
#include "parameters/table_section.h"

namespace testsec {

// These ids key kParams, kCategories and cacheOf; the notes beside them restate the limits that
// kParams sets.
constexpr int ID_INT = 900001;      // int, -10..10 step 2
constexpr int ID_DOUBLE = 900002;   // double, -1.5..2.5
constexpr int ID_ENUM = 900003;     // enumeration {1, 5, 9}
constexpr int ID_STRING = 900004;
constexpr int ID_CUSTOM = 900005;
// Its spec sets rewriteAllOnChange; such rewrites show up as the "all <port>" entries that
// LoggingRS logs.
constexpr int ID_REWRITE = 900006;  // int, rewrites everything on change
// Access 1 lacks the bit 2 that the specs with access 3 carry; ID_ACQ's 7 adds bit 4 to those two
// bits.
constexpr int ID_READONLY = 900007;
constexpr int ID_ACQ = 900008;      // writable while acquiring
constexpr int ID_EMPTY_ENUM = 900009;

// The ID_ENUM default, 5, is one of these values, and its entry has a null description beside two
// entries with text.
inline const EnumEntry kEntries[] = {{"One", 1, "first"}, {"Five", 5, nullptr}, {"Nine", 9, "last"}};

// Members left out keep their default initializers: only the first three specs set apply, and the
// string and custom specs get no limits.
inline const ParamSpec kParams[] = {
    {.id = ID_INT, .fgName = "FG_TEST_INT", .displayName = "Test Int", .type = PARAM_INT32,
     .unit = "[u]", .description = "An integer.", .access = 3, .min = -10, .max = 10, .step = 2,
     .def = 4, .apply = true},
    {.id = ID_DOUBLE, .fgName = "FG_TEST_DOUBLE", .displayName = "Test Double",
     .type = PARAM_DOUBLE, .description = "A double.", .access = 3, .min = -1.5, .max = 2.5,
     .step = 0.5, .def = 1.0, .apply = true},
    {.id = ID_ENUM, .fgName = "FG_TEST_ENUM", .displayName = "Test Enum", .type = PARAM_ENUM,
     .description = "An enumeration.", .access = 3, .def = 5, .apply = true, .entries = kEntries},
    {.id = ID_STRING, .fgName = "FG_TEST_STRING", .displayName = "Test String",
     .type = PARAM_STRING, .description = "A string.", .access = 3, .fileFilter = "*.txt"},
    {.id = ID_CUSTOM, .fgName = "FG_TEST_CUSTOM", .displayName = "Test Custom",
     .type = PARAM_CUSTOM, .description = "A custom value.", .access = 3},
    {.id = ID_REWRITE, .fgName = "FG_TEST_REWRITE", .displayName = "Test Rewrite",
     .type = PARAM_INT32, .description = "Rewrites all.", .access = 3, .min = 0, .max = 100,
     .step = 1, .rewriteAllOnChange = true},
    {.id = ID_READONLY, .fgName = "FG_TEST_READONLY", .displayName = "Test ReadOnly",
     .type = PARAM_INT32, .description = "Read only.", .access = 1, .min = 0, .max = 100, .step = 1},
    {.id = ID_ACQ, .fgName = "FG_TEST_ACQ", .displayName = "Test Acq", .type = PARAM_INT32,
     .description = "Changes while acquiring.", .access = 7, .min = 0, .max = 100, .step = 1},
    {.id = ID_EMPTY_ENUM, .fgName = "FG_TEST_EMPTY", .displayName = "Test Empty",
     .type = PARAM_ENUM, .description = "No entries.", .access = 3},
};

// Each of the nine ids sits in exactly one category.
inline const CategorySpec kCategories[] = {
    {"Test", -1, {ID_INT, ID_DOUBLE, ID_STRING, ID_CUSTOM}},
    {"Sub", 0, {ID_ENUM, ID_REWRITE}},
    {"Other", -1, {ID_READONLY, ID_ACQ, ID_EMPTY_ENUM}},
};

// Logs every write as "write <id> <port>" or "all <port>", in call order; the arrays hold values
// per port, at index 0 or 1.
struct LoggingRS : RSMaster {
  using RSMaster::RSMaster;
  // The entry is logged before the result is chosen, so a failing write appears too; the default
  // failingId of 0 matches none of the ids above.
  int writeParameter(unsigned int port, int id) override {
    log.push_back("write " + std::to_string(id) + " " + std::to_string(port));
    return id == failingId ? -77 : 0;
  }
  int writeAllParameters(unsigned int port) override {
    log.push_back("all " + std::to_string(port));
    return 0;
  }
  // Reads the value as an int32 for every id and accepts only 42, answering -6000 for anything
  // else.
  int checkParameter(int, const void* value, unsigned int) override {
    return *static_cast<const int32_t*>(value) == 42 ? 0 : -6000;
  }
  std::vector<std::string> log;
  int failingId = 0;
  // Slot 0 holds ID_INT, slot 1 both enumerations and slot 2 the other three int ids, so ids that
  // share a slot see each other's writes.
  int32_t ints[2][3] = {};
  double dbl[2] = {};
  std::string str[2];
  int32_t custom[2] = {};
};

class TestSection : public TableSection<LoggingRS> {
 public:
  explicit TestSection(Fg_StdMaster* m) : TableSection(kParams, kCategories, "test/doc.html", m) {}
  int getParameter(int id, void* value, unsigned int port) override {
    // The comma expression copies and then yields 0; the buffer must hold the string and its
    // terminator, and a port that isValidPort rejects gives -61.
    if (id == ID_STRING) return isValidPort(port) ? (void)std::strcpy(static_cast<char*>(value), str[port].c_str()), 0 : -61;
    if (id == ID_CUSTOM) return *static_cast<int32_t*>(value) = custom[port], 0;
    return TableSection::getParameter(id, value, port);
  }
  int setParameter(int id, const void* value, unsigned int port) override {
    // Every call is logged first, so calls passed on to TableSection appear even when they fail.
    log.push_back("set " + std::to_string(id) + " " + std::to_string(port));
    if (id == ID_STRING) return str[port] = static_cast<const char*>(value), 0;
    if (id == ID_CUSTOM) return custom[port] = *static_cast<const int32_t*>(value), 0;
    return TableSection::setParameter(id, value, port);
  }

 protected:
  // TableSection reaches the int, enum and double values through these slots; string, custom and
  // unknown ids get nullptr.
  void* cacheOf(int id, unsigned int port) override {
    switch (id) {
      case ID_INT: return &ints[port][0];
      case ID_ENUM: case ID_EMPTY_ENUM: return &ints[port][1];
      case ID_REWRITE: case ID_READONLY: case ID_ACQ: return &ints[port][2];
      case ID_DOUBLE: return &dbl[port];
      default: return nullptr;
    }
  }
};

// A master on a board without hardware (board handle 0): register writes are refused by the
// binding, which the test sections never do.
struct Graph {
  // master is declared first, so it exists before the sections take its address; TestSection2 may
  // be named before its declaration because this is a member function body.
  Graph() : master(new Fg_TessaroBoard(0, 0)) {
    section = new TestSection(&master);
    second = new TestSection2(&master);
    master.getRegistry()->addSection(section, 0);
    master.getRegistry()->addSection(second, 0);
  }
  // Refuses every get and set with -2070 and counts describe calls in describes.
  struct TestSection2 : LoggingRS {
    using LoggingRS::LoggingRS;
    int getParameter(int, void*, unsigned int) override { return -2070; }
    int setParameter(int, const void*, unsigned int) override { return -2070; }
    int describe(unsigned int, bool) override { ++describes; return 0; }
    int describeCategories(unsigned int) override { return 0; }
    const char* documentationPath(int) override { return nullptr; }
    int describes = 0;
  };
  Fg_StdMaster master;
  TestSection* section;
  TestSection2* second;
  ParameterRegistry& registry() { return *master.getRegistry(); }
};

}  // namespace testsec
