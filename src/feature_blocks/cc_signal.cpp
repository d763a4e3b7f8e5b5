/*
 * Maps each trigger signal to the four CameraLink CC lines of a port and exposes the trigger
 * board's digital outputs and inputs. RSCCSignal holds the per-port caches and register handles
 * and packs the four line selections into one 16-bit value per register write. PSCCSignal adds the
 * parameter table, reads and stores values in those caches, range-checks the four-code FG_CCSEL
 * form and picks line-camera or area-camera signal names per port. Digital input is read from the
 * board on every get; everything else is served from the caches.
 */
#include "feature_blocks/cc_signal.h"

#include <cstring>
#include <iterator>

#include "acquisition/std_master.h"
#include "board/tessaro_board.h"
#include "velmora_params.h"

namespace {
// Puts field 12 (Vcc) into each of the four 4-bit line fields, the same value packed() gives when
// all four lines select CC_VCC.
constexpr uint32_t kAllLinesHigh = 0xCCCC;
}

RSCCSignal::RSCCSignal(Fg_StdMaster* m) : RSMaster(m) { RSCCSignal::resetDefaults(); }

// Same defaults as the parameter table: CC1 carries Exsync, CC2 to CC4 sit at Vcc, and both
// digital caches start at zero, for each port.
void RSCCSignal::resetDefaults() {
  for (unsigned p = 0; p < 2; ++p) {
    ccSelect[p][0] = CC_EXSYNC;
    for (int line = 1; line < kLines; ++line) ccSelect[p][line] = CC_VCC;
    digitalIn[p] = 0;
    digitalOut[p] = 0;
  }
}

// Example: CC_NOT_HDSYNC gives 9, the inverting bit 8 plus source 1; Vcc is 12, the ground source
// 4 with the inverting bit set.
uint32_t RSCCSignal::signalField(int32_t code) {
  switch (code) {
    case CC_EXSYNC: return 0;
    case CC_HDSYNC: return 1;
    case CC_STROBEPULSE: return 2;
    case CC_CLK: return 3;
    case CC_GND: return 4;
    case CC_VCC: return 12;
    case CC_NOT_EXSYNC: return 8;
    case CC_NOT_HDSYNC: return 9;
    case CC_NOT_STROBEPULSE: return 10;
    // Codes outside the list (only from an unchecked configuration file) hold the line high,
    // the camera's idle level.
    default: return 12;
  }
}

// Example with the defaults: CC1 Exsync gives 0, and CC2 to CC4 at Vcc give 12 each, so the value
// is 0 | 0xC0 | 0xC00 | 0xC000 = 0xCCC0.
uint32_t RSCCSignal::packed(unsigned int port) const {
  uint32_t value = 0;
  for (int line = 0; line < kLines; ++line) value |= signalField(ccSelect[port][line]) << (4 * line);
  return value;
}

int RSCCSignal::writeParameter(unsigned int port, int paramId) {
  // FG_CCSEL and each single-line id write the whole register, because all four lines share one
  // configuration value.
  switch (paramId) {
    case FG_CCSEL:
    case FG_CCSEL0:
    case FG_CCSEL1:
    case FG_CCSEL2:
    case FG_CCSEL3:
      if (!isValidPort(port)) return ERR_INVALID_PORT;
      // Linked ports run both cameras from port A's lines; port B's lines stay idle high.
      if (master->getLinkedPorts() && port == 1)
        return board->registerWrite(ccConfigReg[1], kAllLinesHigh);
      return board->registerWrite(ccConfigReg[port], packed(port));
    case FG_DIGIO_OUTPUT:
      if (!isValidPort(port)) return -1;
      return board->registerWrite(digitalOutReg[port], digitalOut[port]);
    default: return -1;
  }
}

// Both writes always run, even when the first fails; only negative results count as failure, so
// the result is -1 if either is negative, else 0.
int RSCCSignal::writeAllParameters(unsigned int port) {
  const int output = writeParameter(port, FG_DIGIO_OUTPUT);
  const int lines = writeParameter(port, FG_CCSEL);
  return output < 0 || lines < 0 ? -1 : 0;
}

namespace {

// Each entry holds the display name, the code and the code's identifier spelled out by
// stringizing; a leading "!" in the name marks the inverted form.
#define VELMORA_SIGNAL(code, name) {name, code, #code}
const EnumEntry kLineSignals[] = {
    VELMORA_SIGNAL(CC_EXSYNC, "  Exsync"),       VELMORA_SIGNAL(CC_NOT_EXSYNC, "! Exsync"),
    VELMORA_SIGNAL(CC_HDSYNC, "  Exsync2"),      VELMORA_SIGNAL(CC_NOT_HDSYNC, "! Exsync2"),
    VELMORA_SIGNAL(CC_STROBEPULSE, "  Flash"),   VELMORA_SIGNAL(CC_NOT_STROBEPULSE, "! Flash"),
    VELMORA_SIGNAL(CC_CLK, "  Clk"),             VELMORA_SIGNAL(CC_GND, "  Gnd"),
    VELMORA_SIGNAL(CC_VCC, "  Vcc")};
// Same codes in the same order as kLineSignals, with the second source named HD-Sync for area
// cameras; describeLimitsOf takes the entry count from kLineSignals for both lists.
const EnumEntry kAreaSignals[] = {
    VELMORA_SIGNAL(CC_EXSYNC, "  Exsync"),       VELMORA_SIGNAL(CC_NOT_EXSYNC, "! Exsync"),
    VELMORA_SIGNAL(CC_HDSYNC, "  HD-Sync"),      VELMORA_SIGNAL(CC_NOT_HDSYNC, "! HD-Sync"),
    VELMORA_SIGNAL(CC_STROBEPULSE, "  Flash"),   VELMORA_SIGNAL(CC_NOT_STROBEPULSE, "! Flash"),
    VELMORA_SIGNAL(CC_CLK, "  Clk"),             VELMORA_SIGNAL(CC_GND, "  Gnd"),
    VELMORA_SIGNAL(CC_VCC, "  Vcc")};
#undef VELMORA_SIGNAL

// Builds an enum parameter over the line-camera names with the given default code;
// describeLimitsOf swaps in the area list per port.
constexpr ParamSpec line(int id, const char* fg, const char* display, const char* text, int def) {
  return {.id = id, .fgName = fg, .displayName = display, .type = PARAM_ENUM, .description = text,
          .def = static_cast<double>(def), .apply = true, .entries = kLineSignals};
}

// FG_DIGIO_INPUT has no apply flag and setParameter refuses it; FG_CCSEL is the custom form that
// carries all four codes at once.
const ParamSpec kCCSignalParams[] = {
    line(FG_CCSEL0, "FG_CCSEL0", "CC1", "Assign a particular signal to CameraLink's CC1 line.",
         CC_EXSYNC),
    line(FG_CCSEL1, "FG_CCSEL1", "CC2", "Assign a particular signal to CameraLink's CC2 line.",
         CC_VCC),
    line(FG_CCSEL2, "FG_CCSEL2", "CC3", "Assign a particular signal to CameraLink's CC3 line.",
         CC_VCC),
    line(FG_CCSEL3, "FG_CCSEL3", "CC4", "Assign a particular signal to CameraLink's CC4 line.",
         CC_VCC),
    {.id = FG_DIGIO_OUTPUT, .fgName = "FG_DIGIO_OUTPUT", .displayName = "Digital Output",
     .type = PARAM_INT32,
     .description = "Select a value to be mapped to the digital outputs at the trigger board.",
     .min = 0, .max = 3, .step = 1, .def = 3, .apply = true},
    {.id = FG_DIGIO_INPUT, .fgName = "FG_DIGIO_INPUT", .displayName = "Digital Input",
     .type = PARAM_INT32,
     .description = "Information about the digital input signals at the trigger board. ",
     .access = 1, .save = 0, .min = 0, .max = 255, .step = 1, .def = 3},
    {.id = FG_CCSEL, .fgName = "FG_CCSEL", .displayName = "CC", .type = PARAM_CUSTOM,
     .description = "Assign a particular signal to CameraLink's CC lines. SDK only.", .attrB = 0},
};

const CategorySpec kCCSignalCategories[] = {
    {"CC Signal Mapping", -1, {FG_CCSEL, FG_CCSEL0, FG_CCSEL1, FG_CCSEL2, FG_CCSEL3}},
    {"Digital I/O", -1, {FG_DIGIO_OUTPUT, FG_DIGIO_INPUT}},
};

// Relies on FG_CCSEL0 to FG_CCSEL3 being consecutive ids: FG_CCSEL2 gives index 2, the CC3 line.
int lineOf(int paramId) { return paramId - FG_CCSEL0; }
bool isLineId(int paramId) { return paramId >= FG_CCSEL0 && paramId <= FG_CCSEL3; }

}  // namespace

PSCCSignal::PSCCSignal(Fg_StdMaster* m)
    : TableSection(kCCSignalParams, kCCSignalCategories,
                   "feature_blocks/PSCCSignals/PSCCSignalsLine.html", m) {
  // The trigger board's I/O exists once; both ports reach the same registers.
  lookupRegister(digitalInReg[0], "AATrg_DigitalIn");
  lookupRegister(digitalOutReg[0], "AATrg_DigitalOut");
  digitalInReg[1] = digitalInReg[0];
  digitalOutReg[1] = digitalOutReg[0];
  lookupRegister(ccConfigReg[0], "AATrg_CCConfig");
  // A dual applet has a second CC configuration register for port B; otherwise port B's handle
  // names port A's register.
  if (isDualApplet())
    lookupRegister(ccConfigReg[1], "ABTrg_CCConfig");
  else
    ccConfigReg[1] = ccConfigReg[0];
}

// Gives the per-port cache field for the single-line ids and the digital output; every other id
// returns null.
void* PSCCSignal::cacheOf(int paramId, unsigned int port) {
  if (isLineId(paramId)) return &ccSelect[port][lineOf(paramId)];
  if (paramId == FG_DIGIO_OUTPUT) return &digitalOut[port];
  return nullptr;
}

int PSCCSignal::getParameter(int paramId, void* value, unsigned int port) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  switch (paramId) {
    // Copies all four int32 codes, so the caller's buffer must hold kLines int32 values.
    case FG_CCSEL: std::memcpy(value, ccSelect[port], sizeof ccSelect[port]); return 0;
    case FG_DIGIO_INPUT: {
      // The inputs change on their own: read them every time.
      digitalIn[port] = static_cast<uint32_t>(board->registerRead(digitalInReg[port]));
      std::memcpy(value, &digitalIn[port], sizeof digitalIn[port]);
      return 0;
    }
    default: return TableSection::getParameter(paramId, value, port);
  }
}

int PSCCSignal::setParameter(int paramId, const void* value, unsigned int port) {
  // The input is refused first as read-only; a digital output on an invalid port gets -1 rather
  // than ERR_INVALID_PORT.
  if (paramId == FG_DIGIO_INPUT) return -1;
  if (paramId == FG_DIGIO_OUTPUT && !isValidPort(port)) return -1;
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  // The four codes go into the cache as given, with no range test and no register write here;
  // checkParameter is where they are range-tested.
  if (paramId == FG_CCSEL) {
    std::memcpy(ccSelect[port], value, sizeof ccSelect[port]);
    return 0;
  }
  return TableSection::setParameter(paramId, value, port);
}

// Only FG_CCSEL is checked; any other id gives -1. Each of the four codes must lie between
// CC_EXSYNC and CC_NOT_STROBEPULSE, inclusive.
int PSCCSignal::checkParameter(int paramId, const void* value, unsigned int) {
  if (paramId != FG_CCSEL) return -1;
  int32_t codes[kLines];
  std::memcpy(codes, value, sizeof codes);
  for (int32_t code : codes)
    if (code < CC_EXSYNC || code > CC_NOT_STROBEPULSE) return ERR_OUT_OF_RANGE;
  return 0;
}

int PSCCSignal::describeLimitsOf(const ParamSpec& s, unsigned int port, bool apply) {
  if (!isLineId(s.id)) return describeStaticLimits(s, port, apply);
  // The name list depends on whether this port has an area camera; the default comes from the
  // spec, and it is applied only when both the caller and the spec ask.
  const EnumEntry* names = master->getAreaCamera(port) ? kAreaSignals : kLineSignals;
  return registry->setEnumEntries(s.id, port, names, static_cast<int>(std::size(kLineSignals)),
                                  static_cast<int>(s.def), apply && s.apply);
}

// The line or area page is chosen from port 0 alone, for every parameter except the digital I/O
// pair.
const char* PSCCSignal::documentationPath(int paramId) {
  if (paramId == FG_DIGIO_INPUT || paramId == FG_DIGIO_OUTPUT)
    return "feature_blocks/PSDigitalIO/PSDigitalIO.html";
  return master->getAreaCamera(0) ? "feature_blocks/PSCCSignals/PSCCSignalsArea.html"
                                  : "feature_blocks/PSCCSignals/PSCCSignalsLine.html";
}
