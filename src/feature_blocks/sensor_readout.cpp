/*
 * Turns the readout mode chosen for a multi-tap line sensor into five per-port register values,
 * and offers only the modes that fit the sensor's tap count. The parameter side stores the host's
 * choice in readoutMode through cacheOf. The register side then looks that value up in kModes and
 * takes taps, direction, pixel order, mirror and swap from that one row, writing all five
 * registers. The tap count and direction parameters are only reported back and never set. Port 1
 * shares port 0's register handles unless the design is a dual applet.
 */
#include "feature_blocks/sensor_readout.h"

#include <iterator>
#include <span>
#include <utility>

#include "acquisition/std_master.h"
#include "board/tessaro_board.h"
#include "velmora_params.h"

namespace {

constexpr uint32_t kIdentity4 = 228;        // lanes 0, 1, 2, 3
constexpr uint32_t kIdentity8 = 16434824;   // lanes 0 … 7

// One row per mode: its enum value, the two names the enumeration shows, and the register values
// the mode implies; for the two identity modes on eight-tap sensors, writeParameter replaces
// pixelOrder.
struct ReadoutMode {
  int32_t value;
  const char* symbol;
  const char* display;
  uint32_t taps;
  uint32_t direction;
  uint32_t pixelOrder;
  uint32_t mirror;  // the swap register takes the same value
};

// Every value named in the three offered lists below has a row here, so findMode finds them all; a
// cached value that matches no row makes the write return ERR_NOT_HANDLED.
const ReadoutMode kModes[] = {
    {SMODE_UNCHANGED, "SMODE_UNCHANGED", "SMODE_UNCHANGED|->                    |", 0, 0, kIdentity4, 0},
    {SMODE_REVERSE, "SMODE_REVERSE", "SMODE_REVERSE      |                    <-|", 0, 1, kIdentity4, 1},
    {SMODE_TAB2_0, "SMODE_TAB2_0", "SMODE_TAB2_0          |1>        2>       |", 1, 0, 228, 0},
    {SMODE_TAB2_1, "SMODE_TAB2_1", "SMODE_TAB2_1          |        <2       <1|", 1, 3, 177, 3},
    {SMODE_TAB2_2, "SMODE_TAB2_2", "SMODE_TAB2_2          |1>               <2|", 1, 2, 228, 2},
    {SMODE_TAB4_0, "SMODE_TAB4_0", "SMODE_TAB4_0          |1>   2>  3>  4>|", 3, 0, 228, 0},
    {SMODE_TAB4_1, "SMODE_TAB4_1", "SMODE_TAB4_1          |<4  <3  <2   <1|", 3, 15, 27, 15},
    {SMODE_TAB4_2, "SMODE_TAB4_2", "SMODE_TAB4_2          |12>           <34|", 1, 2, 156, 2},
    {SMODE_TAB4_3, "SMODE_TAB4_3", "SMODE_TAB4_3          |<1  <2  <3   <4|", 3, 15, 228, 15},
    {SMODE_TAB4_4, "SMODE_TAB4_4", "SMODE_TAB4_4          |1>  2>  <3   <4|", 3, 12, 228, 12},
    {SMODE_TAB4_5, "SMODE_TAB4_5", "SMODE_TAB4_5          |12>           <43|", 1, 2, 216, 2},
    {SMODE_TAB4_6, "SMODE_TAB4_6", "SMODE_TAB4_6          |12>     34>    |", 1, 0, 216, 0},
    {SMODE_TAB8_0, "SMODE_TAB8_0", "SMODE_TAB8_0          |1234>            <8765|", 1, 2, 15673952, 2},
    {SMODE_TAB8_1, "SMODE_TAB8_1", "SMODE_TAB8_1          |1234>            <5678|", 1, 2, 15673952, 0},
    {SMODE_TAB8_2, "SMODE_TAB8_2", "SMODE_TAB8_2          |1234>     5678>       |", 1, 0, 15673952, 0},
    {SMODE_TAB8_3, "SMODE_TAB8_3", "SMODE_TAB8_3          |12>   34>   56>   78> |", 3, 0, 16096528, 0},
    {SMODE_TAB8_4, "SMODE_TAB8_4", "SMODE_TAB8_4          | <87   <65   <43   <21|", 3, 15, 16096528, 15},
    {SMODE_TAB8_5, "SMODE_TAB8_5", "SMODE_TAB8_5          |12>   34>    <56   <78|", 3, 12, 13737808, 12},
};

// Linear search by enum value; nullptr when no row has that value.
const ReadoutMode* findMode(uint32_t value) {
  for (const ReadoutMode& m : kModes)
    if (static_cast<uint32_t>(m.value) == value) return &m;
  return nullptr;
}

// The modes offered for each sensor tap setting, in list order.
constexpr int32_t kTwoTapModes[] = {SMODE_UNCHANGED, SMODE_REVERSE, SMODE_TAB2_0, SMODE_TAB2_1,
                                    SMODE_TAB2_2};
constexpr int32_t kFourTapModes[] = {SMODE_UNCHANGED, SMODE_REVERSE, SMODE_TAB4_0,
                                     SMODE_TAB4_1,    SMODE_TAB4_2,  SMODE_TAB4_3,
                                     SMODE_TAB4_4,    SMODE_TAB4_5,  SMODE_TAB4_6};
constexpr int32_t kEightTapModes[] = {SMODE_UNCHANGED, SMODE_REVERSE, SMODE_TAB8_0, SMODE_TAB8_1,
                                      SMODE_TAB8_2,    SMODE_TAB8_3,  SMODE_TAB8_4, SMODE_TAB8_5};

// Only the readout mode has save set; taps and direction carry static limits 0 to 8, step 1,
// default 0, which describeLimits installs without applying them.
const ParamSpec kReadoutParams[] = {
    {.id = FG_SENSORREADOUT, .fgName = "FG_SENSORREADOUT", .displayName = "Readout mode",
     .type = PARAM_ENUM,
     .description = "Select the sensor readout strategy matching your camera, to perform the "
                    "correct on-bard pixel reshuffeling.",
     .access = 7, .attrA = 1, .attrB = 1, .save = 1},
    {.id = FG_SENSORREADOUT_TAPS, .fgName = "FG_SENSORREADOUT_TAPS", .displayName = "Readout Taps",
     .type = PARAM_INT32, .description = "Sensor readout Taps.", .access = 1, .attrA = 1,
     .attrB = 0, .save = 0, .min = 0, .max = 8, .step = 1, .def = 0},
    {.id = FG_SENSORREADOUT_DIREC, .fgName = "FG_SENSORREADOUT_DIREC",
     .displayName = "Readout Direction", .type = PARAM_INT32,
     .description = "Sensor readout Direction.", .access = 1, .attrA = 1, .attrB = 0, .save = 0,
     .min = 0, .max = 8, .step = 1, .def = 0},
};

const CategorySpec kReadoutCategories[] = {
    {"Sensor Readout Correction", -1,
     {FG_SENSORREADOUT, FG_SENSORREADOUT_DIREC, FG_SENSORREADOUT_TAPS}},
};

}  // namespace

// ---- register side ----

RSSensorReadout12::RSSensorReadout12(Fg_StdMaster* m, uint32_t setting)
    : RSMaster(m), tapSetting(setting) {}

// All five values are derived and cached before any register is touched, so the cache shows the
// new mode even when a write fails; the writes then go in table order and stop at the first
// nonzero result, which leaves earlier registers new and later ones old.
int RSSensorReadout12::writeParameter(unsigned int port, int paramId) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  if (paramId != FG_SENSORREADOUT) return ERR_INVALID_PARAMETER;
  const ReadoutMode* mode = findMode(readoutMode[port]);
  if (!mode) return ERR_NOT_HANDLED;
  // Example: SMODE_REVERSE on an eight-tap sensor gives taps 0, direction 1, pixel order
  // kIdentity8, mirror and swap 1; on a four-tap sensor the pixel order stays the row's
  // kIdentity4.
  const bool identity = mode->value == SMODE_UNCHANGED || mode->value == SMODE_REVERSE;
  taps[port] = mode->taps;
  direction[port] = mode->direction;
  pixelOrder[port] = identity && tapSetting == 8 ? kIdentity8 : mode->pixelOrder;
  mirror[port] = mode->mirror;
  swap[port] = mode->mirror;
  const std::pair<uint32_t, uint32_t> writes[] = {
      {readOutTapsReg[port], taps[port]},         {readOutDirectionReg[port], direction[port]},
      {pixelOrderReg[port], pixelOrder[port]},    {readOutMirrorReg[port], mirror[port]},
      {readOutSwapReg[port], swap[port]}};
  for (const auto& [handle, value] : writes) {
    const int result = board->registerWrite(handle, value);
    if (result != 0) return result;
  }
  return 0;
}

// All five registers follow from the single readout mode, so writing that one parameter rewrites
// everything this section owns.
int RSSensorReadout12::writeAllParameters(unsigned int port) {
  return writeParameter(port, FG_SENSORREADOUT);
}

// ---- parameter side ----

PSSensorReadout12::PSSensorReadout12(Fg_StdMaster* m, uint32_t setting)
    : TableSection(kReadoutParams, kReadoutCategories, nullptr, m, setting) {
  // Port A's handles are looked up by name; without a dual applet port B reuses them, so a write
  // for port 1 lands in the same registers as a write for port 0.
  lookupRegister(readOutTapsReg[0], "AAReadOutTaps");
  lookupRegister(readOutDirectionReg[0], "AAReadOutDirection");
  lookupRegister(pixelOrderReg[0], "AAPixelOrder");
  lookupRegister(readOutMirrorReg[0], "AAReadOutMirror");
  lookupRegister(readOutSwapReg[0], "AAReadOutSwap");
  if (isDualApplet()) {
    lookupRegister(readOutTapsReg[1], "ABReadOutTaps");
    lookupRegister(readOutDirectionReg[1], "ABReadOutDirection");
    lookupRegister(pixelOrderReg[1], "ABPixelOrder");
    lookupRegister(readOutMirrorReg[1], "ABReadOutMirror");
    lookupRegister(readOutSwapReg[1], "ABReadOutSwap");
  } else {
    readOutTapsReg[1] = readOutTapsReg[0];
    readOutDirectionReg[1] = readOutDirectionReg[0];
    pixelOrderReg[1] = pixelOrderReg[0];
    readOutMirrorReg[1] = readOutMirrorReg[0];
    readOutSwapReg[1] = readOutSwapReg[0];
  }
}

// Returns the cell holding an id's value for a port; writeParameter reads the mode from the same
// readoutMode array, and any other id gets nullptr.
void* PSSensorReadout12::cacheOf(int paramId, unsigned int port) {
  switch (paramId) {
    case FG_SENSORREADOUT: return &readoutMode[port];
    case FG_SENSORREADOUT_TAPS: return &taps[port];
    case FG_SENSORREADOUT_DIREC: return &direction[port];
    default: return nullptr;
  }
}

// The tap count and direction only report what the last readout write derived.
int PSSensorReadout12::setParameter(int paramId, const void* value, unsigned int port) {
  if (paramId != FG_SENSORREADOUT) return ERR_INVALID_PARAMETER;
  return TableSection::setParameter(paramId, value, port);
}

int PSSensorReadout12::describeLimits(unsigned int port, bool apply) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  // Settings other than 4 or 8 sensor taps get the two-tap list, the one this design reads.
  std::span<const int32_t> offered = kTwoTapModes;
  if (tapSetting == 4) offered = kFourTapModes;
  else if (tapSetting == 8) offered = kEightTapModes;
  // Sized for the longest list, the nine four-tap modes; the eight-tap list has eight and the
  // two-tap list five.
  EnumEntry entries[std::size(kFourTapModes)] = {};
  int count = 0;
  for (int32_t value : offered) {
    const ReadoutMode* mode = findMode(static_cast<uint32_t>(value));
    // Each listed value has a kModes row, so mode is found here; the entries point at the table's
    // static strings.
    entries[count++] = {mode->display, mode->value, mode->symbol};
  }
  // SMODE_UNCHANGED is the default and the first entry of every list; with apply set, it also
  // becomes the stored mode.
  registry->setEnumEntries(FG_SENSORREADOUT, port, entries, count, SMODE_UNCHANGED, apply);
  // Taps and direction get their static table limits without applying defaults, so their values
  // stay those the last readout write derived.
  for (const ParamSpec& s : kReadoutParams)
    if (s.type == PARAM_INT32) describeStaticLimits(s, port, false);
  return 0;
}

// Linked ports select the Medium page and unlinked ports the Base page; the parameter id plays no
// part.
const char* PSSensorReadout12::documentationPath(int) {
  return master->getLinkedPorts() ? "feature_blocks/PSSensorReadout/PSSensorReadoutMedium.html"
                                  : "feature_blocks/PSSensorReadout/PSSensorReadoutBase.html";
}
