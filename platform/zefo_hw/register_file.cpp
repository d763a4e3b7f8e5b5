#include "register_file.h"

namespace zefo_sim {

uint64_t RegisterFile::mask(int width, uint64_t value) {
  // A width outside 1..63 leaves all 64 bits (the table never gives one, but a
  // foreign container might).
  if (width <= 0 || width >= 64) return value;
  return value & ((uint64_t{1} << width) - 1);
}

void RegisterFile::build(std::vector<RegisterDef> defs) {
  defs_ = std::move(defs);
  values_.assign(defs_.size(), 0);
  byName_.clear();
  for (uint32_t i = 0; i < defs_.size(); ++i) {
    values_[i] = mask(defs_[i].width, defs_[i].powerUp);
    // The first of duplicate names wins, as a lookup by name in the table would.
    byName_.emplace(defs_[i].name, i + 1);
  }
}

void RegisterFile::clear() {
  defs_.clear();
  values_.clear();
  byName_.clear();
}

uint32_t RegisterFile::find(std::string_view name) const {
  auto it = byName_.find(std::string(name));
  return it == byName_.end() ? 0 : it->second;
}

uint64_t RegisterFile::store(uint32_t handle, uint64_t value) {
  uint64_t masked = mask(defs_[handle - 1].width, value);
  values_[handle - 1] = masked;
  return masked;
}

}  // namespace zefo_sim
