// What the trigger logic of a channel needs from its board while an
// acquisition runs, besides the registers: the trigger board's signals, the
// camera's limits, the levels the host drives (software trigger, digital
// outputs), and a way to wait for any of them to change.
#ifndef ZEFO_HW_TIMING_TIMING_HOST_H
#define ZEFO_HW_TIMING_TIMING_HOST_H

#include <chrono>
#include <cstdint>
#include <vector>

#include "clock.h"
#include "signals.h"
#include "trigger_program.h"

namespace zefo_sim::timing {

// A level the host set by a register write, in the order written.
struct HostLevel {
  enum class Kind { SoftwareTrigger, DigitalOutputs };
  Kind kind = Kind::SoftwareTrigger;
  uint32_t value = 0;
};

class TimingHost {
 public:
  virtual ~TimingHost() = default;
  // Moves on with every register write and every change of signals or camera.
  virtual uint64_t changes() const = 0;
  // Returns once changes() differs from `seen`, or after `longest`.
  virtual void waitForChange(uint64_t seen, std::chrono::milliseconds longest) = 0;
  virtual SignalSet signals() const = 0;
  virtual CameraTiming cameraTiming(unsigned port) const = 0;
  // The host levels as they stood when the port's acquisition started...
  virtual void startLevels(unsigned port, bool& softwareTrigger, uint32_t& outputs) const = 0;
  // ...and those written since then (since the last call), oldest first.
  virtual std::vector<HostLevel> takeHostLevels(unsigned port) = 0;
  // Where the port's acquisition stands: virtual time and lines lost so far.
  virtual void publish(unsigned port, Ticks now, int64_t overtriggers) = 0;
};

}  // namespace zefo_sim::timing

#endif
