#include "dma_channel.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "line_schedule.h"
#include "zefo_hw.h"

namespace zefo_sim {

using Clock = std::chrono::steady_clock;

int DmaChannel::start(std::shared_ptr<DmaMemory> mem, bool blocking, int picCount) {
  {
    std::lock_guard lock(mutex_);
    if (running_) return ZEFO_ERR_DMA_BUSY;
  }
  // An acquisition that ended by itself leaves a finished worker behind.
  if (worker_.joinable()) worker_.join();
  if (!mem->claim()) return ZEFO_ERR_DMA_BUSY;
  mem->reset();
  {
    std::lock_guard lock(mutex_);
    running_ = true;
    stoppedByHost_ = false;
    ++generation_;
    last_ = 0;
    memory_ = mem.get();
  }
  progress_.notify_all();
  stopRequested_ = false;
  try {
    worker_ = std::thread(&DmaChannel::run, this, mem, blocking, picCount);
  } catch (const std::system_error&) {
    mem->unclaim();
    std::lock_guard lock(mutex_);
    running_ = false;
    return ZEFO_ERR_NO_MEMORY;
  }
  return 0;
}

void DmaChannel::stop() {
  {
    std::lock_guard lock(mutex_);
    if (running_) stoppedByHost_ = true;
  }
  stopRequested_ = true;
  if (worker_.joinable()) worker_.join();
}

bool DmaChannel::running() {
  std::lock_guard lock(mutex_);
  return running_;
}

int64_t DmaChannel::lastPicture(const DmaMemory* mem) {
  std::lock_guard lock(mutex_);
  return mem == memory_ ? last_ : 0;
}

int64_t DmaChannel::waitForPicture(const DmaMemory* mem, int64_t picNr, int timeoutSeconds) {
  std::unique_lock lock(mutex_);
  if (mem != memory_) return ZEFO_ERR_DMA_IDLE;
  const uint64_t generation = generation_;
  const auto deadline = Clock::now() + std::chrono::seconds(std::max(timeoutSeconds, 0));
  for (;;) {
    if (generation != generation_) return ZEFO_ERR_ABORTED;
    if (last_ >= picNr) return last_;
    if (!running_) return stoppedByHost_ ? ZEFO_ERR_ABORTED : ZEFO_ERR_DMA_IDLE;
    if (timeoutSeconds <= 0) return ZEFO_ERR_TIMEOUT;
    if (progress_.wait_until(lock, deadline) == std::cv_status::timeout) {
      if (generation == generation_ && last_ >= picNr) return last_;
      return ZEFO_ERR_TIMEOUT;
    }
  }
}

void DmaChannel::forgetMemory(const DmaMemory* mem) {
  std::lock_guard lock(mutex_);
  if (memory_ == mem && !running_) {
    memory_ = nullptr;
    last_ = 0;
  }
}

void DmaChannel::paceUntil(Clock::time_point deadline) {
  // Sleep in slices so that a stop never waits for a long line.
  constexpr auto kSlice = std::chrono::milliseconds(5);
  for (auto now = Clock::now(); now < deadline && !stopRequested_; now = Clock::now())
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, kSlice));
}

void DmaChannel::run(std::shared_ptr<DmaMemory> mem, bool blocking, int picCount) {
  ChannelPipeline pipeline(index_);
  std::unique_ptr<LineSchedule> schedule = makeLineSchedule(host_, index_);
  CameraLine cameraLine;
  std::vector<uint8_t> outputLine;
  int64_t next = 1;
  // Wall time of virtual time 0; moved on when the worker falls behind, so a
  // slow stretch is not made up for by a burst.
  auto virtualZero = Clock::now();

  while (!stopRequested_ && (picCount <= 0 || next <= picCount)) {
    pipeline.beginFrame(host_);
    const CameraSettings camera = host_.cameraSettings(index_);
    const bool pacing = host_.pacing();
    const FrameGeometry& geometry = pipeline.geometry();
    schedule->beginFrame(geometry.cameraLines);

    uint8_t* dst = mem->beginPicture(next, blocking);
    if (!dst && !pacing) {
      // No free buffer and no line timing: let a frame time of 1 ms pass per
      // lost frame rather than spinning.
      mem->countLost();
      LineRequest skipped;
      while (schedule->nextLine(skipped)) {
      }
      schedule->endFrame();
      paceUntil(Clock::now() + std::chrono::milliseconds(1));
      continue;
    }

    const size_t capacity = mem->frameSize();
    size_t written = 0;
    bool aborted = false;
    bool first = true;
    LineRequest request;
    while (schedule->nextLine(request)) {
      if (stopRequested_) {
        aborted = true;
        break;
      }
      if (pacing) {
        auto deadline = virtualZero + std::chrono::nanoseconds(request.timeNs);
        if (first && deadline < Clock::now()) {
          virtualZero += Clock::now() - deadline;
          deadline = virtualZero + std::chrono::nanoseconds(request.timeNs);
        }
        paceUntil(deadline);
        first = false;
      }
      // Lines past a full buffer are cut; they still take their line time.
      if (!request.take || !dst || written >= capacity) continue;
      produceCameraLine(camera, next, request, geometry.sensorWidth, cameraLine);
      if (pipeline.produceLine(cameraLine, outputLine)) {
        const size_t n = std::min(outputLine.size(), capacity - written);
        std::memcpy(dst + written, outputLine.data(), n);
        written += n;
      }
    }
    schedule->endFrame();
    // A picture cut short by a stop is not delivered; its buffer stays empty.
    if (aborted) break;
    if (!dst) {
      mem->countLost();
      continue;
    }
    mem->completePicture(next, written, blocking);
    {
      std::lock_guard lock(mutex_);
      last_ = next;
    }
    progress_.notify_all();
    ++next;
  }

  mem->unclaim();
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  progress_.notify_all();
}

}  // namespace zefo_sim
