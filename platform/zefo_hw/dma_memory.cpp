#include "dma_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

namespace zefo_sim {

namespace {
// Lengths travel as int through the DMA queries, and no simulated board has
// more than this much memory for DMA.
constexpr size_t kMaxTotalBytes = size_t{1} << 38;
// prepare() maps at most this much per acquisition: a larger ring is mapped as
// the DMA reaches it, so that a short grab into a huge ring does not take all
// of it at once.
constexpr size_t kMaxPrepared = size_t{256} << 20;
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
}  // namespace

DmaMemory::Mapping::~Mapping() {
  if (base) munmap(base, size);
}

std::unique_ptr<DmaMemory> DmaMemory::create(uint32_t boardHandle, size_t bytesPerFrame,
                                             unsigned frames) {
  if (bytesPerFrame == 0 || frames == 0 || bytesPerFrame > static_cast<size_t>(INT_MAX))
    return nullptr;
  if (bytesPerFrame > kMaxTotalBytes / frames) return nullptr;
  std::unique_ptr<DmaMemory> mem(new (std::nothrow) DmaMemory);
  if (!mem) return nullptr;
  // Anonymous pages read as zeros and stay untouched until the DMA prepares or
  // writes them. (Huge pages were tried: the kernel's compaction for them made
  // the starts slower and far less even.)
  const size_t size = bytesPerFrame * frames;
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  mem->mapping_.base = base;
  mem->mapping_.size = size;
  mem->data_ = static_cast<uint8_t*>(base);
  try {
    mem->slots_.resize(frames);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  mem->boardHandle_ = boardHandle;
  mem->frameSize_ = bytesPerFrame;
  return mem;
}

bool DmaMemory::claim() {
  std::lock_guard lock(mutex_);
  if (claimed_ || retired_) return false;
  claimed_ = true;
  return true;
}

void DmaMemory::unclaim() {
  std::lock_guard lock(mutex_);
  claimed_ = false;
}

bool DmaMemory::retire() {
  std::lock_guard lock(mutex_);
  if (claimed_) return false;
  retired_ = true;
  return true;
}

void DmaMemory::reset() {
  std::lock_guard lock(mutex_);
  for (Slot& s : slots_) s = Slot{};
  lost_ = 0;
}

void DmaMemory::prepare(unsigned buffers) {
  const size_t bytes = std::min(size_t{std::min(buffers, frameCount())} * frameSize_, kMaxPrepared);
  // Advice only: an older kernel faults the pages in as the DMA writes them.
  if (bytes > 0) madvise(data_, bytes, MADV_POPULATE_WRITE);
}

DmaMemory::Slot* DmaMemory::slotOf(int64_t picNr) {
  if (picNr <= 0) return nullptr;
  return &slots_[static_cast<size_t>((picNr - 1) % static_cast<int64_t>(slots_.size()))];
}

uint8_t* DmaMemory::beginPicture(int64_t picNr, bool blocking) {
  std::lock_guard lock(mutex_);
  Slot* s = slotOf(picNr);
  if (!s || (blocking && s->locked)) return nullptr;
  *s = Slot{};
  return data_ + static_cast<size_t>(s - slots_.data()) * frameSize_;
}

void DmaMemory::completePicture(int64_t picNr, size_t length, bool blocking) {
  std::lock_guard lock(mutex_);
  Slot* s = slotOf(picNr);
  if (!s) return;
  s->picture = picNr;
  s->length = length;
  s->locked = blocking;
}

void DmaMemory::countLost() {
  std::lock_guard lock(mutex_);
  ++lost_;
}

const void* DmaMemory::frame(int64_t picNr) {
  std::lock_guard lock(mutex_);
  Slot* s = slotOf(picNr);
  if (!s || s->picture != picNr) return nullptr;
  return data_ + static_cast<size_t>(s - slots_.data()) * frameSize_;
}

bool DmaMemory::release(int64_t picNr) {
  std::lock_guard lock(mutex_);
  Slot* s = slotOf(picNr);
  if (!s || s->picture != picNr) return false;
  s->locked = false;
  return true;
}

int64_t DmaMemory::length(int64_t picNr) {
  std::lock_guard lock(mutex_);
  Slot* s = slotOf(picNr);
  if (!s || s->picture != picNr) return -1;
  return static_cast<int64_t>(s->length);
}

int64_t DmaMemory::lostFrames() {
  std::lock_guard lock(mutex_);
  return lost_;
}

}  // namespace zefo_sim
