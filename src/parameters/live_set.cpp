/*
 * The array of sets is created at first use by a function-local static and freed by a destructor
 * function that runs when the library unloads, not during static destruction. Each set guards its
 * pointers with its own mutex, and null is never reported as contained.
 */
#include "parameters/live_set.h"

namespace velmora {

namespace {

constexpr int kKinds = 2;
LiveSet* sets = nullptr;

LiveSet* allSets() {
  static LiveSet* all = sets = new LiveSet[kKinds];
  return all;
}

__attribute__((destructor)) void dropLiveSets() { delete[] sets; }

}  // namespace

void LiveSet::add(const void* object) {
  std::lock_guard lock(mutex);
  objects.insert(object);
}

void LiveSet::remove(const void* object) {
  std::lock_guard lock(mutex);
  objects.erase(object);
}

bool LiveSet::contains(const void* object) const {
  if (!object) return false;
  std::lock_guard lock(mutex);
  return objects.count(object) != 0;
}

LiveSet& liveSet(LiveKind kind) { return allSets()[static_cast<int>(kind)]; }

}  // namespace velmora
