// A port's trigger registers as the design's trigger logic reads them.
#ifndef ZEFO_HW_TIMING_TRIGGER_PROGRAM_H
#define ZEFO_HW_TIMING_TRIGGER_PROGRAM_H

#include <cstdint>
#include <functional>
#include <string>

#include "clock.h"

namespace zefo_sim::timing {

struct TriggerProgram {
  // ExSync: mode 0 grabber-controlled, 1 external trigger, 2 grabber-controlled
  // while the image gate is active, 3 external trigger while it is active.
  bool exsyncOn = false;
  unsigned exsyncMode = 0;
  uint32_t exsyncHigh = 0;  // grabber modes: period - 1; external: exposure + dead time
  uint32_t exsyncLow = 0;   // exposure - 1
  uint32_t exsyncDelay = 0;
  bool exsyncHighActive = false;

  // Line trigger input (external modes) and shaft-encoder filter.
  int traceA = 0, traceB = 0;
  bool traceLowActive = false;
  uint32_t downscale = 1, downscaleInit = 1;
  bool encoderOn = false;
  bool encoderLeadingB = false;

  // Image trigger / gate: 0 free run, 1 trigger, 2 gate multi-frame, 3 gate.
  unsigned gateMode = 0;
  bool imgTrgEnable = false;
  bool imgSoftware = false;
  int imgIn = 0;
  bool imgInLowActive = false;
  uint32_t imgDelay = 0;  // lines

  bool flashOn = false;
  uint32_t flashDelay = 0;  // lines
  bool flashHighActive = false;

  uint32_t ccConfig = 0xCCCC;  // CC1 in bits 0-3

  bool operator==(const TriggerProgram&) const = default;
  bool grabberControlled() const { return exsyncMode == 0 || exsyncMode == 2; }
  bool exsyncGated() const { return exsyncMode >= 2; }

  // Reads the registers of port prefix "AA" or "AB" through `value` (value of
  // a register by name, 0 for one the design lacks).
  static TriggerProgram read(const std::function<uint64_t(const std::string&)>& value,
                             const std::string& prefix);
};

// The camera's limits as far as timing goes.
struct CameraTiming {
  // Shortest time between two line starts the camera can follow; a faster
  // trigger is an overtrigger. Default: 100 kHz.
  Ticks minLinePeriod = kTicksPerSecond / 100'000;
};

}  // namespace zefo_sim::timing

#endif
