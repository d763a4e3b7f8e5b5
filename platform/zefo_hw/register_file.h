// The register file of a configured board: one entry per register of the
// design's table, addressed by handle (= table index, 1-based, as the design
// runtime hands them out). Not synchronised; the board holds the lock.
#ifndef ZEFO_HW_REGISTER_FILE_H
#define ZEFO_HW_REGISTER_FILE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zefo_sim {

struct RegisterDef {
  std::string name;
  int width = 64;        // bits, 1..64
  bool writable = true;  // false: a read register driven by the simulation
  uint64_t powerUp = 0;
};

class RegisterFile {
 public:
  // Values start at the power-up values, masked to the width.
  void build(std::vector<RegisterDef> defs);
  void clear();

  uint32_t count() const { return static_cast<uint32_t>(defs_.size()); }
  bool valid(uint32_t handle) const { return handle >= 1 && handle <= defs_.size(); }
  // 0 when the design has no register of that name.
  uint32_t find(std::string_view name) const;
  const RegisterDef& def(uint32_t handle) const { return defs_[handle - 1]; }
  uint64_t value(uint32_t handle) const { return values_[handle - 1]; }
  // Stores the value masked to the register's width; returns what was stored.
  uint64_t store(uint32_t handle, uint64_t value);

  static uint64_t mask(int width, uint64_t value);

 private:
  std::vector<RegisterDef> defs_;
  std::vector<uint64_t> values_;
  std::unordered_map<std::string, uint32_t> byName_;
};

}  // namespace zefo_sim

#endif
