// The metadata of the pictures a channel's acquisition delivered, kept for as
// many pictures as its memory holds.
#ifndef ZEFO_HW_TIMING_FRAME_LOG_H
#define ZEFO_HW_TIMING_FRAME_LOG_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "line_schedule.h"

namespace zefo_sim::timing {

// A ring of entries indexed by picture number modulo capacity: each picture overwrites the slot of
// the picture one capacity earlier. Every method holds the mutex, so recording and lookup may run
// on different threads.
class FrameLog {
 public:
  void reset(size_t pictures) {
    std::lock_guard lock(mutex_);
    // A capacity of 0 is raised to 1 so that the modulo never divides by zero.
    entries_.assign(pictures == 0 ? 1 : pictures, Entry{});
  }
  void record(int64_t picture, const FrameRecord& frame) {
    std::lock_guard lock(mutex_);
    if (entries_.empty() || picture < 1) return;
    // Picture numbers start at 1. Example: with 4 slots, picture 6 lands in slot 2 and replaces
    // picture 2.
    entries_[static_cast<size_t>(picture) % entries_.size()] = {picture, frame};
  }
  bool find(int64_t picture, FrameRecord& out) const {
    std::lock_guard lock(mutex_);
    if (entries_.empty() || picture < 1) return false;
    const Entry& e = entries_[static_cast<size_t>(picture) % entries_.size()];
    // The stored number tells an overwritten or never-filled slot (picture 0) apart from the one
    // asked for.
    if (e.picture != picture) return false;
    out = e.frame;
    return true;
  }

 private:
  struct Entry {
    int64_t picture = 0;
    FrameRecord frame;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace zefo_sim::timing

#endif
