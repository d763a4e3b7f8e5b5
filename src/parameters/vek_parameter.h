// VekParameter: one frame-grabber parameter record, owned by the registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmora_param_info.h"

class RSMaster;
class ParameterRegistry;

// The constructor allocates the one info block matching this value. Config load and save skip
// PARAM_DIRECT_REGISTER and any higher value.
enum ParameterType : int32_t {
  PARAM_INT32 = 0,
  PARAM_DOUBLE = 1,
  PARAM_STRING = 2,
  PARAM_ENUM = 3,
  PARAM_CUSTOM = 4,
  PARAM_DIRECT_REGISTER = 5,
};

// Access bits per port.
enum : int32_t { ACCESS_READ = 1, ACCESS_WRITE = 2, ACCESS_WRITE_WHILE_ACQUIRING = 4 };

constexpr int kPortCount = 2;
// Only ports 0 and 1 pass; for example, port 2 fails.
inline bool isValidPort(unsigned int port) { return port < static_cast<unsigned>(kPortCount); }

struct DependencyEntry {
  int32_t kind;
  int32_t targetId;
  int32_t flag;
  // The defaulted comparison matches two entries only when kind, targetId and flag all match.
  bool operator==(const DependencyEntry&) const = default;
};

// Every array in these limit blocks is indexed by port and starts at zero.
struct IntLimits {
  int32_t min[kPortCount] = {};
  int32_t max[kPortCount] = {};
  int32_t step[kPortCount] = {};
  int32_t def[kPortCount] = {};
};

struct DoubleLimits {
  double min[kPortCount] = {};
  double max[kPortCount] = {};
  double step[kPortCount] = {};
  double def[kPortCount] = {};
};

struct StringInfo {
  std::string value[kPortCount];
  std::string fileFilter[kPortCount];
};

struct EnumEntry {
  const char* name;
  int32_t value;
  const char* description;  // may be null
};

struct EnumInfo {
  struct Item {
    std::string name;
    int32_t value;
    std::unique_ptr<std::string> description;  // null entry stays null
  };
  int32_t def[kPortCount] = {};
  std::vector<Item> entries[kPortCount];
  // The port is not checked here, so callers must pass a valid one.
  int32_t count(unsigned port) const { return static_cast<int32_t>(entries[port].size()); }
};

struct DirectRegInfo {
  // The default 1 is the only direction that VekParameterDirectReg::set accepts.
  int32_t direction = 1;
  int32_t bitWidth = 0;
  const char* registerName = nullptr;  // not owned
  uint64_t lastWritten = 0;
  uint32_t registerHandle = 0;
};

class VekParameter {
 public:
  VekParameter(RSMaster* owner, int type, const char* displayName, const char* fgName, int id,
               const char* unit, bool rewriteAllOnChange);
  virtual ~VekParameter();
  // Copies are forbidden because the registry holds this record's address and registerName points
  // into displayName.
  VekParameter(const VekParameter&) = delete;
  VekParameter& operator=(const VekParameter&) = delete;

  virtual int set(unsigned int port, const void* value);

  ParameterRegistry* registry;
  ParameterInfoRecord* category[kPortCount] = {};
  std::string displayName;
  std::string fgName;
  std::unique_ptr<std::string> unit;
  int32_t id;
  bool rewriteAllOnChange;
  std::string description;
  std::vector<DependencyEntry> dependents;
  // 3 is ACCESS_READ plus ACCESS_WRITE on each port, without ACCESS_WRITE_WHILE_ACQUIRING.
  int32_t access[kPortCount] = {3, 3};
  int32_t attrA[kPortCount] = {};
  int32_t attrB[kPortCount] = {};
  // Only 1 puts the record into a saved file and lets a load apply it on that port.
  int32_t saveToConfig[kPortCount] = {};
  int32_t type;
  // After construction, only the block that type selects is non-null; PARAM_CUSTOM gets a single
  // zero byte.
  std::unique_ptr<IntLimits> intLimits;
  std::unique_ptr<DoubleLimits> doubleLimits;
  std::unique_ptr<StringInfo> stringInfo;
  std::unique_ptr<EnumInfo> enumInfo;
  std::unique_ptr<uint8_t> customInfo;
  std::unique_ptr<DirectRegInfo> directRegInfo;
  RSMaster* owner;

  // Without a unit this returns null, not empty text.
  const char* unitText() const { return unit ? unit->c_str() : nullptr; }
};

class VekParameterDirectReg : public VekParameter {
 public:
  VekParameterDirectReg(RSMaster* owner, const char* registerName, const char* fgName, int id,
                        uint32_t registerHandle, int direction, int bitWidth);
  int set(unsigned int port, const void* value) override;
};
