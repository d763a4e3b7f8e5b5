// RSLineShading12 / PSLineShading12: per-pixel line shading (offset and gain) of each camera port,
// the coefficient download and the managers the host fills.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "parameters/rs_master.h"
#include "parameters/table_section.h"

class ShadingMaster;

namespace shading {

// Puts src (width values in pixel order) into the order the sensor reads them out: taps + 1
// regions (at most 4) of blocks of pixelsPerClock pixels, region t running backwards when bit t
// of direction is set. Positions of dst past the last whole block of every region are left as
// they are. Returns the number of positions filled.
int reorderReadout(const float* src, float* dst, int width, int pixelsPerClock, int taps,
                   int direction);

// The gain shift for the largest of gains[0..count): 0, 1 or 2; -1 when a gain is too large
// for the coefficient format (or not a number).
int chooseShift(const float* gains, int count);

// The 16-bit words sent for an offset (fraction of full scale) and a gain (factor).
uint16_t offsetWord(float offset);
uint16_t gainWord(float gain, int shift);

}  // namespace shading

class RSLineShading12 : public RSMaster {
 public:
  RSLineShading12(Fg_StdMaster* master, int lineCount, int coefficientBits);
  ~RSLineShading12() override;

  void resetDefaults() override;
  int writeParameter(unsigned int port, int paramId) override;
  int writeAllParameters(unsigned int port) override;

  // Sends the port's current manager to the coefficient memory.
  int downloadCoefficients(unsigned int port);

  const char* subFileNameOf(unsigned int port) const { return subFileName[port]; }
  const char* multFileNameOf(unsigned int port) const { return multFileName[port]; }
  ShadingMaster* currentManagerOf(unsigned int port) const { return currentManager[port]; }

 protected:
  int writeRamLayout(unsigned int port);
  // The port's FG_WIDTH, or fallback when it cannot be read.
  int32_t imageWidth(unsigned int port, int32_t fallback);

  uint32_t coefMultShiftReg[2] = {};
  uint32_t coefResetReg[2] = {};
  uint32_t coefOffsetReg[2] = {};
  uint32_t coefDataReg[2] = {};
  uint32_t coefEolReg[2] = {};
  uint32_t ramTransitionsReg[2] = {};
  uint32_t ramTransitionLenReg[2] = {};
  uint32_t ramLastTransitionReg[2] = {};
  uint32_t multEnableReg[2] = {};
  uint32_t subEnableReg[2] = {};
  int32_t multEnable[2] = {};  // 0 or 1
  int32_t subEnable[2] = {};
  int32_t mode[2] = {};
  int32_t shadingWidth[2] = {};
  int32_t autoWidth[2] = {1, 1};
  char multFileName[2][512] = {};
  char subFileName[2][512] = {};
  ShadingMaster* currentManager[2] = {};
  // Every manager made here and not yet destroyed; they are detached when the section goes.
  std::set<ShadingMaster*> liveManagers;
  int32_t lineCount;
  int32_t coefficientBits;
  int32_t colourSection;
};

class PSLineShading12 : public TableSection<RSLineShading12> {
 public:
  PSLineShading12(Fg_StdMaster* master, int lineCount, int coefficientBits);

  int getParameter(int paramId, void* value, unsigned int port) override;
  int setParameter(int paramId, const void* value, unsigned int port) override;
  ShadingMaster* createShadingMaster(int value, int port) override;
  int destroyShadingMaster(ShadingMaster* manager) override;

 protected:
  int accessOf(const ParamSpec& s, unsigned int port) const override;
  bool idWanted(int id, unsigned int port) const override;
  int describeLimitsOf(const ParamSpec& s, unsigned int port, bool apply) override;

 private:
  int clearCoefficients(unsigned int port);
  bool readoutActive(unsigned int port) const;
};

// A manager made by the section for one internal action (clear, reference-image load): the
// port's current manager while it lives, destroyed through the section however the action ends.
class TemporaryShadingMaster {
 public:
  TemporaryShadingMaster(RSMaster& section, unsigned int port);
  ~TemporaryShadingMaster();
  TemporaryShadingMaster(const TemporaryShadingMaster&) = delete;
  TemporaryShadingMaster& operator=(const TemporaryShadingMaster&) = delete;
  ShadingMaster* operator->() const { return manager; }
  explicit operator bool() const { return manager != nullptr; }

 private:
  RSMaster& section;
  ShadingMaster* manager;
};
