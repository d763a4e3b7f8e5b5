#include "line_schedule.h"

#include <algorithm>
#include <string>

#include "pipeline.h"

namespace zefo_sim {

namespace {

// Local-bus clock of the ExSync counters: 62.5 MHz, 16 ns per tick.
constexpr int64_t kNsPerTick = 16;
// Line period when the ExSync period is unset.
constexpr int64_t kDefaultLinePeriodNs = 10'000;

// Grabber-controlled line trigger: one line per ExSync period, frames back to back.
class FreeRunSchedule : public LineSchedule {
 public:
  FreeRunSchedule(const RegisterSource& registers, unsigned channel)
      : registers_(registers), prefix_(channel == 0 ? "AA" : "AB") {}

  int64_t beginFrame(uint32_t cameraLines) override {
    // ExSyncHigh holds the period in ticks minus 1.
    const uint64_t high =
        std::min<uint64_t>(registers_.registerValue(prefix_ + "TrgLine_ExSyncHigh"), 0xFFFFFFFFu);
    periodNs_ = high == 0 ? kDefaultLinePeriodNs : static_cast<int64_t>(high + 1) * kNsPerTick;
    lines_ = cameraLines;
    next_ = 0;
    record_ = FrameRecord{};
    record_.cameraFrame = ++frame_;
    record_.firstLineTimeNs = now_ + periodNs_;
    return frame_;
  }

  bool nextLine(LineRequest& request) override {
    if (next_ >= lines_) return false;
    now_ += periodNs_;
    request = LineRequest{};
    request.cameraLine = next_++;
    request.timeNs = now_;
    record_.lines = next_;
    return true;
  }

  FrameRecord endFrame() override { return record_; }

 private:
  const RegisterSource& registers_;
  const std::string prefix_;
  int64_t periodNs_ = kDefaultLinePeriodNs;
  int64_t now_ = 0;
  int64_t frame_ = 0;
  uint32_t lines_ = 0, next_ = 0;
  FrameRecord record_;
};

}  // namespace

std::unique_ptr<LineSchedule> makeLineSchedule(const RegisterSource& registers, unsigned channel) {
  return std::make_unique<FreeRunSchedule>(registers, channel);
}

}  // namespace zefo_sim
