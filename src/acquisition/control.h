// RSControl / PSControl: the design's global control block and the applet-wide parameters.
#pragma once

#include <cstdint>

#include "parameters/rs_master.h"
#include "parameters/table_section.h"

// Register ids are zero until lookupRegisters fills them. The two-element arrays are indexed by
// port 0 or 1.
class RSControl : public RSMaster {
 public:
  explicit RSControl(Fg_StdMaster* master);

  void lookupRegisters();
  int setGlobalWork(unsigned int port, int value);
  int setReset(unsigned int port, int value);
  int pulseReset(unsigned int port);
  int setSdramEnable(unsigned int port, int value);
  int64_t readBufferStatus(unsigned int port);
  double measureBusClock();

  int writeParameter(unsigned int port, int paramId) override;
  int writeAllParameters(unsigned int port) override;

 protected:
  void pollCameraStatus();

  uint32_t globalWorkReg[2] = {};
  uint32_t resetReg[2] = {};
  uint32_t sdramEnableReg[2] = {};
  uint32_t camSelectReg = 0;
  uint32_t bufferStatusReg[2] = {};
};

// Parameter reads and writes go through the spec table, using the control registers inherited from
// RSControl.
class PSControl : public TableSection<RSControl> {
 public:
  explicit PSControl(Fg_StdMaster* master);

  int getParameter(int paramId, void* value, unsigned int port) override;
  int setParameter(int paramId, const void* value, unsigned int port) override;

 protected:
  int describeLimitsOf(const ParamSpec& s, unsigned int port, bool apply) override;

 private:
  int cameraStatus(unsigned int port, int32_t* value);
  int cameraStatusExtended(unsigned int port, int32_t* value);
  double busClock();

  // Holds the first successful measurement; zero means none yet, so busClock measures again.
  double measuredClock = 0.0;
};
