// The channel's line schedule driven by the trigger logic: the DMA worker asks
// it for each frame's lines and it answers from virtual time, picking up the
// host's changes as they come.
#ifndef ZEFO_HW_TIMING_TRIGGER_SCHEDULE_H
#define ZEFO_HW_TIMING_TRIGGER_SCHEDULE_H

#include <memory>
#include <string>

#include "line_schedule.h"
#include "pipeline.h"
#include "trigger_logic.h"

namespace zefo_sim::timing {

// The camera's brightness is nominal at this exposure (19.008 us, what the
// applet programs by default) and scales linearly with it.
constexpr Ticks kNominalExposure = 1188;

class TriggerSchedule : public LineSchedule {
 public:
  TriggerSchedule(ChannelHost& host, unsigned port);
  ~TriggerSchedule() override;

  int64_t beginFrame(uint32_t cameraLines) override;
  bool nextLine(LineRequest& request) override;
  FrameRecord endFrame() override;

 private:
  void sync();
  TriggerProgram readProgram() const;

  ChannelHost& host_;
  const unsigned port_;
  const std::string prefix_;
  uint64_t seen_ = 0;
  TriggerLogic logic_;
  FrameRecord record_;
  int64_t lastFrame_ = 0;
  uint32_t lineInFrame_ = 0;
};

}  // namespace zefo_sim::timing

#endif
