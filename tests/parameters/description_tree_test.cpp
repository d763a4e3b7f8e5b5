/*
 * Tests the description tree that the parameter registry builds with describeAll, and the tree
 * used on its own. Each port has a list of top-level categories linked newest first through older
 * and newer. Categories hold indexed child arrays, and typed nodes (integer, float, string,
 * enumeration) carry name, registry name, unit, limits, access and port. Describing a port again
 * once it is complete adds no records. The registry's access, limit and entry setters change the
 * node of a single port. The tests also cover how child arrays grow, how nodes are found, and how
 * enumeration entries are replaced.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "persistence/parameter_info_tree.h"
#include "test_section.h"

using namespace testsec;

namespace {

// Walks from the root along the older links, so the names come out newest first.
std::vector<std::string> topLevelNames(ParameterInfoRecord* root) {
  std::vector<std::string> names;
  for (ParameterInfoRecord* r = root; r; r = r->older) names.push_back(r->name);
  return names;
}

// Linear search of the top-level list by name. Returns nullptr when there is no match.
ParameterInfoRecord* category(ParameterInfoRecord* root, const std::string& name) {
  for (ParameterInfoRecord* r = root; r; r = r->older)
    if (name == r->name) return r;
  return nullptr;
}

TEST(DescriptionTree, BuiltByDescribeAllWithNewestTopLevelFirst) {
  Graph g;
  g.registry().describeAll(true, -1);
  // rootOf returns the newest top-level category for the port, which is why its newer link is null
  // and the next record's newer link points back to it.
  ParameterInfoRecord* root = g.registry().getDescription().rootOf(1);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(topLevelNames(root), (std::vector<std::string>{"Other", "Test", "Miscellaneous"}));
  EXPECT_EQ(root->newer, nullptr);
  EXPECT_EQ(root->older->newer, root);
  EXPECT_EQ(root->level, 0);
  EXPECT_EQ(root->port, 1);

  ParameterInfoRecord* test = category(root, "Test");
  ASSERT_EQ(test->u.category.childCount, 4);  // no node for the custom parameter, then "Sub"
  ParameterInfoRecord* sub = test->u.category.children[3];
  EXPECT_EQ(sub->kind, PARAMINFO_CATEGORY);
  EXPECT_STREQ(sub->name, "Sub");
  EXPECT_EQ(sub->index, 3);
  EXPECT_EQ(sub->level, 1);
  EXPECT_STREQ(sub->parentName, "Test");

  // Child index follows the order nodes were added. The integer node carries the registry's limits
  // (-10..10 step 2), access 3 and port 1.
  ParameterInfoRecord* integer = test->u.category.children[0];
  EXPECT_EQ(integer->kind, PARAMINFO_INTEGER);
  EXPECT_EQ(integer->index, 0);
  EXPECT_STREQ(integer->name, "Test Int");
  EXPECT_STREQ(integer->fgName, "FG_TEST_INT");
  EXPECT_STREQ(integer->unit, "[u]");
  EXPECT_EQ(integer->id, ID_INT);
  EXPECT_EQ(integer->u.integer.min, -10);
  EXPECT_EQ(integer->u.integer.max, 10);
  EXPECT_EQ(integer->u.integer.inc, 2);
  EXPECT_EQ(integer->access, 3);
  EXPECT_EQ(integer->port, 1);

  ParameterInfoRecord* dbl = test->u.category.children[1];
  EXPECT_EQ(dbl->kind, PARAMINFO_FLOAT);
  EXPECT_EQ(dbl->u.floating.max, 2.5);
  EXPECT_EQ(dbl->u.floating.inc, 0.5);
  ParameterInfoRecord* str = test->u.category.children[2];
  EXPECT_EQ(str->kind, PARAMINFO_STRING);
  EXPECT_STREQ(str->u.string.fileFilter, "*.txt");

  // An enumeration keeps parallel arrays of names, values and descriptions. A description may be
  // null for an entry on its own.
  ParameterInfoRecord* en = sub->u.category.children[0];
  EXPECT_EQ(en->kind, PARAMINFO_ENUMERATION);
  ASSERT_EQ(en->u.enumeration.count, 3);
  EXPECT_STREQ(en->u.enumeration.names[2], "Nine");
  EXPECT_EQ(en->u.enumeration.values[1], 5);
  EXPECT_STREQ(en->u.enumeration.descriptions[0], "first");
  EXPECT_EQ(en->u.enumeration.descriptions[1], nullptr);
}

// Describing again with false adds nothing to a port that is already complete, and addCategory on
// such a port returns nullptr. Setters still reach the existing nodes, but only the node for the
// port passed: port 0's access becomes 1 while port 1 keeps 3, and the maximum becomes 4 on port 0
// while port 1 keeps 10.
TEST(DescriptionTree, CompletePortsTakeNoNewRecordsButNodesStillRefresh) {
  Graph g;
  g.registry().describeAll(true, -1);
  ParameterInfoTree& tree = g.registry().getDescription();
  const size_t before0 = tree.recordCount(0), before1 = tree.recordCount(1);
  g.registry().describeAll(false, -1);
  EXPECT_EQ(tree.recordCount(0), before0);
  EXPECT_EQ(tree.recordCount(1), before1);
  EXPECT_EQ(g.registry().addCategory(0, nullptr, "Late"), nullptr);

  // Access of one port's node changes; the other port's node keeps its value.
  EXPECT_EQ(g.registry().setAccess(ID_INT, 0, 1, 1, 0, 0), 0);
  // The registry record keeps one category pointer per port. findNode searches below that category
  // for a node with both the id and the port.
  ParameterInfoRecord* n0 = ParameterInfoTree::findNode(g.registry().find(ID_INT)->category[0], ID_INT, 0);
  ParameterInfoRecord* n1 = ParameterInfoTree::findNode(g.registry().find(ID_INT)->category[1], ID_INT, 1);
  ASSERT_TRUE(n0 && n1);
  EXPECT_EQ(n0->access, 1);
  EXPECT_EQ(n0->attrB, 0);
  EXPECT_EQ(n1->access, 3);

  EXPECT_EQ(g.registry().setIntLimits(ID_INT, 0, -4, 4, 4, 0, false), 0);
  EXPECT_EQ(n0->u.integer.max, 4);
  EXPECT_EQ(n1->u.integer.max, 10);

  const EnumEntry two[] = {{"A", 3, nullptr}, {"B", 4, "bee"}};
  // The entry count replaces the old one. Reading descriptions[1] afterwards shows the texts of
  // the new entries.
  EXPECT_EQ(g.registry().setEnumEntries(ID_ENUM, 0, two, 2, 3, false), 0);
  ParameterInfoRecord* e0 = ParameterInfoTree::findNode(g.registry().find(ID_ENUM)->category[0], ID_ENUM, 0);
  ASSERT_EQ(e0->u.enumeration.count, 2);
  EXPECT_STREQ(e0->u.enumeration.names[1], "B");
  EXPECT_STREQ(e0->u.enumeration.descriptions[1], "bee");
}

// A fourth child grows the children array while the first three pointers stay in place. A child's
// level is its parent's level plus one, so it is 1 here.
TEST(DescriptionTree, ChildIndexesGrowTheArrayKeepingOldEntries) {
  ParameterInfoTree tree;
  ParameterInfoRecord* top = tree.addCategory(0, nullptr, "Top");
  ParameterInfoRecord* kids[3];
  for (int i = 0; i < 3; ++i) kids[i] = tree.addCategory(0, top, ("k" + std::to_string(i)).c_str());
  ParameterInfoRecord* fourth = tree.addCategory(0, top, "k3");
  EXPECT_EQ(fourth->index, 3);
  ASSERT_EQ(top->u.category.childCount, 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(top->u.category.children[i], kids[i]);
  EXPECT_EQ(top->u.category.children[3], fourth);
  EXPECT_EQ(fourth->level, 1);

  ParameterInfoRecord* node = tree.addIntegerNode(0, top, "N", "FG_N", 0, 1, 1, 3, 1, 1, nullptr, 7);
  // Only categories can take children, and a node needs a parent. Both misuses return nullptr.
  EXPECT_EQ(tree.addCategory(0, node, "under a node"), nullptr);
  EXPECT_EQ(tree.addIntegerNode(0, nullptr, "N", "FG_N", 0, 1, 1, 3, 1, 1, nullptr, 7), nullptr);
  EXPECT_EQ(ParameterInfoTree::findNode(top, 7, 0), node);
  EXPECT_EQ(ParameterInfoTree::findNode(top, 7, 1), nullptr);
  EXPECT_EQ(ParameterInfoTree::findNode(nullptr, 7, 0), nullptr);

  // Port 5 has no tree, so nothing is added. resetPort clears both the root and the record count
  // of port 0.
  EXPECT_EQ(tree.addCategory(5, nullptr, "bad port"), nullptr);
  tree.resetPort(0);
  EXPECT_EQ(tree.rootOf(0), nullptr);
  EXPECT_EQ(tree.recordCount(0), 0u);
}

TEST(DescriptionTree, EnumEntryReplacementFreesTheOldTexts) {
  ParameterInfoTree tree;
  ParameterInfoRecord* top = tree.addCategory(0, nullptr, "Top");
  // The node is created with two entry slots whose names start out null.
  ParameterInfoRecord* e = tree.addEnumerationNode(0, top, "E", "FG_E", 2, 3, 1, 1, nullptr, 9);
  EXPECT_EQ(e->u.enumeration.names[0], nullptr);
  EXPECT_EQ(ParameterInfoTree::setEnumEntry(e, 0, "x", 1, "d"), 0);
  // Replacing entry 0 overwrites its name and its description. A null description leaves the slot
  // null instead of keeping "d".
  EXPECT_EQ(ParameterInfoTree::setEnumEntry(e, 0, "y", 2, nullptr), 0);
  EXPECT_STREQ(e->u.enumeration.names[0], "y");
  EXPECT_EQ(e->u.enumeration.descriptions[0], nullptr);
  // Index 2 is past the two slots, so the call gives -2070.
  EXPECT_EQ(ParameterInfoTree::setEnumEntry(e, 2, "out", 3, nullptr), -2070);
}

}  // namespace
