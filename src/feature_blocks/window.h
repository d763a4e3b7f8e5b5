// RSWindow / PSWindow: the acquisition window of each camera port.
#pragma once

#include <cstdint>

#include "parameters/rs_master.h"
#include "parameters/table_section.h"

// Register side of the window: per-port values (index 0 port A, index 1 port B) in pixels and
// lines, and the handles of the four area registers they are written to.
class RSWindow : public RSMaster {
 public:
  explicit RSWindow(Fg_StdMaster* master);

  int writeParameter(unsigned int port, int paramId) override;
  int writeAllParameters(unsigned int port) override;

 protected:
  int writePortRegister(unsigned int port, int paramId);

  uint32_t height[2] = {};
  uint32_t width[2] = {};
  uint32_t xOffset[2] = {};
  uint32_t yOffset[2] = {};
  uint32_t areaWidthReg[2] = {};
  uint32_t areaHeightReg[2] = {};
  uint32_t areaXPosReg[2] = {};
  uint32_t areaYPosReg[2] = {};
};

class PSWindow : public TableSection<RSWindow> {
 public:
  PSWindow(Fg_StdMaster* master, int32_t maxWidth, uint32_t defaultWidth, uint32_t defaultHeight,
           int32_t widthIncrement);

  int setParameter(int paramId, const void* value, unsigned int port) override;
  int writeParameter(unsigned int port, int paramId) override;
  int describeLimits(unsigned int port, bool applyDefaults) override;

 protected:
  void* cacheOf(int paramId, unsigned int port) override;

 private:
  // Upper bound for the width limit, whatever the register could hold.
  int32_t maxWidth;
  uint32_t defaultWidth;
  uint32_t defaultHeight;
  // -1 until describeLimits replaces it with the port's pixels per clock.
  int32_t widthIncrement;
};
