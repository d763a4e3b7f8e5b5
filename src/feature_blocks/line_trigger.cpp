/*
 * Line-camera trigger block for two ports, covering the ExSync line trigger, image gate, flash,
 * software trigger and shaft encoder. RSLineTriggerShaft keeps a cached value per port and
 * parameter and writes it to board registers. It converts microsecond times into clock ticks
 * through nsPerTick, and it disables ExSync or the gate while their mode changes.
 * PSLineTriggerShaft publishes the parameter table for line camera ports only. It takes integer
 * maxima from the register bit widths found by lookupRegisters and time maxima from those widths
 * and the clock. After most sets it re-derives limits and access, because these follow the modes,
 * the exposure and the period.
 */
#include "feature_blocks/line_trigger.h"

#include <climits>
#include <cstring>

#include "acquisition/std_master.h"
#include "board/tessaro_board.h"
#include "velmora_params.h"

namespace {

// Double to integer without undefined behaviour for values a configuration file may carry
// (NaN, huge or negative times): NaN gives 0, the rest saturates.
int64_t truncTicks(double t) {
  // t != t is true only for NaN.
  if (t != t) return 0;
  // The bounds sit just inside the int64_t range, so the cast below never overflows.
  if (t >= 9.2e18) return INT64_MAX;
  if (t <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(t);
}

// max(x, lo) that also takes NaN to lo.
double atLeast(double x, double lo) { return x >= lo ? x : lo; }

// 2^bits - 1 in 32-bit arithmetic, so 32 bits or more wrap to all ones.
uint32_t registerMax(int bits) {
  if (bits <= 0) return 0;
  // 8 bits gives 255. The shift happens only below 32 bits, where it is defined.
  return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
}

int32_t intMax(int bits) {
  const uint32_t m = registerMax(bits);
  // A 32-bit register's maximum does not fit int32_t and is held at INT32_MAX.
  return m > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(m);
}

// The modes in which the period register is written: the two grabber modes of the list plus 3,
// which the list does not offer but writeLineTriggerMode accepts.
bool grabberControlled(int mode) { return mode == 1 || mode == 3 || mode == 6; }
// Modes 2 and 5, in which the high register holds exposure plus dead time instead of a period.
bool externallyTriggered(int mode) { return mode == 2 || mode == 5; }

}  // namespace

RSLineTriggerShaft::RSLineTriggerShaft(Fg_StdMaster* m) : RSMaster(m) {
  // A qualified call, so this class's defaults are set and not an override's.
  RSLineTriggerShaft::resetDefaults();
  // The clock is in ticks per microsecond, so 1000 / clock is nanoseconds per tick: 125 gives 8
  // ns. With no board, or a clock of 0, nsPerTick keeps its initial value.
  const double clock = board ? board->getPlxClk() : 0.0;
  if (clock > 0.0) nsPerTick = 1000.0 / clock;
}

void RSLineTriggerShaft::resetDefaults() {
  for (unsigned p = 0; p < 2; ++p) {
    // Per-port defaults: grabber-controlled line trigger, 20 us period, 19 us exposure, ExSync
    // off, flash on, and a downscale of 1.
    lineTriggerMode[p] = 1;
    period[p] = 20.0;
    exposure[p] = 19.0;
    exsyncOn[p] = 0;
    exsyncInvert[p] = 0;
    lineTriggerInSrc[p] = 0;
    downscale[p] = 1;
    downscaleInit[p] = 1;
    lineTriggerInPolarity[p] = 0;
    imgTriggerMode[p] = 0;
    gateDelay[p] = 0;
    strobeDelay[p] = 1;
    flashInvert[p] = 0;
    imgTriggerInSrc[p] = 0;
    imgTriggerInPolarity[p] = 0;
    lineTriggerDelay[p] = 0.0;
    masterSync[p] = 0;
    softwareTriggerState[p] = 0;
    flashOn[p] = 1;
    deadTimeOffset[p] = 0.0;
    encoderSrc[p] = 0;
    encoderOn[p] = 0;
    encoderLeading[p] = 0;
    imgTriggerOn[p] = 0;
  }
}

void RSLineTriggerShaft::lookupRegisters() {
  lookupPortRegisters(swBusyReg, "TrgSwBusy");
  lookupPortRegisters(exsyncHighActiveReg, "Trg_ExSyncHighActive");
  lookupPortRegisters(exsyncModeReg, "TrgLine_ExSyncMode");
  lookupPortRegisters(exsyncOnReg, "TrgLine_ExSyncOn");
  lookupPortRegisters(gateModeReg, "GateMode");
  // Registers that hold a count or a time report their bit width, which describeLimitsOf turns
  // into maxima.
  lookupPortRegisters(flashDelayReg, "TrgLine_FlashDelay", &flashDelayBits);
  lookupPortRegisters(flashHighActiveReg, "Trg_FlashHighActive");
  lookupPortRegisters(imgTrgDelayReg, "TrgLine_ImgTrgDelay", &imgTrgDelayBits);
  lookupPortRegisters(imgInLowActiveReg, "Trg_ImgInLowActive");
  lookupPortRegisters(imgInSelectReg, "Trg_ImgInSelect");
  lookupPortRegisters(imgTrgEnableReg, "TrgLine_ImgTrgEnable");
  lookupPortRegisters(traceInLowActiveReg, "Trg_TraceInLowActive");
  lookupPortRegisters(traceAInSelectReg, "Trg_TraceAInSelect");
  lookupPortRegisters(traceBInSelectReg, "Trg_TraceBInSelect");
  lookupPortRegisters(imgSwEnableReg, "Trg_ImgSwEnable");
  lookupPortRegisters(imgSwSetReg, "Trg_ImgSwSet");
  lookupPortRegisters(exsyncHighReg, "TrgLine_ExSyncHigh", &exsyncHighBits);
  lookupPortRegisters(exsyncLowReg, "TrgLine_ExSyncLow", &exsyncLowBits);
  lookupPortRegisters(flashEnableReg, "TrgLine_FlashEnable");
  lookupPortRegisters(encoderEnableReg, "Trg_EncoderEnable");
  lookupPortRegisters(encoderDirReg, "Trg_EncoderDir");
  lookupPortRegisters(downscaleReg, "TrgLine_LineTrgDownscale", &downscaleBits);
  lookupPortRegisters(downscaleInitReg, "TrgLine_LineTrgDownscaleInit", &downscaleInitBits);
  lookupPortRegisters(exsyncDelayReg, "TrgLine_ExSyncDelay", &exsyncDelayBits);
  // Only port B has a master-sync input (towards port A).
  masterSyncReg[0] = 0;
  // Without a dual applet, both master-sync handles stay 0.
  if (isDualApplet()) lookupRegister(masterSyncReg[1], "ABTrgLine_MasterSyncA");
}

int64_t RSLineTriggerShaft::ticks(double us) const {
  // Rounded to nearest: 19 us at 8 ns per tick is 2375.5, which truncates to 2375.
  return truncTicks(us * 1000.0 / nsPerTick + 0.5);
}

int RSLineTriggerShaft::writeOne(uint32_t handle, int64_t value) {
  // The value is cut to 32 bits, and every failure becomes -1, so sums of these results count
  // failed writes as negative numbers.
  return board->registerWrite(handle, static_cast<uint32_t>(value)) < 0 ? -1 : 0;
}

int RSLineTriggerShaft::writeExsyncTimes(unsigned int port, int paramId) {
  const int mode = lineTriggerMode[port];
  // The high register holds the whole cycle: the period when the grabber paces the line,
  // exposure plus dead time when an external trigger does.
  const auto cycle = [&] { return ticks(exposure[port] + deadTimeOffset[port]); };
  switch (paramId) {
    case FG_LINEPERIODE: {
      // Outside the grabber-paced modes, the period register is left alone.
      if (!grabberControlled(mode)) return 0;
      // At least 2 ticks, so the written value is at least 1: 20 us at 8 ns gives 2500 ticks and
      // writes 2499.
      const double t = atLeast(period[port] * 1000.0 / nsPerTick + 0.5, 2.0);
      return writeOne(exsyncHighReg[port], truncTicks(t) - 1);
    }
    case FG_LINEEXPOSURE: {
      // At least 3 ticks, with NaN included through atLeast: 19 us at 8 ns writes 2374 to the low
      // register.
      const double t = atLeast(exposure[port] * 1000.0 / nsPerTick + 0.5, 3.0);
      if (grabberControlled(mode)) return writeOne(exsyncLowReg[port], truncTicks(t) - 1);
      // Any other mode writes no time.
      if (!externallyTriggered(mode)) return 0;
      const int low = writeOne(exsyncLowReg[port], truncTicks(t) - 1);
      // Both writes are tried. An exposure of 19 us and an offset of 1 us at 8 ns give 2500 for
      // the high register, written without the minus one used for the other times.
      return low + writeOne(exsyncHighReg[port], cycle());
    }
    case FG_DEADTIME_OFFSET:
      // The dead time offset only changes the cycle of the externally triggered modes.
      return externallyTriggered(mode) ? writeOne(exsyncHighReg[port], cycle()) : 0;
    default: return -1;
  }
}

int RSLineTriggerShaft::writeLineTriggerMode(unsigned int port) {
  int modeValue = 0;
  // Each mode writes its times first, ignoring their results, and then picks the hardware mode: 1
  // and 3 give 0, 2 gives 1, 6 gives 2 and 5 gives 3.
  switch (lineTriggerMode[port]) {
    case 1:
    case 3:
      writeParameter(port, FG_LINEPERIODE);
      writeParameter(port, FG_LINEEXPOSURE);
      modeValue = 0;
      break;
    case 2:
      writeParameter(port, FG_LINEEXPOSURE);
      modeValue = 1;
      break;
    case 5:
      writeParameter(port, FG_LINEEXPOSURE);
      modeValue = 3;
      break;
    case 6:
      writeParameter(port, FG_LINEPERIODE);
      writeParameter(port, FG_LINEEXPOSURE);
      modeValue = 2;
      break;
    // An unknown mode returns -1 before any register is written.
    default: return -1;
  }
  // ExSync stays off while its mode changes.
  int failed = writeOne(exsyncOnReg[port], 0);
  failed += writeOne(exsyncModeReg[port], modeValue);
  // ExSync is then switched back to its cached state. The sum is 0, or minus the number of failed
  // writes.
  failed += writeOne(exsyncOnReg[port], exsyncOn[port] != 0 ? 1 : 0);
  return failed;
}

int RSLineTriggerShaft::writeImageTriggerMode(unsigned int port) {
  int gateMode = 0;
  // Free run 0 gives gate mode 0, trigger 2 gives 1, gated multibuffer 6 gives 2 and gate 5 gives
  // 3.
  switch (imgTriggerMode[port]) {
    case 0: gateMode = 0; break;
    case 2: gateMode = 1; break;
    case 5: gateMode = 3; break;
    case 6: gateMode = 2; break;
    // An unknown mode writes nothing and reports success.
    default: return 0;
  }
  // The gate stays disabled while its mode changes.
  int failed = writeOne(imgTrgEnableReg[port], 0);
  failed += writeOne(gateModeReg[port], gateMode);
  failed += writeOne(imgTrgEnableReg[port], imgTriggerOn[port]);
  return failed;
}

int RSLineTriggerShaft::writeImageTriggerSource(unsigned int port) {
  // The software source leaves the input selection as it was.
  if (imgTriggerInSrc[port] == -1) return writeOne(imgSwEnableReg[port], 1);
  // A hardware input turns the software source off before the input is selected.
  const int failed = writeOne(imgSwEnableReg[port], 0);
  return failed + writeOne(imgInSelectReg[port], imgTriggerInSrc[port]);
}

int RSLineTriggerShaft::writeParameter(unsigned int port, int paramId) {
  // An invalid port gives -1 here, not ERR_INVALID_PORT.
  if (!isValidPort(port)) return -1;
  switch (paramId) {
    case FG_LINEPERIODE:
    case FG_LINEEXPOSURE:
    case FG_DEADTIME_OFFSET: return writeExsyncTimes(port, paramId);
    case FG_LINETRIGGERDELAY: {
      // The delay uses the clock directly as ticks per microsecond: 10 us at 125 gives 1250 ticks.
      const double clock = board->getPlxClk();
      return writeOne(exsyncDelayReg[port], truncTicks(lineTriggerDelay[port] * clock + 0.5));
    }
    case FG_LINETRIGGERMODE: return writeLineTriggerMode(port);
    case FG_EXSYNCON: return writeOne(exsyncOnReg[port], exsyncOn[port]);
    case FG_EXSYNCINVERT:
    // Invert and polarity are two names for the same cached value and the same register.
    case FG_EXSYNCPOLARITY: return writeOne(exsyncHighActiveReg[port], exsyncInvert[port]);
    case FG_LINETRIGGERINSRC: return writeOne(traceAInSelectReg[port], lineTriggerInSrc[port]);
    case FG_LINETRIGGERINPOLARITY:
      return writeOne(traceInLowActiveReg[port], lineTriggerInPolarity[port]);
    case FG_LINE_DOWNSCALE: return writeOne(downscaleReg[port], downscale[port]);
    case FG_LINE_DOWNSCALEINIT: return writeOne(downscaleInitReg[port], downscaleInit[port]);
    case FG_SHAFTENCODERINSRC: return writeOne(traceBInSelectReg[port], encoderSrc[port]);
    case FG_SHAFTENCODERON: return writeOne(encoderEnableReg[port], encoderOn[port]);
    case FG_SHAFTENCODERLEADING: return writeOne(encoderDirReg[port], encoderLeading[port]);
    // The master-sync id. Only port 1 can have a handle, and only in a dual applet.
    case 9000: return writeOne(masterSyncReg[port], masterSync[port]);
    case FG_IMGTRIGGERMODE: return writeImageTriggerMode(port);
    case FG_IMGTRIGGERON: return writeOne(imgTrgEnableReg[port], imgTriggerOn[port]);
    case FG_IMGTRIGGERINSRC: return writeImageTriggerSource(port);
    case FG_IMGTRIGGERINPOLARITY:
      return writeOne(imgInLowActiveReg[port], imgTriggerInPolarity[port]);
    case FG_IMGTRIGGERGATEDELAY: return writeOne(imgTrgDelayReg[port], gateDelay[port]);
    case FG_FLASHON: return writeOne(flashEnableReg[port], flashOn[port]);
    case FG_STROBEPULSEDELAY: return writeOne(flashDelayReg[port], strobeDelay[port]);
    case FG_STROBEPULSEINVERT:
    case FG_FLASH_POLARITY: return writeOne(flashHighActiveReg[port], flashInvert[port]);
    // Both act at the time of the set.
    case FG_SENDSOFTWARETRIGGER:
    case FG_SETSOFTWARETRIGGER: return 0;
    default: return -1;
  }
}

int RSLineTriggerShaft::writeAllParameters(unsigned int port) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  // Nothing is written for an area camera port.
  if (master->getAreaCamera(port)) return ERR_TYPE_NOT_AVAILABLE;
  // The mode goes first and writes period and exposure itself; both are written again later, after
  // the dead time offset. FG_IMGTRIGGERON comes before FG_IMGTRIGGERMODE, which disables the gate
  // and re-enables it with the same cached value.
  static constexpr int kOrder[] = {
      FG_LINETRIGGERMODE,  FG_LINETRIGGERINSRC,     FG_STROBEPULSEDELAY,    FG_STROBEPULSEINVERT,
      FG_EXSYNCINVERT,     FG_EXSYNCON,             FG_IMGTRIGGERON,        FG_DEADTIME_OFFSET,
      FG_LINEEXPOSURE,     FG_LINEPERIODE,          FG_LINETRIGGERINPOLARITY, FG_IMGTRIGGERMODE,
      FG_IMGTRIGGERINSRC,  FG_IMGTRIGGERINPOLARITY, FG_IMGTRIGGERGATEDELAY, FG_LINE_DOWNSCALE,
      FG_LINE_DOWNSCALEINIT, FG_LINETRIGGERDELAY,   9000,                   FG_SHAFTENCODERLEADING,
      FG_SHAFTENCODERON,   FG_SHAFTENCODERINSRC};
  for (int id : kOrder) {
    const int result = writeParameter(port, id);
    // The first non-zero result stops the sequence, and later registers are left unwritten.
    if (result != 0) return result;
  }
  return 0;
}

int RSLineTriggerShaft::sendSoftwareTrigger(unsigned int port) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  // A design without the busy flag reads as not busy (the read of handle 0 fails).
  if (board->registerRead(swBusyReg[port]) == 1) return ERR_BUSY;
  // A pulse: set to 1, then back to 0. The sum is 0, or minus the number of failed writes.
  const int failed = writeOne(imgSwSetReg[port], 1);
  return failed + writeOne(imgSwSetReg[port], 0);
}

namespace {

// The values are the mode numbers tested by writeLineTriggerMode and accessOf; mode 3 is accepted
// there but not offered here.
const EnumEntry kLineTriggerModes[] = {{"GrabberControlled", 1, "GRABBER_CONTROLLED"},
                                       {"ExternTrigger", 2, "ASYNC_TRIGGER"},
                                       {"Gated, GrabberControlled", 6, "GRABBER_CONTROLLED_GATED"},
                                       {"Gated, Triggered", 5, "ASYNC_GATED"}};
// The values are the image modes that writeImageTriggerMode maps to gate modes.
const EnumEntry kImgTriggerModes[] = {{"FreeRun", 0, "FREE_RUN"},
                                      {"Trigger", 2, "ASYNC_TRIGGER"},
                                      {"Gate MultiBuffer", 6, "ASYNC_GATED_MULTIFRAME"},
                                      {"Gate", 5, "ASYNC_GATED"}};
#define VELMORA_INPUT(n) {"Input " #n, n, "Input_" #n}
// Eight hardware inputs plus Software as -1, which writeImageTriggerSource handles without
// touching the input selection.
const EnumEntry kImgInputs[] = {VELMORA_INPUT(0), VELMORA_INPUT(1), VELMORA_INPUT(2),
                                VELMORA_INPUT(3), VELMORA_INPUT(4), VELMORA_INPUT(5),
                                VELMORA_INPUT(6), VELMORA_INPUT(7), {"Software", -1, "Software"}};
#undef VELMORA_INPUT
// Only the first eight entries, so the line trigger source and both shaft encoder sources cannot
// choose Software.
const std::span<const EnumEntry> kInputs(kImgInputs, 8);
// Inputs count low active as 1 (low-active register bits), outputs high active.
const EnumEntry kInPolarity[] = {{"High Active", 0, "High_Active"}, {"Low Active", 1, "Low_Active"}};
const EnumEntry kOutPolarity[] = {{"Low Active", 0, "Low_Active"}, {"High Active", 1, "High_Active"}};
// Literal 1 and 0, written unchanged to the enable registers.
const EnumEntry kOnOff[] = {{"On", 1, "FG_ON"}, {"Off", 0, "FG_OFF"}};
const EnumEntry kSwState[] = {{"Low", 0, "Low"}, {"High", 1, "High"}};
const EnumEntry kSend[] = {{"Send", 1, "Send"}};
const EnumEntry kLeading[] = {{"Source A", 0, "SOURCE_A"}, {"Source B", 1, "SOURCE_B"}};

// By default access is 7, attrB is 1 and save is 1. The two invert entries pass 0 for both attrB
// and save.
constexpr ParamSpec choice(int id, const char* fg, const char* display, const char* text,
                           std::span<const EnumEntry> entries, int def, bool apply = true,
                           int access = 7, int attrB = 1, int save = 1) {
  return {.id = id, .fgName = fg, .displayName = display, .type = PARAM_ENUM, .description = text,
          .access = access, .attrB = attrB, .save = save, .def = static_cast<double>(def),
          .apply = apply, .entries = entries};
}

// Maxima of these follow the register widths and are set when described.
constexpr ParamSpec lines(int id, const char* fg, const char* display, const char* text,
                          int min, int def) {
  // No maximum here; describeLimitsOf supplies it from the register's bit width.
  return {.id = id, .fgName = fg, .displayName = display, .type = PARAM_INT32, .description = text,
          .min = static_cast<double>(min), .step = 1, .def = static_cast<double>(def),
          .apply = true};
}

constexpr ParamSpec duration(int id, const char* fg, const char* display, const char* text,
                         double def, bool apply = true, int access = 7, int save = 1) {
  // Times in microseconds; their limits and step come from describeLimitsOf.
  return {.id = id, .fgName = fg, .displayName = display, .type = PARAM_DOUBLE, .unit = "[us]",
          .description = text, .access = access, .save = save, .def = def, .apply = apply};
}

// Each invert and polarity pair shares one cached value, so only the polarity entries are saved
// and apply defaults. FG_DEADTIME has default -1, access 1 and no save, since it is computed on
// each read.
const ParamSpec kLineTriggerParams[] = {
    choice(FG_LINETRIGGERMODE, "FG_LINETRIGGERMODE", "Mode",
           "Trigger mode for the ExSync generation.", kLineTriggerModes, 1),
    choice(FG_IMGTRIGGERMODE, "FG_IMGTRIGGERMODE", "Mode",
           "Trigger mode for the image generation.", kImgTriggerModes, 0),
    choice(FG_LINETRIGGERINSRC, "FG_LINETRIGGERINSRC", "Source A",
           "Trigger input signal on the trigger board for the ExSync generation. This signal is "
           "also interpreted as Source A when using a ShaftEncoder.",
           kInputs, 1),
    choice(FG_LINETRIGGERINPOLARITY, "FG_LINETRIGGERINPOLARITY", "Input Polarity",
           "Polarity of the line trigger input polarity.", kInPolarity, 0),
    choice(FG_EXSYNCON, "FG_EXSYNCON", "Exsync Enable", "Switch the ExSync signal on or off.",
           kOnOff, 1),
    choice(FG_IMGTRIGGERON, "FG_IMGTRIGGERON", "Image Trigger Enable",
           "Switch the image gate on or off.", kOnOff, 1),
    lines(FG_LINE_DOWNSCALE, "FG_LINE_DOWNSCALE", "Downscale",
          "Downscale factor of the trigger input signal.", 1, 1),
    lines(FG_LINE_DOWNSCALEINIT, "FG_LINE_DOWNSCALEINIT", "Phase",
          "Phase of the downscaling with respect to the image gate.", 1, 1),
    duration(FG_LINETRIGGERDELAY, "FG_LINETRIGGERDELAY", "Delay->Exsync",
         "Delay of the ExSync signal with respect to the trigger input signal.", 0.0),
    choice(FG_EXSYNCINVERT, "FG_EXSYNCINVERT", "Invert", "Exsync signal inversion.", kOnOff, 0,
           false, 7, 0, 0),
    choice(FG_EXSYNCPOLARITY, "FG_EXSYNCPOLARITY", "Polarity", "Polatity of the ExSync out signal.",
           kOutPolarity, 0),
    duration(FG_LINEEXPOSURE, "FG_LINEEXPOSURE", "Exposure Time", "Length of the ExSync exposure.",
         19.0),
    duration(FG_LINEPERIODE, "FG_LINEPERIODE", "Period", "Length of the ExSync period.", 200.0),
    choice(FG_IMGTRIGGERINSRC, "FG_IMGTRIGGERINSRC", "Source",
           "Trigger input signal on the trigger board for the image generation.", kImgInputs, 0),
    choice(FG_STROBEPULSEINVERT, "FG_STROBEPULSEINVERT", "Flash Invert", "Flash signal inversion.",
           kOnOff, 1, false, 7, 0, 0),
    choice(FG_FLASH_POLARITY, "FG_FLASH_POLARITY", "Flash Polarity", "Flash signal polarity.",
           kOutPolarity, 1),
    choice(FG_IMGTRIGGERINPOLARITY, "FG_IMGTRIGGERINPOLARITY", "Polarity",
           "Polarity of the image trigger input polarity.", kInPolarity, 0),
    choice(FG_SETSOFTWARETRIGGER, "FG_SETSOFTWARETRIGGER", "Software Trigger State",
           "Switch Software trigger signal on or off.", kSwState, 0),
    choice(FG_FLASHON, "FG_FLASHON", "Flash Enable", "Switch the flash signal on or off.", kOnOff,
           1),
    lines(FG_STROBEPULSEDELAY, "FG_STROBEPULSEDELAY", "Flash Delay->Image Trigger",
          "Delay of the flash signal in lines with respect to the image trigger input signal.", 0,
          0),
    lines(FG_IMGTRIGGERGATEDELAY, "FG_IMGTRIGGERGATEDELAY", "Gate Delay",
          "Delay of the image gate in lines with respect to ExSync.", 0, 0),
    duration(FG_DEADTIME, "FG_DEADTIME", "Dead Time", "Dead time.", -1.0, false, 1, 0),
    duration(FG_DEADTIME_OFFSET, "FG_DEADTIME_OFFSET", "Dead Time Offset",
         "In all external line trigger modes, an additional deadtime ensures a gap between the "
         "exposure time and a re-trigger.",
         0.0, false),
    choice(FG_SENDSOFTWARETRIGGER, "FG_SENDSOFTWARETRIGGER", "Software Trigger Pulse",
           "Generate a software trigger pulse.", kSend, 0, false, 6, 1, 0),
    choice(FG_SHAFTENCODERINSRC, "FG_SHAFTENCODERINSRC", "Source B",
           "Selects the input signal on the trigger board for Source B of the ShaftEncoder.",
           kInputs, 0),
    choice(FG_SHAFTENCODERON, "FG_SHAFTENCODERON", "Enable", "Switch ShaftEncoder filter on or off.",
           kOnOff, 0),
    choice(FG_SHAFTENCODERLEADING, "FG_SHAFTENCODERLEADING", "Leading Signal",
           "Determines the leading signal (=direction) for the ShaftEncoder.", kLeading, 0),
};

// Lists and limits are set, and their defaults applied, in this order.
constexpr int kLimitOrder[] = {
    FG_LINETRIGGERMODE,   FG_IMGTRIGGERMODE,      FG_LINETRIGGERINSRC,     FG_IMGTRIGGERINSRC,
    FG_STROBEPULSEINVERT, FG_FLASH_POLARITY,      FG_EXSYNCINVERT,         FG_EXSYNCPOLARITY,
    FG_LINETRIGGERINPOLARITY, FG_IMGTRIGGERINPOLARITY, FG_EXSYNCON,        FG_IMGTRIGGERON,
    FG_SETSOFTWARETRIGGER, FG_SENDSOFTWARETRIGGER, FG_FLASHON,              FG_STROBEPULSEDELAY,
    FG_IMGTRIGGERGATEDELAY, FG_LINE_DOWNSCALE,    FG_LINE_DOWNSCALEINIT,   FG_LINETRIGGERDELAY,
    FG_LINEEXPOSURE,      FG_LINEPERIODE,         FG_DEADTIME,             FG_DEADTIME_OFFSET,
    FG_SHAFTENCODERINSRC, FG_SHAFTENCODERON,      FG_SHAFTENCODERLEADING};

// Every category is shown only for line camera ports, through categoryWanted.
const CategorySpec kLineTriggerCategories[] = {
    {"Line Trigger / Exsync", -1, {FG_LINETRIGGERMODE, FG_EXSYNCON}},
    {"Line Trigger Input", 0, {FG_LINETRIGGERINSRC, FG_LINETRIGGERINPOLARITY}},
    {"Downscale", 1, {FG_LINE_DOWNSCALE, FG_LINE_DOWNSCALEINIT}},
    {"Shaft Encoder A/B Filter", 1,
     {FG_SHAFTENCODERON, FG_SHAFTENCODERINSRC, FG_SHAFTENCODERLEADING}},
    {"Exsync Output", 0,
     {FG_LINEPERIODE, FG_LINEEXPOSURE, FG_EXSYNCPOLARITY, FG_EXSYNCINVERT, FG_LINETRIGGERDELAY,
      FG_DEADTIME_OFFSET, FG_DEADTIME}},
    {"Image Trigger / Flash", -1, {FG_IMGTRIGGERMODE, FG_IMGTRIGGERON, FG_FLASHON}},
    {"Image Trigger Input", 5, {FG_IMGTRIGGERINSRC, FG_IMGTRIGGERGATEDELAY, FG_IMGTRIGGERINPOLARITY}},
    {"Flash", 5, {FG_STROBEPULSEDELAY, FG_STROBEPULSEINVERT, FG_FLASH_POLARITY}},
    {"Software Trigger Control", -1, {FG_SETSOFTWARETRIGGER, FG_SENDSOFTWARETRIGGER}},
};

}  // namespace

PSLineTriggerShaft::PSLineTriggerShaft(Fg_StdMaster* m)
    : TableSection({}, kLineTriggerCategories,
                   "feature_blocks/PSTrigger/PSLineTriggerShaft_Line.html", m) {
  // Registers are looked up first, so their bit widths are known before any limits are described.
  lookupRegisters();
  createParameters();
}

int PSLineTriggerShaft::createParameters() {
  // Area cameras have a trigger section of their own; so does a second call.
  if (master->getAreaCamera(0) || !table.empty()) return 0;
  // The table is filled only here; the base was built with an empty one.
  table = kLineTriggerParams;
  for (const ParamSpec& s : table)
    new VekParameter(this, s.type, s.displayName, s.fgName, s.id, s.unit, s.rewriteAllOnChange);
  return 0;
}

bool PSLineTriggerShaft::lineCamera(unsigned int port) const {
  // A valid port with a line camera. The describing functions do nothing for any other port.
  return isValidPort(port) && !master->getAreaCamera(port);
}

double PSLineTriggerShaft::exsyncMicroseconds(uint64_t n) const {
  // Ticks to microseconds: 65535 ticks at 8 ns is 524.28 us.
  return static_cast<double>(n) * nsPerTick / 1000.0;
}

// Maps each stored id to its per-port field; aliases map to the same field.
void* PSLineTriggerShaft::cacheOf(int paramId, unsigned int port) {
  switch (paramId) {
    case FG_LINETRIGGERMODE: return &lineTriggerMode[port];
    case FG_IMGTRIGGERMODE: return &imgTriggerMode[port];
    case FG_LINETRIGGERINSRC: return &lineTriggerInSrc[port];
    case FG_LINETRIGGERINPOLARITY: return &lineTriggerInPolarity[port];
    case FG_EXSYNCON: return &exsyncOn[port];
    case FG_IMGTRIGGERON: return &imgTriggerOn[port];
    case FG_LINE_DOWNSCALE: return &downscale[port];
    case FG_LINE_DOWNSCALEINIT: return &downscaleInit[port];
    case FG_LINETRIGGERDELAY: return &lineTriggerDelay[port];
    case FG_EXSYNCINVERT:
    case FG_EXSYNCPOLARITY: return &exsyncInvert[port];
    case FG_LINEEXPOSURE: return &exposure[port];
    case FG_LINEPERIODE: return &period[port];
    case FG_IMGTRIGGERINSRC: return &imgTriggerInSrc[port];
    case FG_STROBEPULSEINVERT:
    case FG_FLASH_POLARITY: return &flashInvert[port];
    case FG_IMGTRIGGERINPOLARITY: return &imgTriggerInPolarity[port];
    case FG_SETSOFTWARETRIGGER: return &softwareTriggerState[port];
    case FG_FLASHON: return &flashOn[port];
    case FG_STROBEPULSEDELAY: return &strobeDelay[port];
    case FG_IMGTRIGGERGATEDELAY: return &gateDelay[port];
    case FG_DEADTIME_OFFSET: return &deadTimeOffset[port];
    case FG_SHAFTENCODERINSRC: return &encoderSrc[port];
    case FG_SHAFTENCODERON: return &encoderOn[port];
    case FG_SHAFTENCODERLEADING: return &encoderLeading[port];
    default: return nullptr;  // FG_DEADTIME is computed, the pulse has no value
  }
}

int PSLineTriggerShaft::getParameter(int paramId, void* value, unsigned int port) {
  const ParamSpec* s = specOf(paramId);
  // The pulse has no value to read.
  if (!s || paramId == FG_SENDSOFTWARETRIGGER) return ERR_INVALID_PARAMETER;
  // Another port reads the port error as its value and is refused with it, as a set is.
  if (!isValidPort(port)) {
    if (s->type == PARAM_DOUBLE)
      *static_cast<double*>(value) = ERR_INVALID_PORT;
    else
      *static_cast<int32_t*>(value) = ERR_INVALID_PORT;
    return ERR_INVALID_PORT;
  }
  // The dead time is exposure plus offset, computed on each read.
  if (paramId == FG_DEADTIME) {
    *static_cast<double*>(value) = exposure[port] + deadTimeOffset[port];
    return 0;
  }
  return TableSection::getParameter(paramId, value, port);
}

int PSLineTriggerShaft::setParameter(int paramId, const void* value, unsigned int port) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  // The computed dead time cannot be set.
  if (!specOf(paramId) || paramId == FG_DEADTIME) return ERR_INVALID_PARAMETER;
  // The pulse is sent immediately and nothing is stored.
  if (paramId == FG_SENDSOFTWARETRIGGER) return sendSoftwareTrigger(port);
  int result = TableSection::setParameter(paramId, value, port);
  // A refused set stops here, with no register write and no re-description.
  if (result != 0) return result;
  // The software trigger state is written to the register at once.
  if (paramId == FG_SETSOFTWARETRIGGER) result = writeOne(imgSwSetReg[port], softwareTriggerState[port]);
  // Limits and access follow the modes, the exposure and the period.
  if (paramId != FG_EXSYNCON && paramId != FG_FLASHON && paramId != FG_IMGTRIGGERON) {
    // The three on/off switches change no limit or access, so they skip this.
    describeLimits(port, false);
    describeAccess(port);
  }
  return result;
}

int PSLineTriggerShaft::describeLimits(unsigned int port, bool applyDefaults) {
  if (!lineCamera(port)) return 0;
  // Ids are described in kLimitOrder, so the exposure maximum reads the period cached at that
  // moment and the dead time offset maximum reads the exposure. Individual results are ignored.
  for (int id : kLimitOrder)
    if (const ParamSpec* s = specOf(id)) describeLimitsOf(*s, port, applyDefaults);
  return 0;
}

int PSLineTriggerShaft::describeLimitsOf(const ParamSpec& s, unsigned int port, bool apply) {
  // A default is applied only when the caller asks for it and the spec allows it.
  const bool applyDefault = apply && s.apply;
  // One tick in microseconds is the step of every time value: 0.008 at 8 ns.
  const double step = nsPerTick / 1000.0;
  // The period and the dead time offset share the high register's range.
  const double periodMax = exsyncMicroseconds(registerMax(exsyncHighBits));
  auto intLimits = [&](int bits) {
    return registry->setIntLimits(s.id, port, static_cast<int>(s.min), intMax(bits), 1,
                                  static_cast<int>(s.def), applyDefault);
  };
  auto timeLimits = [&](double max, double timeStep) {
    return registry->setDoubleLimits(s.id, port, 0.0, max, timeStep, s.def, applyDefault);
  };
  switch (s.id) {
    // Integer limits run from the spec's min to the register maximum, capped at INT32_MAX.
    case FG_STROBEPULSEDELAY: return intLimits(flashDelayBits);
    case FG_IMGTRIGGERGATEDELAY: return intLimits(imgTrgDelayBits);
    case FG_LINE_DOWNSCALE: return intLimits(downscaleBits);
    case FG_LINE_DOWNSCALEINIT: return intLimits(downscaleInitBits);
    case FG_LINETRIGGERDELAY:
      // The delay maximum in microseconds is the register maximum divided by ticks per
      // microsecond.
      return timeLimits(registerMax(exsyncDelayBits) / board->getPlxClk(), step);
    case FG_LINEEXPOSURE: {
      double max = exsyncMicroseconds(registerMax(exsyncLowBits));
      const int mode = lineTriggerMode[port];
      // A grabber-paced exposure cannot outlast its period.
      if ((mode == 1 || mode == 6) && period[port] < max) max = period[port];
      return timeLimits(max, step);
    }
    case FG_LINEPERIODE: return timeLimits(periodMax, step);
    // The computed dead time gets a fixed range of 0.
    case FG_DEADTIME: return timeLimits(0.0, 0.0);
    // The offset maximum is what the high register leaves after the exposure.
    case FG_DEADTIME_OFFSET: return timeLimits(periodMax - exposure[port], step);
    default: return describeStaticLimits(s, port, apply);
  }
}

int PSLineTriggerShaft::describeAccess(unsigned int port) {
  if (!lineCamera(port)) return 0;
  return TableSection::describeAccess(port);
}

// Modes outside the lists (only from a configuration file) leave everything writable.
int PSLineTriggerShaft::accessOf(const ParamSpec& s, unsigned int port) const {
  const int line = lineTriggerMode[port];
  const int image = imgTriggerMode[port];
  switch (s.id) {
    case FG_LINETRIGGERINSRC:
    case FG_LINETRIGGERINPOLARITY:
    // In grabber modes 1 and 6, the line input and the dead time offset get access 1, otherwise 7.
    // The period gets 1 in the triggered modes 2 and 5.
    case FG_DEADTIME_OFFSET: return line == 1 || line == 6 ? 1 : 7;
    case FG_LINEPERIODE: return line == 2 || line == 5 ? 1 : 7;
    case FG_IMGTRIGGERINSRC:
    case FG_IMGTRIGGERINPOLARITY:
    // The image inputs and the gate delay get access 1 in free run.
    case FG_IMGTRIGGERGATEDELAY: return image == 0 ? 1 : 7;
    default: return s.access;
  }
}

bool PSLineTriggerShaft::categoryWanted(const CategorySpec&, unsigned int port) const {
  return lineCamera(port);
}

const char* PSLineTriggerShaft::documentationPath(int paramId) {
  // Image gate and flash ids, the software trigger pair and all remaining ids each have their own
  // page.
  switch (paramId) {
    case FG_IMGTRIGGERMODE:
    case FG_IMGTRIGGERON:
    case FG_IMGTRIGGERINSRC:
    case FG_IMGTRIGGERINPOLARITY:
    case FG_IMGTRIGGERGATEDELAY:
    case FG_FLASHON:
    case FG_STROBEPULSEDELAY:
    case FG_STROBEPULSEINVERT:
    case FG_FLASH_POLARITY: return "feature_blocks/PSTrigger/PSLineTrigger_Image.html";
    case FG_SENDSOFTWARETRIGGER:
    case FG_SETSOFTWARETRIGGER: return "feature_blocks/PSTrigger/PSSoftwareTrigger.html";
    default: return "feature_blocks/PSTrigger/PSLineTriggerShaft_Line.html";
  }
}
