// The objects of one kind that exist in the whole process. The host holds applet handles and
// shading managers by plain pointer, also past their end (a freed grabber, a manager kept after
// its grabber), so only this tells a live one from a freed or foreign one without touching it.
#pragma once

#include <mutex>
#include <unordered_set>

namespace velmora {

class LiveSet {
 public:
  void add(const void* object);
  void remove(const void* object);
  bool contains(const void* object) const;

 private:
  mutable std::mutex mutex;
  std::unordered_set<const void*> objects;
};

enum class LiveKind { Grabber, ShadingManager };

// An object may leave from a host's static destructor, which runs after this library's own;
// so the sets live until the library is unloaded (at dlclose, or at exit after every static
// destructor), not until static destruction.
LiveSet& liveSet(LiveKind kind);

}  // namespace velmora
