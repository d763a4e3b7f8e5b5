// ParameterRegistry: every parameter record and section of one opened board.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "parameters/vek_parameter.h"
#include "persistence/parameter_info_tree.h"

class Fg_StdMaster;
class RSMaster;

// Top bits of a parameter id on a get: what is asked for.
enum : uint32_t {
  PARAM_ID_MASK = 0x3FFFFFFFu,
  PARAM_QUERY_ACCESS = 0x80000000u,
  PARAM_QUERY_MIN = 0xC0000000u,
  PARAM_QUERY_MAX = 0x40000000u,
};

enum SectionKind { SECTION_ORDINARY = 0, SECTION_SHADING = 2 };

constexpr int FG_GLOBAL_ACCESS_ID = 24110;

class ParameterRegistry {
 public:
  explicit ParameterRegistry(Fg_StdMaster* master);
  ~ParameterRegistry();
  ParameterRegistry(const ParameterRegistry&) = delete;
  ParameterRegistry& operator=(const ParameterRegistry&) = delete;

  int addSection(RSMaster* section, int kind);
  RSMaster* getShadingSection() const { return shadingSection; }
  int getSectionCount() const { return sectionCount; }
  RSMaster* sectionAt(int index) const;

  // Called by the VekParameter constructor.
  void registerParameter(VekParameter* record);

  VekParameter* find(int id) const;
  VekParameter* findByFgName(const char* name) const;
  VekParameter* findByDisplayName(const char* name) const;
  int count() const { return static_cast<int>(parameters.size()); }
  VekParameter* recordAt(int index) const;
  int idByFgName(const char* name) const;
  const char* documentationPathOf(const char* fgName) const;
  const std::map<int32_t, std::unique_ptr<VekParameter>>& all() const { return parameters; }

  int getParameter(int id, void* value, unsigned int port, int valueType = -1);
  int setParameter(int id, const void* value, unsigned int port, bool check, int valueType);
  int validate(VekParameter* record, const void* value, unsigned int port, int valueType);
  // True while the port's DMA transfer runs and the record lacks the "writable while
  // acquiring" bit: its value may not change now, from a host or from a file.
  bool heldByAcquisition(const VekParameter* record, unsigned int port) const;
  // The value part of validate (type, limits, step, entries, the section's check), without the
  // access rules: what a value from a file must pass before it is applied.
  int checkValue(VekParameter* record, const void* value, unsigned int port, int valueType);

  int writeAll(unsigned int port);
  int describeAll(bool applyDefaults, int port);
  void destroySections();
  int propagate(int sourceId, unsigned int port);

  void addDependency(int kind, int sourceId, int targetId, int flag);
  int setDescription(int id, const char* text);
  int setAccess(int id, unsigned int port, int access, int attrA, int attrB, int saveToConfig);
  int setIntLimits(int id, unsigned int port, int min, int max, int step, int def, bool apply);
  int setDoubleLimits(int id, unsigned int port, double min, double max, double step, double def,
                      bool apply);
  int setEnumEntries(int id, unsigned int port, const EnumEntry* entries, int count, int def,
                     bool apply);
  int setStringValue(int id, unsigned int port, const char* value, const char* fileFilter,
                     bool apply);
  ParameterInfoRecord* addCategory(unsigned int port, ParameterInfoRecord* parent,
                                   const char* name);
  int addToCategory(int id, unsigned int port, ParameterInfoRecord* category);

  void setGlobalAccess(int value);
  int getGlobalAccess() const { return globalAccess; }
  int getDirectRegCount() const { return directRegCount; }
  void setDirectRegCount(int n) { directRegCount = n; }

  ParameterInfoTree& getDescription() { return description; }

 private:
  ParameterInfoRecord* nodeOf(const VekParameter* record, unsigned int port);
  int addNodes(VekParameter* record, unsigned int port, ParameterInfoRecord* category);
  int refreshEnumNode(VekParameter* record, unsigned int port);

  Fg_StdMaster* master;
  RSMaster* shadingSection = nullptr;
  int32_t sectionCount = 0;
  int32_t directRegCount = 0;
  int32_t globalAccess = 0;
  bool describeNeeded = false;
  std::map<int32_t, std::unique_ptr<VekParameter>> parameters;
  std::map<int32_t, RSMaster*> sections;
  ParameterInfoTree description;
};
