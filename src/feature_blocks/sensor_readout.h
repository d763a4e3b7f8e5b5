// RSSensorReadout12 / PSSensorReadout12: reorders the taps of multi-tap line sensors into
// natural pixel order.
#pragma once

#include <cstdint>

#include "parameters/rs_master.h"
#include "parameters/table_section.h"

// Register side: per-port caches (index 0 port A, index 1 port B) of the selected mode and the
// values derived from it, plus the register handles they are written to; tapSetting chooses the
// eight-lane identity order.
class RSSensorReadout12 : public RSMaster {
 public:
  RSSensorReadout12(Fg_StdMaster* master, uint32_t tapSetting);

  int writeParameter(unsigned int port, int paramId) override;
  int writeAllParameters(unsigned int port) override;

 protected:
  uint32_t readOutTapsReg[2] = {};
  uint32_t readOutDirectionReg[2] = {};
  uint32_t pixelOrderReg[2] = {};
  uint32_t readOutMirrorReg[2] = {};
  uint32_t readOutSwapReg[2] = {};
  uint32_t pixelOrder[2] = {};
  uint32_t mirror[2] = {};
  uint32_t swap[2] = {};
  // Raw mode value chosen by the host; writeParameter derives the other value arrays from it.
  uint32_t readoutMode[2] = {};
  uint32_t taps[2] = {};
  uint32_t direction[2] = {};
  uint32_t tapSetting;
};

// Parameter side: fills the handle arrays at construction and offers the modes that fit
// tapSetting.
class PSSensorReadout12 : public TableSection<RSSensorReadout12> {
 public:
  PSSensorReadout12(Fg_StdMaster* master, uint32_t tapSetting);

  int setParameter(int paramId, const void* value, unsigned int port) override;
  int describeLimits(unsigned int port, bool applyDefaults) override;
  const char* documentationPath(int paramId) override;

 protected:
  void* cacheOf(int paramId, unsigned int port) override;
};
