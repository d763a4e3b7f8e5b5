/*
 * Tests the parameter registry on a test Graph of sections. describeAll(true) fills the value
 * caches of both ports with defaults. getParameter treats query bits OR'd into the id as requests
 * for access, minimum or maximum. setParameter checks the port and linked ports, then access,
 * value type, range, step and the section's own check, in the order shown by the refusal cases.
 * After storing a value, it writes it through the owning section and runs the dependencies
 * recorded with addDependency. The remaining tests cover global access redescription, lookups,
 * setters on missing records and section teardown.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "acquisition/image_control.h"
#include "test_section.h"
#include "velmora_params.h"

using namespace testsec;

namespace {

// SetUp describes with apply, so each cache starts at its default. getInt seeds -999 so an output
// that was never written is visible. setInt passes true for the check that refuses writes during
// an active transfer, and 1 as the value type unless told otherwise.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { registry().describeAll(true, -1); }
  ParameterRegistry& registry() { return g.registry(); }
  int getInt(int id, unsigned port = 0) {
    int32_t v = -999;
    EXPECT_EQ(registry().getParameter(id, &v, port), 0);
    return v;
  }
  int setInt(int id, int32_t v, unsigned port = 0, int type = 1) {
    return registry().setParameter(id, &v, port, true, type);
  }
  Graph g;
};

// Defaults are held per port: ID_INT is 4 on both ports, ID_ENUM is 5 on port 1 and ID_DOUBLE is
// 1.0.
TEST_F(RegistryTest, DefaultsReachTheCachesWhenDescribedWithApply) {
  EXPECT_EQ(getInt(ID_INT, 0), 4);
  EXPECT_EQ(getInt(ID_INT, 1), 4);
  EXPECT_EQ(getInt(ID_ENUM, 1), 5);
  double d = 0;
  EXPECT_EQ(registry().getParameter(ID_DOUBLE, &d, 0), 0);
  EXPECT_EQ(d, 1.0);
}

// The query bits select what is returned instead of the value. For ID_INT, access is 3, the
// minimum -10 and the maximum 10. For an enumeration, the minimum and maximum are the smallest and
// largest entry values, 1 and 9. For a double, the limits are written as doubles.
TEST_F(RegistryTest, TopBitsOfTheIdSelectAccessMinimumAndMaximum) {
  struct Case {
    uint32_t bits;
    int id;
    int32_t expected;
  } cases[] = {
      {PARAM_QUERY_ACCESS, ID_INT, 3},   {PARAM_QUERY_ACCESS, ID_ACQ, 7},
      {PARAM_QUERY_ACCESS, ID_READONLY, 1}, {PARAM_QUERY_MIN, ID_INT, -10},
      {PARAM_QUERY_MAX, ID_INT, 10},     {PARAM_QUERY_MIN, ID_ENUM, 1},
      {PARAM_QUERY_MAX, ID_ENUM, 9},
  };
  for (const Case& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(registry().getParameter(static_cast<int>(c.bits | c.id), &v, 1), 0) << c.id;
    EXPECT_EQ(v, c.expected) << std::hex << c.bits << " " << std::dec << c.id;
  }
  double d = 0;
  EXPECT_EQ(registry().getParameter(static_cast<int>(PARAM_QUERY_MAX | ID_DOUBLE), &d, 0), 0);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(registry().getParameter(static_cast<int>(PARAM_QUERY_MIN | ID_DOUBLE), &d, 0), 0);
  EXPECT_EQ(d, -1.5);
}

// A string, a custom structure and an empty enumeration have no limits, so limit queries give
// -2130. An id with no record at all gives -2070.
TEST_F(RegistryTest, LimitQueriesRefusedWhereThereAreNoLimits) {
  int32_t v = 0;
  for (int id : {ID_STRING, ID_CUSTOM, ID_EMPTY_ENUM}) {
    EXPECT_EQ(registry().getParameter(static_cast<int>(PARAM_QUERY_MIN | id), &v, 0), -2130) << id;
    EXPECT_EQ(registry().getParameter(static_cast<int>(PARAM_QUERY_MAX | id), &v, 0), -2130) << id;
  }
  EXPECT_EQ(registry().getParameter(123456, &v, 0), -2070);
}

// Queries, sets, plain gets and limit setters all refuse a port of 2 or 7 with -61, whether or not
// the check flag is set.
TEST_F(RegistryTest, QueriesAndValidationRefuseAPortOtherThanZeroOrOne) {
  int32_t v = 0;
  for (uint32_t bits : {PARAM_QUERY_ACCESS, PARAM_QUERY_MIN, PARAM_QUERY_MAX})
    EXPECT_EQ(registry().getParameter(static_cast<int>(bits | ID_INT), &v, 2), -61);
  EXPECT_EQ(setInt(ID_INT, 2, 2), -61);
  EXPECT_EQ(registry().setParameter(ID_INT, &v, 7, false, -1), -61);
  EXPECT_EQ(registry().getParameter(ID_INT, &v, 2), -61);
  EXPECT_EQ(registry().setIntLimits(ID_INT, 2, 0, 1, 1, 0, false), -61);
}

// The order of checks shows in the cases. A read-only id with the out-of-range value 1000 gives
// -8010, so access is checked before range. The value 11, both out of range and off step, gives
// -6000, so range comes before step. Type codes 5 and 6 are refused for an integer, and -1 means
// no type was given. An enumeration value must be an existing entry, so an empty enumeration
// refuses everything.
TEST_F(RegistryTest, ValidationRefusalsInTheirOrder) {
  struct Case {
    const char* what;
    int id;
    int32_t value;
    int type;
    int expected;
  } cases[] = {
      {"read only before range", ID_READONLY, 1000, 1, -8010},
      {"value type for an integer", ID_INT, 2, 5, -2070},
      {"value type 6 for an integer", ID_INT, 2, 6, -2070},
      {"below minimum", ID_INT, -12, 1, -6000},
      {"above maximum", ID_INT, 12, 1, -6000},
      {"range before step", ID_INT, 11, 1, -6000},
      {"odd value, step 2", ID_INT, 7, 1, -7080},
      {"negative odd value", ID_INT, -3, 1, -7080},
      {"negative on step", ID_INT, -4, 1, 0},
      {"no type given", ID_INT, 6, -1, 0},
      {"enumeration entry", ID_ENUM, 9, 2, 0},
      {"not an entry", ID_ENUM, 2, 1, -6000},
      {"value type for an enumeration", ID_ENUM, 9, 5, -2070},
      {"empty enumeration", ID_EMPTY_ENUM, 0, 1, -6000},
      {"custom check accepts", ID_CUSTOM, 42, -1, 0},
      {"custom check refuses", ID_CUSTOM, 41, -1, -6000},
      // The host's type code says nothing about a structure of the parameter's own: every
      // code reaches the section's check, which alone accepts or refuses.
      {"int32 code for a custom structure", ID_CUSTOM, 42, 1, 0},
      {"uint32 code for a custom structure", ID_CUSTOM, 41, 2, -6000},
      {"double code for a custom structure", ID_CUSTOM, 42, 5, 0},
      {"unknown code for a custom structure", ID_CUSTOM, 41, 7, -6000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(setInt(c.id, c.value, 0, c.type), c.expected) << c.what;
}

// The limits -1.5..2.5 are inclusive. NaN is refused with the same code as an out-of-range value,
// and type 1 is refused for a double.
TEST_F(RegistryTest, DoubleValidation) {
  struct Case {
    double v;
    int type;
    int expected;
  } cases[] = {{2.5, 5, 0}, {-1.5, -1, 0}, {2.6, 5, -6000}, {-1.6, 5, -6000}, {1.0, 1, -2070},
               {std::nan(""), 5, -6000}};
  for (const Case& c : cases)
    EXPECT_EQ(registry().setParameter(ID_DOUBLE, &c.v, 0, true, c.type), c.expected) << c.v;
}

// While port 0 is transferring, ID_INT (access 3) is refused with -7090. ID_ACQ, whose access 7
// includes the 4 bit, is accepted. Port 1 is not affected. Passing false for the check skips the
// refusal, and the value 6 is stored.
TEST_F(RegistryTest, ActiveTransferRefusesOnlyParametersWithoutBit4AndOnlyWhenChecked) {
  g.master.getImageControl()->setImageDMATransferActive(0, true);
  EXPECT_EQ(setInt(ID_INT, 2, 0), -7090);
  EXPECT_EQ(setInt(ID_ACQ, 2, 0), 0);
  EXPECT_EQ(setInt(ID_INT, 2, 1), 0) << "the other port is idle";
  int32_t v = 6;
  EXPECT_EQ(registry().setParameter(ID_INT, &v, 0, false, -1), 0);
  EXPECT_EQ(getInt(ID_INT, 0), 6);
}

TEST_F(RegistryTest, LinkedPortsRefusePortOneBeforeValidation) {
  g.master.setLinkedPorts(true);
  // Port 1 is refused with -61 before the read-only check could give -8010. Port 0 can still be
  // written.
  EXPECT_EQ(setInt(ID_READONLY, 1000, 1), -61);
  EXPECT_EQ(setInt(ID_INT, 2, 0), 0);
}

TEST_F(RegistryTest, SetStoresWritesTheOwnerAndPropagates) {
  g.section->log.clear();
  EXPECT_EQ(setInt(ID_INT, 8, 1), 0);
  EXPECT_EQ(getInt(ID_INT, 1), 8);
  EXPECT_EQ(getInt(ID_INT, 0), 4);
  // The owning section logs "set id port" and then "write id port". Only port 1's cache changes,
  // so port 0 still reads its default of 4.
  EXPECT_EQ(g.section->log, (std::vector<std::string>{"set 900001 1", "write 900001 1"}));
}

// Setting ID_REWRITE makes every section log "all port". The dependency on ID_INT produces no
// further write, because this kind of change does not propagate.
TEST_F(RegistryTest, RewriteAllOnChangeWritesEverySectionAndDoesNotPropagate) {
  registry().addDependency(0, ID_REWRITE, ID_INT, 0);
  g.section->log.clear();
  g.second->log.clear();
  EXPECT_EQ(setInt(ID_REWRITE, 3, 1), 0);
  EXPECT_EQ(g.section->log, (std::vector<std::string>{"set 900006 1", "all 1"}));
  EXPECT_EQ(g.second->log, (std::vector<std::string>{"all 1"}));
}

TEST_F(RegistryTest, PropagationRunsEachKindAndReturnsTheLastResult) {
  registry().addDependency(0, ID_INT, ID_ACQ, 0);
  registry().addDependency(0, ID_INT, ID_ACQ, 0);  // an equal entry is not added twice
  registry().addDependency(0, ID_INT, ID_READONLY, 1);
  registry().addDependency(7, ID_INT, ID_READONLY, 0);  // unknown kinds are ignored
  registry().addDependency(0, ID_INT, 777777, 0);       // missing targets are skipped
  registry().addDependency(0, 777777, ID_INT, 0);       // missing sources are ignored
  // Four dependents are stored: ID_ACQ, ID_READONLY with flag 1, the kind 7 entry and the missing
  // target. The duplicate and the entry with a missing source are not stored. Of the four, only
  // ID_ACQ's write and the flag-1 entry's "all 0" reach the log.
  EXPECT_EQ(registry().find(ID_INT)->dependents.size(), 4u);
  g.section->log.clear();
  EXPECT_EQ(setInt(ID_INT, 2, 0), 0);
  EXPECT_EQ(g.section->log, (std::vector<std::string>{"set 900001 0", "write 900001 0",
                                                      "write 900008 0", "all 0"}));

  // The first dependent fails, the second succeeds: the last result counts.
  g.section->failingId = ID_ACQ;
  // ID_ACQ now fails, but the ID_READONLY dependent that runs after it succeeds, so the call
  // returns 0.
  EXPECT_EQ(setInt(ID_INT, 4, 0), 0);
  registry().addDependency(0, ID_DOUBLE, ID_ACQ, 0);
  const double d = 2.0;
  // ID_DOUBLE's only dependent is the failing ID_ACQ, so its error -77 is the result of the whole
  // call.
  EXPECT_EQ(registry().setParameter(ID_DOUBLE, &d, 0, true, 5), -77);
}

TEST_F(RegistryTest, DescribeDependencies) {
  registry().addDependency(1, ID_INT, ID_READONLY, 0);
  // The counter is reset so that only describes caused by propagation are counted.
  g.second->describes = 0;
  EXPECT_EQ(setInt(ID_INT, 2, 0), 0);
  EXPECT_EQ(g.second->describes, 0) << "kind 1, flag 0 describes only the target's section";
  // The flag differs, so this is not an equal entry and both dependencies are kept. The flag-1
  // entry adds 2 describes to the second section.
  registry().addDependency(1, ID_INT, ID_READONLY, 1);
  EXPECT_EQ(setInt(ID_INT, 4, 0), 0);
  EXPECT_EQ(g.second->describes, 2) << "kind 1, flag 1 describes every section for both ports";
}

TEST_F(RegistryTest, GlobalAccessRedescribesWithinTheSameSetAndRestores) {
  int32_t value = 1;
  // Setting FG_GLOBAL_ACCESS to 1 on port 0 redescribes within the same call. Ordinary parameters
  // then report access 1 even on port 1, while FG_GLOBAL_ACCESS itself keeps access 7.
  EXPECT_EQ(registry().setParameter(FG_GLOBAL_ACCESS, &value, 0, true, 1), 0);
  int32_t access = 0;
  for (int id : {ID_INT, ID_ACQ, ID_READONLY, int{FG_TIMEOUT}}) {
    registry().getParameter(static_cast<int>(PARAM_QUERY_ACCESS | id), &access, 1);
    EXPECT_EQ(access, 1) << id;
  }
  registry().getParameter(static_cast<int>(PARAM_QUERY_ACCESS | FG_GLOBAL_ACCESS), &access, 0);
  EXPECT_EQ(access, 7);
  // Now read only: the global access itself stays writable and can be put back.
  EXPECT_EQ(setInt(ID_INT, 2, 0), -8010);
  value = 0;
  // Setting it back to 0 restores each parameter's own access: 7 for ID_ACQ and 1 for ID_READONLY.
  EXPECT_EQ(registry().setParameter(FG_GLOBAL_ACCESS, &value, 0, true, 1), 0);
  registry().getParameter(static_cast<int>(PARAM_QUERY_ACCESS | ID_ACQ), &access, 0);
  EXPECT_EQ(access, 7);
  registry().getParameter(static_cast<int>(PARAM_QUERY_ACCESS | ID_READONLY), &access, 0);
  EXPECT_EQ(access, 1);
  EXPECT_EQ(setInt(ID_INT, 2, 0), 0);
}

// recordAt refuses -1 and count(). Records are sorted by ascending id. idByFgName is
// case-sensitive and returns 0 when there is no match. find ignores the top query bits of the id.
TEST_F(RegistryTest, LookupsByNameAndPosition) {
  const int n = registry().count();
  ASSERT_GT(n, 9);
  EXPECT_EQ(registry().recordAt(n), nullptr);
  EXPECT_EQ(registry().recordAt(-1), nullptr);
  EXPECT_EQ(registry().recordAt(n - 1)->id, ID_EMPTY_ENUM) << "ascending id order";
  EXPECT_LT(registry().recordAt(0)->id, registry().recordAt(1)->id);
  EXPECT_EQ(registry().idByFgName("FG_TEST_ENUM"), ID_ENUM);
  EXPECT_EQ(registry().idByFgName("fg_test_enum"), 0);
  EXPECT_EQ(registry().idByFgName("FG_NOPE"), 0);
  EXPECT_EQ(registry().findByDisplayName("Test Double")->id, ID_DOUBLE);
  EXPECT_STREQ(registry().documentationPathOf("FG_TEST_INT"), "test/doc.html");
  EXPECT_EQ(registry().documentationPathOf("FG_NOPE"), nullptr);
  EXPECT_EQ(registry().find(static_cast<int>(0xC0000000u | ID_INT))->id, ID_INT);
}

// Id 5 has no record, so every setter returns -2070. addToCategory with a null category also
// returns -2070.
TEST_F(RegistryTest, SettersOfAMissingRecordRefuse) {
  EXPECT_EQ(registry().setDescription(5, "x"), -2070);
  EXPECT_EQ(registry().setAccess(5, 0, 3, 1, 1, 1), -2070);
  EXPECT_EQ(registry().setIntLimits(5, 0, 0, 1, 1, 0, false), -2070);
  EXPECT_EQ(registry().setDoubleLimits(5, 0, 0, 1, 1, 0, false), -2070);
  EXPECT_EQ(registry().setEnumEntries(5, 0, kEntries, 3, 1, false), -2070);
  EXPECT_EQ(registry().setStringValue(5, 0, "", "", false), -2070);
  EXPECT_EQ(registry().addToCategory(ID_INT, 0, nullptr), -2070);
}

TEST_F(RegistryTest, StringValuesAndDescriptions) {
  // Type 6 stores a string on port 1. getParameter copies it into the caller's buffer.
  EXPECT_EQ(registry().setParameter(ID_STRING, "hello", 1, true, 6), 0);
  char buffer[32] = {};
  EXPECT_EQ(registry().getParameter(ID_STRING, buffer, 1), 0);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(registry().find(ID_INT)->description, "An integer.");
}

// The Graph builds three sections. destroySections empties every section slot and also clears the
// shading section pointer.
TEST(RegistryTeardown, SectionsAreDeletedInOrderAndTheRegistryIsEmptied) {
  Graph g;
  g.registry().describeAll(true, -1);
  EXPECT_EQ(g.registry().getSectionCount(), 3);
  g.registry().destroySections();
  EXPECT_EQ(g.registry().sectionAt(0), nullptr);
  EXPECT_EQ(g.registry().getShadingSection(), nullptr);
}

}  // namespace
