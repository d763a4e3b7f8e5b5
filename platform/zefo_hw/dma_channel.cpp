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
    latest_ = mem;
  }
  frames_.reset(mem->frameCount());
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
    latest_.reset();
    last_ = 0;
  }
}

bool DmaChannel::frameInfo(int64_t picNr, FrameRecord& out) {
  std::shared_ptr<DmaMemory> mem;
  {
    std::lock_guard lock(mutex_);
    mem = latest_.lock();
  }
  return mem && mem->frame(picNr) != nullptr && frames_.find(picNr, out);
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
  std::vector<uint8_t> partialLine;
  int64_t next = 1;
  // Wall time of virtual time 0; moved on when the worker falls behind, so a
  // slow stretch is not made up for by a burst.
  // The buffers this acquisition fills mapped before its first frame.
  mem->prepare(picCount > 0 ? static_cast<unsigned>(std::min<int64_t>(picCount, mem->frameCount())) : mem->frameCount());
  auto virtualZero = Clock::now();

  while (!stopRequested_ && (picCount <= 0 || next <= picCount)) {
    pipeline.beginFrame(host_);
    const bool pacing = host_.pacing();
    const FrameGeometry& geometry = pipeline.geometry();
    const int64_t cameraFrame = schedule->beginFrame(geometry.cameraLines);
    const bool selected = pipeline.passes(cameraFrame);

    uint8_t* dst = selected ? mem->beginPicture(next, blocking) : nullptr;
    if (selected && !dst) mem->countLost();
    if (!dst && !pacing) {
      // Nothing to write and no line timing: the frame passes at once, but
      // the camera still takes its lines. A lost frame lets 1 ms pass rather
      // than spinning, and so does a selector that passes no frame at all.
      LineRequest request;
      while (!stopRequested_ && schedule->nextLine(request))
        if (request.take) pipeline.skipLine(request);
      schedule->endFrame();
      if (selected || !pipeline.passesAny()) paceUntil(Clock::now() + std::chrono::milliseconds(1));
      continue;
    }

    const size_t capacity = mem->frameSize();
    const size_t lineBytes = geometry.outputLineBytes();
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
      if (!request.take) continue;
      // Lines past a full buffer are cut; they still take their line time.
      if (!dst || !pipeline.takes(request.cameraLine) || written >= capacity) {
        pipeline.skipLine(request);
      } else if (capacity - written >= lineBytes) {
        pipeline.produceLine(request, cameraFrame, dst + written);
        written += lineBytes;
      } else {
        partialLine.resize(lineBytes);
        pipeline.produceLine(request, cameraFrame, partialLine.data());
        std::memcpy(dst + written, partialLine.data(), capacity - written);
        written = capacity;
      }
    }
    const FrameRecord record = schedule->endFrame();
    // A picture cut short by a stop is not delivered; its buffer stays empty.
    if (aborted) break;
    if (!dst) continue;
    frames_.record(next, record);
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
