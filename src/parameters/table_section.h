// The one section pattern: a section declares its parameters and categories as tables; the
// describe work, record creation and plain cache get/set are done here once for all sections.
#pragma once

#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>

#include "parameters/parameter_registry.h"
#include "parameters/rs_master.h"
#include "parameters/vek_parameter.h"
#include "velmora_errors.h"

struct ParamSpec {
  int id;
  const char* fgName;
  const char* displayName;
  int type;
  const char* unit = nullptr;
  const char* description = nullptr;  // null: a record only, never described
  int access = 7;
  int attrA = 1;
  int attrB = 1;
  int save = 1;
  double min = 0, max = 0, step = 0, def = 0;  // integer or double limits
  bool apply = false;                          // the default reaches the cache when described
  std::span<const EnumEntry> entries = {};
  const char* fileFilter = nullptr;  // string parameters
  bool rewriteAllOnChange = false;
};

struct CategorySpec {
  const char* name;
  int parent;  // index of an earlier entry of the same table, -1 for a top-level category
  std::initializer_list<int> ids;
};

template <class RS>
class TableSection : public RS {
 public:
  template <class... Args>
  TableSection(std::span<const ParamSpec> params, std::span<const CategorySpec> categories,
               const char* docPath, Args&&... rsArgs)
      : RS(std::forward<Args>(rsArgs)...), table(params), categoryTable(categories),
        docPath(docPath) {
    for (const ParamSpec& s : table)
      new VekParameter(this, s.type, s.displayName, s.fgName, s.id, s.unit, s.rewriteAllOnChange);
  }

  int getParameter(int id, void* value, unsigned int port) override {
    if (!isValidPort(port)) return ERR_INVALID_PORT;
    const ParamSpec* s = specOf(id);
    void* cell = s ? cacheOf(id, port) : nullptr;
    if (!cell) return ERR_INVALID_PARAMETER;
    std::memcpy(value, cell, cellSize(*s));
    return 0;
  }

  int setParameter(int id, const void* value, unsigned int port) override {
    if (!isValidPort(port)) return ERR_INVALID_PORT;
    const ParamSpec* s = specOf(id);
    void* cell = s ? cacheOf(id, port) : nullptr;
    if (!cell) return ERR_INVALID_PARAMETER;
    std::memcpy(cell, value, cellSize(*s));
    return 0;
  }

  int describeTexts() override {
    for (const ParamSpec& s : table)
      if (s.description) this->registry->setDescription(s.id, s.description);
    return 0;
  }

  int describeLimits(unsigned int port, bool applyDefaults) override {
    for (const ParamSpec& s : table)
      if (s.description) describeLimitsOf(s, port, applyDefaults);
    return 0;
  }

  int describeAccess(unsigned int port) override {
    for (const ParamSpec& s : table)
      if (s.description)
        this->registry->setAccess(s.id, port, accessOf(s, port), s.attrA, attrBOf(s, port), s.save);
    return 0;
  }

  int describeCategories(unsigned int port) override {
    ParameterInfoRecord* made[32] = {};
    int index = 0;
    for (const CategorySpec& c : categoryTable) {
      const int i = index++;
      if (i >= 32 || !categoryWanted(c, port)) continue;
      ParameterInfoRecord* parent = c.parent >= 0 && c.parent < i ? made[c.parent] : nullptr;
      // A child whose parent could not be made is skipped with everything under it.
      if (c.parent >= 0 && !parent) continue;
      made[i] = this->registry->addCategory(port, parent, c.name);
      if (!made[i]) continue;
      for (int id : c.ids)
        if (idWanted(id, port)) this->registry->addToCategory(id, port, made[i]);
    }
    return 0;
  }

  const char* documentationPath(int) override { return docPath; }

 protected:
  // The cache cell of a parameter for a port (int32 for integers and enumerations, double for
  // doubles); null for ids the plain get/set does not handle.
  virtual void* cacheOf(int, unsigned int) { return nullptr; }
  // Hooks for sections whose access or lists follow their state.
  virtual int accessOf(const ParamSpec& s, unsigned int) const { return s.access; }
  virtual int attrBOf(const ParamSpec& s, unsigned int) const { return s.attrB; }
  virtual bool categoryWanted(const CategorySpec&, unsigned int) const { return true; }
  virtual bool idWanted(int, unsigned int) const { return true; }
  virtual int describeLimitsOf(const ParamSpec& s, unsigned int port, bool apply) {
    return describeStaticLimits(s, port, apply);
  }

  int describeStaticLimits(const ParamSpec& s, unsigned int port, bool apply) {
    ParameterRegistry* r = this->registry;
    switch (s.type) {
      case PARAM_INT32:
        return r->setIntLimits(s.id, port, static_cast<int>(s.min), static_cast<int>(s.max),
                               static_cast<int>(s.step), static_cast<int>(s.def), apply && s.apply);
      case PARAM_DOUBLE:
        return r->setDoubleLimits(s.id, port, s.min, s.max, s.step, s.def, apply && s.apply);
      case PARAM_ENUM:
        return r->setEnumEntries(s.id, port, s.entries.data(), static_cast<int>(s.entries.size()),
                                 static_cast<int>(s.def), apply && s.apply);
      case PARAM_STRING:
        return r->setStringValue(s.id, port, "", s.fileFilter, apply && s.apply);
      default: return 0;
    }
  }

  const ParamSpec* specOf(int id) const {
    for (const ParamSpec& s : table)
      if (s.id == id) return &s;
    return nullptr;
  }

  static size_t cellSize(const ParamSpec& s) {
    return s.type == PARAM_DOUBLE ? sizeof(double) : sizeof(int32_t);
  }

  std::span<const ParamSpec> table;
  std::span<const CategorySpec> categoryTable;
  const char* docPath;
};
