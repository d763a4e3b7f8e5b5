/*
 * Builds, for each port, a tree of category and parameter records that outside code walks as plain
 * calloc'ed C structures, while the tree object owns every record through a per-port list of smart
 * pointers with a custom deleter. addCategory and the typed add calls create a record with
 * newRecord, copy its strings, and hang it under its parent with linkChild. Top-level categories
 * are instead chained through their older and newer pointers. The union inside a record is read by
 * its kind, so each step that fills or frees it checks the kind first. markComplete closes a port
 * to additions until resetPort frees its records and reopens it.
 */
#include "persistence/parameter_info_tree.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Records are plain C memory the host walks; strings are malloc'ed copies freed with the record.
char* copyText(const char* text) {
  // A null text stays null. A failed allocation also yields null, so a copied field can be null
  // even when its source was not.
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

bool validPort(int port) { return port >= 0 && port < ParameterInfoTree::kPorts; }

// Frees each entry string, then the three arrays, and leaves the node with null arrays and count
// 0, so a second call or a later record free frees nothing twice.
void freeEnumArrays(ParameterInfoRecord* r) {
  auto& e = r->u.enumeration;
  for (int i = 0; i < e.count; ++i) {
    if (e.names) std::free(e.names[i]);
    if (e.descriptions) std::free(e.descriptions[i]);
  }
  std::free(e.names);
  std::free(e.values);
  std::free(e.descriptions);
  e.names = nullptr;
  e.values = nullptr;
  e.descriptions = nullptr;
  e.count = 0;
}

}  // namespace

// The union member to free is chosen by kind because the members share storage: freeing the file
// filter of an integer node would hand its limits to free. A category frees only its child array,
// not the children, which the port's list owns.
void ParameterInfoTree::RecordDeleter::operator()(ParameterInfoRecord* r) const {
  std::free(r->name);
  std::free(r->parentName);
  std::free(r->fgName);
  std::free(r->unit);
  if (r->kind == PARAMINFO_CATEGORY) std::free(r->u.category.children);
  if (r->kind == PARAMINFO_ENUMERATION) freeEnumArrays(r);
  if (r->kind == PARAMINFO_STRING) std::free(r->u.string.fileFilter);
  std::free(r);
}

// Every port starts open and empty, with no root and no records.
ParameterInfoTree::ParameterInfoTree() {
  for (int port = 0; port < kPorts; ++port) resetPort(port);
}

ParameterInfoTree::~ParameterInfoTree() = default;

ParameterInfoRecord* ParameterInfoTree::newRecord(int port, int kind) {
  // calloc zeroes the record, so every pointer starts null and every count and child index starts
  // at 0, which the free and link code relies on.
  auto* r = static_cast<ParameterInfoRecord*>(std::calloc(1, sizeof(ParameterInfoRecord)));
  if (!r) throw std::bad_alloc();
  r->kind = kind;
  r->port = port;
  // Owned before the list grows: a failed growth frees the record.
  RecordPtr owned(r);
  records[port].push_back(std::move(owned));
  // The returned raw pointer stays valid until resetPort or destruction clears the port's list.
  return r;
}

bool ParameterInfoTree::linkChild(ParameterInfoRecord* parent, ParameterInfoRecord* child) {
  auto& c = parent->u.category;
  // Grows the child array by exactly one slot per call: the old entries are copied into a new
  // block and the old block is freed. On failure the parent is left unchanged.
  auto** grown = static_cast<ParameterInfoRecord**>(
      std::malloc(sizeof(ParameterInfoRecord*) * (static_cast<size_t>(c.childCount) + 1)));
  if (!grown) return false;
  if (c.childCount > 0) std::memcpy(grown, c.children, sizeof(ParameterInfoRecord*) * c.childCount);
  // index comes from nextChildIndex, not childCount; both start at 0 and rise together here, so
  // the first child gets 0 and the second gets 1.
  child->index = c.nextChildIndex++;
  grown[c.childCount] = child;
  std::free(c.children);
  c.children = grown;
  ++c.childCount;
  return true;
}

ParameterInfoRecord* ParameterInfoTree::addCategory(int port, ParameterInfoRecord* parent,
                                                    const char* name) {
  // A port outside 0..kPorts-1 or a completed port refuses new records, and so does a parent that
  // is not a category.
  if (!validPort(port) || complete[port]) return nullptr;
  if (parent && parent->kind != PARAMINFO_CATEGORY) return nullptr;
  ParameterInfoRecord* r = newRecord(port, PARAMINFO_CATEGORY);
  r->name = copyText(name);
  // The newest top-level category becomes root[port] and points back to the previous one: adding A
  // then B leaves root = B, B.older = A, A.newer = B.
  if (!parent) {
    r->older = root[port];
    if (root[port]) root[port]->newer = r;
    root[port] = r;
    r->level = 0;
  } else {
    r->level = parent->level + 1;
    r->parentName = copyText(parent->name);
    // The record is already in the port's list, so on this throw it is freed with the port, though
    // it hangs under no parent.
    if (!linkChild(parent, r)) throw std::bad_alloc();
  }
  return r;
}

ParameterInfoRecord* ParameterInfoTree::addNode(int port, ParameterInfoRecord* category, int kind,
                                                const char* displayName, const char* fgName,
                                                int access, int attrA, int attrB,
                                                const char* unit, int id) {
  // Unlike addCategory, a parameter node needs a category; a null parent is refused.
  if (!validPort(port) || complete[port] || !category || category->kind != PARAMINFO_CATEGORY)
    return nullptr;
  ParameterInfoRecord* r = newRecord(port, kind);
  r->name = copyText(displayName);
  r->fgName = copyText(fgName);
  r->access = access;
  r->attrA = attrA;
  r->attrB = attrB;
  r->id = id;
  r->unit = copyText(unit);
  if (!linkChild(category, r)) throw std::bad_alloc();
  return r;
}

ParameterInfoRecord* ParameterInfoTree::addIntegerNode(int port, ParameterInfoRecord* category,
                                                       const char* displayName, const char* fgName,
                                                       int32_t min, int32_t max, int32_t step,
                                                       int access, int attrA, int attrB,
                                                       const char* unit, int id) {
  ParameterInfoRecord* r = addNode(port, category, PARAMINFO_INTEGER, displayName, fgName, access,
                                   attrA, attrB, unit, id);
  if (r) r->u.integer = {min, max, step};
  return r;
}

ParameterInfoRecord* ParameterInfoTree::addFloatNode(int port, ParameterInfoRecord* category,
                                                     const char* displayName, const char* fgName,
                                                     double min, double max, double step,
                                                     int access, int attrA, int attrB,
                                                     const char* unit, int id) {
  ParameterInfoRecord* r = addNode(port, category, PARAMINFO_FLOAT, displayName, fgName, access,
                                   attrA, attrB, unit, id);
  if (r) r->u.floating = {min, max, step};
  return r;
}

ParameterInfoRecord* ParameterInfoTree::addStringNode(int port, ParameterInfoRecord* category,
                                                      const char* displayName, const char* fgName,
                                                      const char* fileFilter, int access, int attrA,
                                                      int attrB, const char* unit, int id) {
  ParameterInfoRecord* r = addNode(port, category, PARAMINFO_STRING, displayName, fgName, access,
                                   attrA, attrB, unit, id);
  if (r) r->u.string.fileFilter = copyText(fileFilter);
  return r;
}

ParameterInfoRecord* ParameterInfoTree::addEnumerationNode(int port, ParameterInfoRecord* category,
                                                           const char* displayName,
                                                           const char* fgName, int entryCount,
                                                           int access, int attrA, int attrB,
                                                           const char* unit, int id) {
  ParameterInfoRecord* r = addNode(port, category, PARAMINFO_ENUMERATION, displayName, fgName,
                                   access, attrA, attrB, unit, id);
  // Any nonzero result is turned into bad_alloc; the node is then already linked under its
  // category, with no entries.
  if (r && resizeEnumEntries(r, entryCount) != 0) throw std::bad_alloc();
  return r;
}

int ParameterInfoTree::resizeEnumEntries(ParameterInfoRecord* node, int count) {
  // Returns -2070 for a null node, a node of another kind or a negative count, and leaves the node
  // unchanged.
  if (!node || node->kind != PARAMINFO_ENUMERATION || count < 0) return -2070;
  freeEnumArrays(node);
  if (count == 0) return 0;
  auto& e = node->u.enumeration;
  // calloc clears the new entries: names and descriptions start null and values start at 0 until
  // setEnumEntry fills them.
  e.names = static_cast<char**>(std::calloc(count, sizeof(char*)));
  e.values = static_cast<int32_t*>(std::calloc(count, sizeof(int32_t)));
  e.descriptions = static_cast<char**>(std::calloc(count, sizeof(char*)));
  // If any of the three allocations fails, the others are freed and the node becomes an empty
  // enumeration, so count never exceeds the arrays that exist.
  if (!e.names || !e.values || !e.descriptions) {
    freeEnumArrays(node);
    return -500;
  }
  e.count = count;
  return 0;
}

int ParameterInfoTree::setEnumEntry(ParameterInfoRecord* node, int index, const char* name,
                                    int value, const char* description) {
  if (!node || node->kind != PARAMINFO_ENUMERATION || index < 0 ||
      index >= node->u.enumeration.count)
    return -2070;
  auto& e = node->u.enumeration;
  // The old strings are freed and the description is cleared before the name is copied, so an
  // early -500 return leaves no freed pointer in the entry.
  std::free(e.names[index]);
  std::free(e.descriptions[index]);
  e.descriptions[index] = nullptr;
  e.names[index] = copyText(name);
  // The value is stored even when the name copy then fails.
  e.values[index] = value;
  // Only a failed copy of a non-null name is an error; a null name just leaves the slot null.
  if (name && !e.names[index]) return -500;
  e.descriptions[index] = copyText(description);
  return 0;
}

void ParameterInfoTree::setFileFilter(ParameterInfoRecord* node, const char* fileFilter) {
  // Does nothing for a null node or a node that is not a string node.
  if (!node || node->kind != PARAMINFO_STRING) return;
  std::free(node->u.string.fileFilter);
  node->u.string.fileFilter = copyText(fileFilter);
}

ParameterInfoRecord* ParameterInfoTree::findNode(ParameterInfoRecord* category, int id, int port) {
  // Looks only at direct children and skips child categories. It returns the first node whose id
  // and port both match, or null.
  if (!category || category->kind != PARAMINFO_CATEGORY) return nullptr;
  const auto& c = category->u.category;
  for (int i = 0; i < c.childCount; ++i) {
    ParameterInfoRecord* child = c.children[i];
    if (child && child->kind != PARAMINFO_CATEGORY && child->id == id && child->port == port)
      return child;
  }
  return nullptr;
}

ParameterInfoRecord* ParameterInfoTree::rootOf(int port) const {
  return validPort(port) ? root[port] : nullptr;
}

void ParameterInfoTree::markComplete(int port) {
  // From here on, every add call for this port returns null until resetPort.
  if (validPort(port)) complete[port] = true;
}

void ParameterInfoTree::resetPort(int port) {
  if (!validPort(port)) return;
  // Clearing the list runs the deleter on each record, so every pointer handed out for this port,
  // root included, becomes invalid.
  records[port].clear();
  root[port] = nullptr;
  complete[port] = false;
}

size_t ParameterInfoTree::recordCount(int port) const {
  // Counts every record made for the port, including categories and a record left unlinked by a
  // failed link.
  return validPort(port) ? records[port].size() : 0;
}
