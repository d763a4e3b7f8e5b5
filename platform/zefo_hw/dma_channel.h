// One DMA channel of the board: a worker thread that takes frames from the
// channel's camera through the channel's pipeline into a DmaMemory ring.
#ifndef ZEFO_HW_DMA_CHANNEL_H
#define ZEFO_HW_DMA_CHANNEL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "dma_memory.h"
#include "frame_log.h"
#include "pipeline.h"

namespace zefo_sim {

class DmaChannel {
 public:
  DmaChannel(ChannelHost& host, unsigned index) : host_(host), index_(index) {}
  ~DmaChannel() { stop(); }
  DmaChannel(const DmaChannel&) = delete;
  DmaChannel& operator=(const DmaChannel&) = delete;

  // Start and stop are serialised by the caller (the board's control lock).
  int start(std::shared_ptr<DmaMemory> mem, bool blocking, int picCount);
  // Ends the acquisition and joins the worker; nothing to do when idle.
  void stop();

  bool running();
  // Last picture delivered into mem by this channel's latest acquisition; 0
  // when that acquisition used another memory or there was none.
  int64_t lastPicture(const DmaMemory* mem);
  // >= picNr: the last picture number reached; else a ZEFO_ERR_* code.
  int64_t waitForPicture(const DmaMemory* mem, int64_t picNr, int timeoutSeconds);
  // The memory is being freed: a later one at the same address is a new memory.
  void forgetMemory(const DmaMemory* mem);
  // What the board knows of picture picNr of the latest acquisition, while
  // its memory still holds it.
  bool frameInfo(int64_t picNr, FrameRecord& out);

 private:
  void run(std::shared_ptr<DmaMemory> mem, bool blocking, int picCount);
  void paceUntil(std::chrono::steady_clock::time_point deadline);

  ChannelHost& host_;
  const unsigned index_;

  std::mutex mutex_;
  std::condition_variable progress_;
  bool running_ = false;
  bool stoppedByHost_ = false;
  uint64_t generation_ = 0;  // one per start
  int64_t last_ = 0;
  const DmaMemory* memory_ = nullptr;  // identity only; the worker holds the memory
  std::weak_ptr<DmaMemory> latest_;    // to tell whether a picture is still held
  timing::FrameLog frames_;

  std::atomic<bool> stopRequested_{false};
  std::thread worker_;
};

}  // namespace zefo_sim

#endif
