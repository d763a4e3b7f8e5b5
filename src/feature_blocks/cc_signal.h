// RSCCSignal / PSCCSignal: which trigger signal drives each CameraLink CC line, and the
// trigger board's digital outputs and inputs.
#pragma once

#include <cstdint>

#include "parameters/rs_master.h"
#include "parameters/table_section.h"

class RSCCSignal : public RSMaster {
 public:
  static constexpr int kLines = 4;

  explicit RSCCSignal(Fg_StdMaster* master);

  void resetDefaults() override;
  int writeParameter(unsigned int port, int paramId) override;
  int writeAllParameters(unsigned int port) override;

  // The 4-bit field of a signal code: bit 3 inverts, bits 0-2 select the source.
  static uint32_t signalField(int32_t code);
  // The CC configuration value of a port: CC1 in bits 0-3 up to CC4 in bits 12-15.
  uint32_t packed(unsigned int port) const;

 protected:
  int32_t ccSelect[2][kLines] = {};
  uint32_t digitalIn[2] = {};
  uint32_t digitalOut[2] = {};
  uint32_t ccConfigReg[2] = {};
  uint32_t digitalInReg[2] = {};
  uint32_t digitalOutReg[2] = {};
};

class PSCCSignal : public TableSection<RSCCSignal> {
 public:
  explicit PSCCSignal(Fg_StdMaster* master);

  int getParameter(int paramId, void* value, unsigned int port) override;
  int setParameter(int paramId, const void* value, unsigned int port) override;
  int checkParameter(int paramId, const void* value, unsigned int port) override;
  const char* documentationPath(int paramId) override;

 protected:
  void* cacheOf(int paramId, unsigned int port) override;
  int describeLimitsOf(const ParamSpec& s, unsigned int port, bool apply) override;
};
