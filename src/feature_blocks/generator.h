// RSGenerator / PSGenerator: the internal test-image generator that can replace the camera input.
#pragma once

#include <cmath>
#include <cstdint>

#include "parameters/rs_master.h"
#include "parameters/table_section.h"

// The generator's base clock in MHz.
constexpr double kGeneratorClockMHz = 125.0;

// Splits an accuracy period of a cycles into active and passive cycles for a pixel rate of
// f MHz; false when the rate cannot be realised within the register maxima.
inline bool generatorRate(double f, uint16_t a, uint32_t maxActive, uint32_t maxPassive,
                          uint32_t& active, uint32_t& passive) {
  const double cycles = std::trunc(a * f / kGeneratorClockMHz + 0.5);
  // Checked before the conversion: a rate from an unchecked source may be negative or NaN.
  if (!(cycles >= 1.0) || cycles > static_cast<double>(maxActive)) return false;
  const uint32_t act = static_cast<uint32_t>(cycles);
  const uint32_t pas = static_cast<uint32_t>(a) - act;  // wraps when active exceeds a
  if (pas > maxPassive) return false;
  active = act;
  passive = pas;
  return true;
}

class RSGenerator : public RSMaster {
 public:
  explicit RSGenerator(Fg_StdMaster* master);

  void resetDefaults() override;
  int writeParameter(unsigned int port, int paramId) override;
  int writeAllParameters(unsigned int port) override;

 protected:
  uint32_t activeReg = 0, passiveReg = 0, widthReg = 0, lineWidthReg = 0, heightReg = 0;
  uint32_t maskReg = 0, rollReg = 0, enableReg = 0, startReg = 0;
  uint32_t maxActive = 0;
  uint32_t maxPassive = 0;
  uint32_t active = 0;
  uint32_t passive = 0;
  uint32_t width = 0;
  uint32_t lineWidth = 0;
  uint32_t height = 0;
  uint32_t tapMask = 0;
  uint32_t roll = 0;
  uint32_t enable = 0;
  uint32_t start = 0;
  uint32_t lineGap = 0;
  double frequency = 40.0;
  uint16_t accuracy = 25;
};

class PSGenerator : public TableSection<RSGenerator> {
 public:
  explicit PSGenerator(Fg_StdMaster* master);

  int getParameter(int paramId, void* value, unsigned int port) override;
  int setParameter(int paramId, const void* value, unsigned int port) override;
  int describeLimits(unsigned int port, bool applyDefaults) override;

 private:
  int setRate(double f, uint16_t a);
  int store(int paramId, const void* value);
};
