/*
 * Builds a channel's line schedule, always the trigger logic's TriggerSchedule for that host and
 * channel.
 */
#include "line_schedule.h"

#include "trigger_schedule.h"

namespace zefo_sim {

std::unique_ptr<LineSchedule> makeLineSchedule(ChannelHost& host, unsigned channel) {
  return std::make_unique<timing::TriggerSchedule>(host, channel);
}

}  // namespace zefo_sim
