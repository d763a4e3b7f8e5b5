// RSLineTriggerShaft / PSLineTriggerShaft: ExSync generation, line and image trigger inputs,
// shaft encoder, flash and software trigger of each line-camera port.
#pragma once

#include <cstdint>

#include "parameters/rs_master.h"
#include "parameters/table_section.h"

// Keeps, for two ports at index 0 and 1 of every array, the parameter values and the register
// handles they go to; all start at zero except nsPerTick.
class RSLineTriggerShaft : public RSMaster {
 public:
  explicit RSLineTriggerShaft(Fg_StdMaster* master);

  // Sets the cached values back to defaults; registers are only touched by the write methods.
  void resetDefaults() override;
  int writeParameter(unsigned int port, int paramId) override;
  int writeAllParameters(unsigned int port) override;

  // The section's own operation after those of RSMaster: creates the parameter records.
  virtual int createParameters() { return 0; }

  // Pulses the software trigger unless the design reports it busy (-60).
  int sendSoftwareTrigger(unsigned int port);

 protected:
  void lookupRegisters();
  // Time in microseconds to ticks of the trigger clock, rounded half up.
  int64_t ticks(double us) const;
  // Its value is 64-bit, the same type ticks() returns, so a tick count passes without narrowing.
  int writeOne(uint32_t handle, int64_t value);
  int writeExsyncTimes(unsigned int port, int paramId);
  int writeLineTriggerMode(unsigned int port);
  int writeImageTriggerMode(unsigned int port);
  int writeImageTriggerSource(unsigned int port);

  // Nanoseconds per tick of the trigger clock; at 16 ns, 1 µs is 62.5 ticks, which rounding half
  // up makes 63.
  double nsPerTick = 16.0;

  // Parameter values per port; period, exposure, line trigger delay and dead-time offset are
  // doubles, the others integers.
  int32_t lineTriggerMode[2] = {};
  double period[2] = {};
  double exposure[2] = {};
  int32_t exsyncOn[2] = {};
  int32_t exsyncInvert[2] = {};
  int32_t lineTriggerInSrc[2] = {};
  int32_t downscale[2] = {};
  int32_t downscaleInit[2] = {};
  int32_t lineTriggerInPolarity[2] = {};
  int32_t imgTriggerMode[2] = {};
  int32_t gateDelay[2] = {};
  int32_t strobeDelay[2] = {};
  int32_t flashInvert[2] = {};
  int32_t imgTriggerInSrc[2] = {};
  int32_t imgTriggerInPolarity[2] = {};
  double lineTriggerDelay[2] = {};
  int32_t masterSync[2] = {};
  int32_t softwareTriggerState[2] = {};
  int32_t flashOn[2] = {};
  double deadTimeOffset[2] = {};
  int32_t encoderSrc[2] = {};
  int32_t encoderOn[2] = {};
  int32_t encoderLeading[2] = {};
  int32_t imgTriggerOn[2] = {};

  // Register handles per port, one array for each register the writers address.
  uint32_t swBusyReg[2] = {};
  uint32_t exsyncHighReg[2] = {};
  uint32_t exsyncLowReg[2] = {};
  uint32_t exsyncHighActiveReg[2] = {};
  uint32_t exsyncModeReg[2] = {};
  uint32_t exsyncOnReg[2] = {};
  uint32_t downscaleReg[2] = {};
  uint32_t downscaleInitReg[2] = {};
  uint32_t gateModeReg[2] = {};
  uint32_t flashDelayReg[2] = {};
  uint32_t flashHighActiveReg[2] = {};
  uint32_t imgTrgDelayReg[2] = {};
  uint32_t imgInLowActiveReg[2] = {};
  uint32_t imgInSelectReg[2] = {};
  uint32_t imgTrgEnableReg[2] = {};
  uint32_t traceInLowActiveReg[2] = {};
  uint32_t traceAInSelectReg[2] = {};
  uint32_t imgSwEnableReg[2] = {};
  uint32_t imgSwSetReg[2] = {};
  uint32_t exsyncDelayReg[2] = {};
  uint32_t masterSyncReg[2] = {};
  uint32_t flashEnableReg[2] = {};
  uint32_t traceBInSelectReg[2] = {};
  uint32_t encoderEnableReg[2] = {};
  uint32_t encoderDirReg[2] = {};

  // Widths of port A's registers that bound the limits.
  int flashDelayBits = 0;
  // A single width per register, not one per port, so port B's limits follow port A's registers.
  int imgTrgDelayBits = 0;
  int exsyncHighBits = 0;
  int exsyncLowBits = 0;
  int downscaleBits = 0;
  int downscaleInitBits = 0;
  int exsyncDelayBits = 0;
};

// Puts the register section under the table-driven parameter interface; the overrides below map a
// parameter id and port to its value, access mode and limits.
class PSLineTriggerShaft : public TableSection<RSLineTriggerShaft> {
 public:
  explicit PSLineTriggerShaft(Fg_StdMaster* master);

  // Overrides the base version, which returns 0 without creating any record.
  int createParameters() override;
  int getParameter(int paramId, void* value, unsigned int port) override;
  int setParameter(int paramId, const void* value, unsigned int port) override;
  int describeLimits(unsigned int port, bool applyDefaults) override;
  int describeAccess(unsigned int port) override;
  const char* documentationPath(int paramId) override;

 protected:
  void* cacheOf(int paramId, unsigned int port) override;
  int accessOf(const ParamSpec& s, unsigned int port) const override;
  bool categoryWanted(const CategorySpec&, unsigned int port) const override;
  int describeLimitsOf(const ParamSpec& s, unsigned int port, bool apply) override;

 private:
  bool lineCamera(unsigned int port) const;
  // Time of n ticks in microseconds.
  double exsyncMicroseconds(uint64_t n) const;
};
