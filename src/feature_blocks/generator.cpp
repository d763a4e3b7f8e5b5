/*
 * Drives a single internal test-frame generator that can replace the CameraLink input. RSGenerator
 * keeps the cached geometry, tap mask and rate together with the register handles, and writes each
 * value to the board, converting width to clock units and height to a last-line index. PSGenerator
 * looks up the registers and their bit widths, stores incoming values, and turns frequency and
 * accuracy into active and passive counts through generatorRate. After every set it re-describes
 * the limits, since the frequency and accuracy bounds depend on each other. One set of values
 * serves every valid port.
 */
#include "feature_blocks/generator.h"

#include "acquisition/std_master.h"
#include "board/tessaro_board.h"
#include "velmora_params.h"

namespace {

// Two-entry lists; describeLimits passes a count of 2 for each.
const EnumEntry kSources[] = {{"Camport", FG_CAMPORT, "FG_CAMPORT"},
                              {"Generator", FG_GENERATOR, "FG_GENERATOR"}};
const EnumEntry kOnOff[] = {{"On", FG_ON, "FG_ON"}, {"Off", FG_OFF, "FG_OFF"}};

// Every generator parameter shares the same attribute and save flags; access defaults to 7, and
// the derived read-outs pass 1.
constexpr ParamSpec genParam(int id, const char* fg, const char* display, int type,
                             const char* unit = nullptr, const char* text = "", int access = 7) {
  return {.id = id, .fgName = fg, .displayName = display, .type = type, .unit = unit,
          .description = text, .access = access, .attrA = 1, .attrB = 1, .save = 1};
}

const ParamSpec kGeneratorParams[] = {
    genParam(FG_GEN_ENABLE, "FG_GEN_ENABLE", "Image source", PARAM_ENUM, nullptr,
             "Use internal frame generator or CameraLink input."),
    genParam(FG_GEN_START, "FG_GEN_START", "Image start", PARAM_ENUM),
    genParam(FG_GEN_PASSIVE, "FG_GEN_PASSIVE", "Passive", PARAM_INT32, nullptr, "", 1),
    genParam(FG_GEN_ACTIVE, "FG_GEN_ACTIVE", "Active", PARAM_INT32, nullptr, "", 1),
    genParam(FG_GEN_LINE_WIDTH, "FG_GEN_LINE_WIDTH", "Line width", PARAM_INT32, "[pixel]", "", 1),
    genParam(FG_GEN_TAP1, "FG_GEN_TAP1", "Tap 1", PARAM_ENUM),
    genParam(FG_GEN_TAP2, "FG_GEN_TAP2", "Tap 2", PARAM_ENUM),
    genParam(FG_GEN_TAP3, "FG_GEN_TAP3", "Tap 3", PARAM_ENUM),
    genParam(FG_GEN_TAP4, "FG_GEN_TAP4", "Tap 4", PARAM_ENUM),
    genParam(FG_GEN_WIDTH, "FG_GEN_WIDTH", "Width", PARAM_INT32, "[pixel]"),
    genParam(FG_GEN_HEIGHT, "FG_GEN_HEIGHT", "Height", PARAM_INT32, "[line]"),
    genParam(FG_GEN_LINE_GAP, "FG_GEN_LINE_GAP", "Line Gap", PARAM_INT32, "[pixel]"),
    genParam(FG_GEN_FREQ, "FG_GEN_FREQ", "Frequency", PARAM_DOUBLE, "[Mhz]",
             "Frequency of frame generator."),
    genParam(FG_GEN_ACCURACY, "FG_GEN_ACCURACY", "Accuracy", PARAM_INT32),
    genParam(FG_GEN_ROLL, "FG_GEN_ROLL", "Roll", PARAM_INT32, nullptr, "Static or changing frames."),
};

const CategorySpec kGeneratorCategories[] = {
    {"Generator", -1,
     {FG_GEN_ENABLE, FG_GEN_START, FG_GEN_WIDTH, FG_GEN_HEIGHT, FG_GEN_LINE_GAP, FG_GEN_FREQ,
      FG_GEN_ACCURACY, FG_GEN_TAP1, FG_GEN_TAP2, FG_GEN_TAP3, FG_GEN_TAP4, FG_GEN_ROLL,
      FG_GEN_ACTIVE, FG_GEN_PASSIVE, FG_GEN_LINE_WIDTH}},
};

// Relies on FG_GEN_TAP1 to FG_GEN_TAP4 being consecutive ids: TAP3 maps to bit 2 of tapMask.
int tapBit(int paramId) { return paramId - FG_GEN_TAP1; }

// Largest value of a field that is this many bits wide, e.g. 16 gives 65535; 32 or more gives all
// ones without shifting by 32, and zero or negative widths give 0.
uint32_t maxOfWidth(int bits) {
  if (bits <= 0) return 0;
  return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

}  // namespace

// ---- register side ----

RSGenerator::RSGenerator(Fg_StdMaster* m) : RSMaster(m) { RSGenerator::resetDefaults(); }

void RSGenerator::resetDefaults() {
  activeReg = passiveReg = widthReg = lineWidthReg = heightReg = 0;
  maskReg = rollReg = enableReg = startReg = 0;
  maxActive = maxPassive = active = passive = width = lineWidth = height = 0;
  tapMask = roll = enable = start = lineGap = 0;
  // These rate defaults equal the defaults that describeLimits gives frequency (40.0) and accuracy
  // (25); active and passive stay 0 until setRate succeeds.
  frequency = 40.0;
  accuracy = 25;
}

int RSGenerator::writeParameter(unsigned int port, int paramId) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  switch (paramId) {
    case FG_GEN_ENABLE: return board->registerWrite(enableReg, enable);
    // Width and line gap both rewrite the width and line-width registers, because lineWidth is
    // width plus gap. Values are scaled to clock cycles: width 1024 at 4 pixels per clock gives
    // 1024*2/4 = 512. The line-width write is skipped if the first write returns nonzero.
    case FG_GEN_WIDTH:
    case FG_GEN_LINE_GAP: {
      const uint32_t h = static_cast<uint32_t>(master->pixelsPerClock(port));
      const int result = board->registerWrite(widthReg, width * 2 / h);
      return result != 0 ? result : board->registerWrite(lineWidthReg, lineWidth * 2 / h);
    }
    // The register takes the last line index: height 1024 is written as 1023.
    case FG_GEN_HEIGHT: return board->registerWrite(heightReg, height - 1);
    // Both ids write the passive and active counts that setRate derived together.
    case FG_GEN_FREQ:
    case FG_GEN_ACCURACY: {
      const int result = board->registerWrite(passiveReg, passive);
      return result != 0 ? result : board->registerWrite(activeReg, active);
    }
    case FG_GEN_TAP1:
    case FG_GEN_TAP2:
    case FG_GEN_TAP3:
    case FG_GEN_TAP4: return board->registerWrite(maskReg, tapMask);
    case FG_GEN_ROLL: return board->registerWrite(rollReg, roll);
    case FG_GEN_START: return board->registerWrite(startReg, start);
    default: return ERR_INVALID_PARAMETER;
  }
}

// TAP1 stands for all four taps because they share one mask register, and LINE_GAP rewrites the
// registers already written by WIDTH. Every write runs even after a failure; any negative result
// makes the whole call return -1.
int RSGenerator::writeAllParameters(unsigned int port) {
  bool failed = false;
  for (int id : {FG_GEN_WIDTH, FG_GEN_HEIGHT, FG_GEN_LINE_GAP, FG_GEN_FREQ, FG_GEN_ACCURACY,
                 FG_GEN_TAP1, FG_GEN_ROLL, FG_GEN_ENABLE, FG_GEN_START})
    if (writeParameter(port, id) < 0) failed = true;
  return failed ? -1 : 0;
}

// ---- parameter side ----

PSGenerator::PSGenerator(Fg_StdMaster* m)
    : TableSection(kGeneratorParams, kGeneratorCategories,
                   "feature_blocks/PSGenerator/FB_Generator.html", m) {
  int bits = 0;
  lookupRegister(activeReg, "AAGenActive", &bits);
  // The maximum counts are set only when the register was found; otherwise they stay at 0 from
  // resetDefaults.
  if (activeReg > 0) maxActive = maxOfWidth(bits);
  lookupRegister(passiveReg, "AAGenPassive", &bits);
  if (passiveReg > 0) maxPassive = maxOfWidth(bits);
  lookupRegister(widthReg, "AAGenWidth");
  lookupRegister(lineWidthReg, "AAGenLineWidth");
  lookupRegister(heightReg, "AAGenHeight");
  lookupRegister(maskReg, "AAGenMask");
  lookupRegister(rollReg, "AAGenRoll");
  lookupRegister(enableReg, "AAGenEnable");
  lookupRegister(startReg, "AAGenStart");
}

// On rejection nothing is changed; on success the counts, frequency and accuracy are updated
// together, so the caches stay consistent.
int PSGenerator::setRate(double f, uint16_t a) {
  uint32_t act = 0, pas = 0;
  if (!generatorRate(f, a, maxActive, maxPassive, act, pas)) return ERR_VALUE_REJECTED;
  active = act;
  frequency = f;
  accuracy = a;
  passive = pas;
  return 0;
}

// One set of values serves both ports: the generator is a single block. Another port is
// refused, as a set is.
int PSGenerator::getParameter(int paramId, void* value, unsigned int port) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  auto* out = static_cast<int32_t*>(value);
  switch (paramId) {
    case FG_GEN_ENABLE: *out = static_cast<int32_t>(enable); return 0;
    case FG_GEN_START: *out = static_cast<int32_t>(start); return 0;
    case FG_GEN_PASSIVE: *out = static_cast<int32_t>(passive); return 0;
    case FG_GEN_ACTIVE: *out = static_cast<int32_t>(active); return 0;
    case FG_GEN_LINE_WIDTH: *out = static_cast<int32_t>(lineWidth); return 0;
    case FG_GEN_TAP1:
    case FG_GEN_TAP2:
    case FG_GEN_TAP3:
    case FG_GEN_TAP4: *out = static_cast<int32_t>((tapMask >> tapBit(paramId)) & 1); return 0;
    case FG_GEN_WIDTH: *out = static_cast<int32_t>(width); return 0;
    case FG_GEN_HEIGHT: *out = static_cast<int32_t>(height); return 0;
    case FG_GEN_LINE_GAP: *out = static_cast<int32_t>(lineGap); return 0;
    // The frequency is recomputed from the stored active count, so it can differ from the
    // requested value that generatorRate rounded; an accuracy of zero reports 0.0.
    case FG_GEN_FREQ:
      *static_cast<double*>(value) =
          accuracy ? static_cast<double>(active) * kGeneratorClockMHz / accuracy : 0.0;
      return 0;
    case FG_GEN_ACCURACY: *out = accuracy; return 0;
    case FG_GEN_ROLL: *out = static_cast<int32_t>(roll); return 0;
    default: return ERR_INVALID_PARAMETER;
  }
}

// Keeps lineWidth equal to width plus gap whichever side changes: width 1024 with gap 4 gives
// 1028. A tap set to nonzero sets its bit, and zero clears it. The frequency keeps the current
// accuracy, and the accuracy keeps the current frequency, taken as 16 bits.
int PSGenerator::store(int paramId, const void* value) {
  const uint32_t v = *static_cast<const uint32_t*>(value);
  switch (paramId) {
    case FG_GEN_ENABLE: enable = v; return 0;
    case FG_GEN_HEIGHT: height = v; return 0;
    case FG_GEN_ROLL: roll = v; return 0;
    case FG_GEN_START: start = v; return 0;
    case FG_GEN_WIDTH:
      width = v;
      lineWidth = lineGap + v;
      return 0;
    case FG_GEN_LINE_GAP:
      lineGap = v;
      lineWidth = width + v;
      return 0;
    case FG_GEN_TAP1:
    case FG_GEN_TAP2:
    case FG_GEN_TAP3:
    case FG_GEN_TAP4: {
      const uint32_t bit = 1u << tapBit(paramId);
      tapMask = v != 0 ? (tapMask | bit) : (tapMask & ~bit);
      return 0;
    }
    case FG_GEN_FREQ: return setRate(*static_cast<const double*>(value), accuracy);
    case FG_GEN_ACCURACY: return setRate(frequency, static_cast<uint16_t>(v));
    default: return ERR_INVALID_PARAMETER;
  }
}

// The store result is returned even though the limits are re-described afterwards; describing
// happens only for a valid port.
int PSGenerator::setParameter(int paramId, const void* value, unsigned int port) {
  const int result = store(paramId, value);
  // The frequency and accuracy limits follow each other, so every set re-describes.
  if (isValidPort(port)) {
    describeLimits(port, false);
    describeAccess(port);
  }
  return result;
}

int PSGenerator::describeLimits(unsigned int port, bool apply) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  ParameterRegistry* r = registry;
  r->setEnumEntries(FG_GEN_ENABLE, port, kSources, 2, FG_CAMPORT, apply);
  r->setEnumEntries(FG_GEN_START, port, kOnOff, 2, FG_ON, apply);
  // Active, passive and line width are derived values with no store case, so their defaults are
  // never applied.
  r->setIntLimits(FG_GEN_ACTIVE, port, 0, 65535, 1, 4, false);
  r->setIntLimits(FG_GEN_PASSIVE, port, 0, 65535, 1, 21, false);
  r->setIntLimits(FG_GEN_WIDTH, port, 0, 65535, 1, 1024, apply);
  r->setIntLimits(FG_GEN_LINE_WIDTH, port, 0, 65535, 1, 1756, false);
  r->setIntLimits(FG_GEN_HEIGHT, port, 0, 65535, 1, 1024, apply);
  for (int id : {FG_GEN_TAP1, FG_GEN_TAP2, FG_GEN_TAP3, FG_GEN_TAP4})
    r->setEnumEntries(id, port, kOnOff, 2, FG_ON, apply);
  r->setIntLimits(FG_GEN_LINE_GAP, port, 0, 65535, 1, 4, apply);
  // Each limit follows the other's current value, the accuracy's after the frequency default.
  r->setDoubleLimits(FG_GEN_FREQ, port, std::ceil(62.5 / accuracy), 125.0, 1.0, 40.0, apply);
  // Example: frequency 40 gives a minimum accuracy of ceil(62.5/40) = ceil(1.5625) = 2.
  const double minAccuracy = std::ceil(62.5 / frequency);
  // Frequency and accuracy stay positive (a rate needs at least one active cycle), so the
  // quotient is finite; it is clamped before taking it as 16 bits all the same.
  const uint16_t accuracyMin =
      static_cast<uint16_t>(minAccuracy >= 0.0 && minAccuracy <= 65535.0 ? minAccuracy : 65535.0);
  // The upper limit is the largest active count the register holds, capped at INT32_MAX so it fits
  // the int argument.
  r->setIntLimits(FG_GEN_ACCURACY, port, accuracyMin,
                  static_cast<int>(maxActive > 0x7FFFFFFFu ? 0x7FFFFFFFu : maxActive), 1, 25,
                  apply);
  r->setIntLimits(FG_GEN_ROLL, port, 0, 255, 1, 0, apply);
  return 0;
}
