// ParameterInfoTree: per port, the host-readable tree of categories and parameter nodes.
#pragma once

#include <memory>
#include <vector>

#include "velmora_param_info.h"

// Owns all records of up to kPorts ports. Records are plain C structures with malloc'ed strings,
// handed out as raw pointers that stay valid until their port is reset or the tree is destroyed.
// Copying is deleted because two owners would free each record twice.
class ParameterInfoTree {
 public:
  static constexpr int kPorts = 4;

  ParameterInfoTree();
  ~ParameterInfoTree();
  ParameterInfoTree(const ParameterInfoTree&) = delete;
  ParameterInfoTree& operator=(const ParameterInfoTree&) = delete;

  // All return null when the port is complete (or out of range) or the parent is unsuitable.
  ParameterInfoRecord* addCategory(int port, ParameterInfoRecord* parent, const char* name);
  ParameterInfoRecord* addIntegerNode(int port, ParameterInfoRecord* category, const char* displayName,
                                      const char* fgName, int32_t min, int32_t max, int32_t step,
                                      int access, int attrA, int attrB, const char* unit, int id);
  ParameterInfoRecord* addFloatNode(int port, ParameterInfoRecord* category, const char* displayName,
                                    const char* fgName, double min, double max, double step,
                                    int access, int attrA, int attrB, const char* unit, int id);
  ParameterInfoRecord* addStringNode(int port, ParameterInfoRecord* category, const char* displayName,
                                     const char* fgName, const char* fileFilter, int access,
                                     int attrA, int attrB, const char* unit, int id);
  ParameterInfoRecord* addEnumerationNode(int port, ParameterInfoRecord* category,
                                          const char* displayName, const char* fgName,
                                          int entryCount, int access, int attrA, int attrB,
                                          const char* unit, int id);
  // Replaces entry `index` of an enumeration node; -500 when the name cannot be copied.
  static int setEnumEntry(ParameterInfoRecord* node, int index, const char* name, int value,
                          const char* description);
  // Replaces an enumeration node's entry arrays by `count` cleared entries.
  static int resizeEnumEntries(ParameterInfoRecord* node, int count);
  static void setFileFilter(ParameterInfoRecord* node, const char* fileFilter);

  static ParameterInfoRecord* findNode(ParameterInfoRecord* category, int id, int port);
  // Gives the most recently added top-level category of the port; earlier ones are reached through
  // its older links.
  ParameterInfoRecord* rootOf(int port) const;
  void markComplete(int port);
  void resetPort(int port);
  size_t recordCount(int port) const;

 private:
  // Frees a record's strings and the arrays of its kind's union member with free, matching the
  // malloc and calloc that made them.
  struct RecordDeleter {
    void operator()(ParameterInfoRecord* r) const;
  };
  using RecordPtr = std::unique_ptr<ParameterInfoRecord, RecordDeleter>;

  ParameterInfoRecord* newRecord(int port, int kind);
  ParameterInfoRecord* addNode(int port, ParameterInfoRecord* category, int kind,
                               const char* displayName, const char* fgName, int access, int attrA,
                               int attrB, const char* unit, int id);
  // Appends child to parent's child array and numbers it; returns false, with nothing changed,
  // when memory runs out.
  static bool linkChild(ParameterInfoRecord* parent, ParameterInfoRecord* child);

  // Per port, the head of the top-level category chain; null while the port is empty.
  ParameterInfoRecord* root[kPorts] = {};
  // Per port, the only owners of the records, in creation order; the links inside the tree are
  // non-owning raw pointers into these.
  std::vector<RecordPtr> records[kPorts];
  // Per port, set by markComplete and cleared by resetPort; while it is set, adding is refused.
  bool complete[kPorts] = {};
};
