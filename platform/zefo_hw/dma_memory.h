// Host memory for DMA: a ring of equally sized frame buffers. Picture n goes to
// buffer (n - 1) % frames. The DMA side fills a buffer and marks it complete;
// the host side looks pictures up, and in blocking mode hands buffers back.
#ifndef ZEFO_HW_DMA_MEMORY_H
#define ZEFO_HW_DMA_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace zefo_sim {

class DmaMemory {
 public:
  // Null when the size is not representable or the allocation fails.
  static std::unique_ptr<DmaMemory> create(uint32_t boardHandle, size_t bytesPerFrame,
                                           unsigned frames);

  uint32_t boardHandle() const { return boardHandle_; }
  size_t frameSize() const { return frameSize_; }
  unsigned frameCount() const { return static_cast<unsigned>(slots_.size()); }

  // A channel takes the memory for one acquisition; a freed memory or one in
  // use by another acquisition cannot be taken.
  bool claim();
  void unclaim();
  // Marks the memory freed unless an acquisition holds it.
  bool retire();

  // ---- DMA side ----
  // Empties every buffer and the lost count for a new acquisition.
  void reset();
  // Maps the pages of the first `buffers` buffers, so that no page fault lands
  // inside a frame; their contents stay as they are.
  void prepare(unsigned buffers);
  // The buffer for picture picNr, emptied for writing; null when blocking and
  // the buffer still holds a picture the host has not released.
  uint8_t* beginPicture(int64_t picNr, bool blocking);
  void completePicture(int64_t picNr, size_t length, bool blocking);
  void countLost();

  // ---- host side ----
  const void* frame(int64_t picNr);
  bool release(int64_t picNr);
  // -1 when picNr is not held.
  int64_t length(int64_t picNr);
  int64_t lostFrames();

 private:
  struct Mapping {
    void* base = nullptr;
    size_t size = 0;
    ~Mapping();
  };
  struct Slot {
    int64_t picture = 0;  // 0: empty or being written
    size_t length = 0;
    bool locked = false;  // blocking mode: delivered, not yet released
  };

  DmaMemory() = default;
  Slot* slotOf(int64_t picNr);

  uint32_t boardHandle_ = 0;
  size_t frameSize_ = 0;
  Mapping mapping_;
  uint8_t* data_ = nullptr;  // mapping_'s pages
  std::mutex mutex_;
  std::vector<Slot> slots_;
  int64_t lost_ = 0;
  bool claimed_ = false;
  bool retired_ = false;
};

}  // namespace zefo_sim

#endif
