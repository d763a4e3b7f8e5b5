/*
 * Line shading for two camera ports. ShadingMaster managers created by the section hold per-pixel
 * offset and gain coefficients, and downloadCoefficients turns the port's current manager into
 * 16-bit words sent to the board's coefficient memory. The helpers in the shading namespace put a
 * line into sensor readout order, pick a gain shift and convert values to words. RSLineShading12
 * caches per-port settings and writes them to registers. PSLineShading12 publishes them as table
 * parameters, re-derives limits and access after each accepted set, and records every manager it
 * makes in liveManagers so that destroy and teardown can recognise their own. The width, auto
 * width and readout parameters decide how many pixels are downloaded.
 */
#include "feature_blocks/line_shading.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "acquisition/std_master.h"
#include "board/tessaro_board.h"
#include "feature_blocks/reference_image.h"
#include "feature_blocks/shading_master.h"
#include "persistence/config_file.h"
#include "velmora_os/os.h"
#include "velmora_params.h"

namespace shading {

// Each region covers width/regions pixels. A forward region starts at its left edge and steps +p;
// a backwards one starts p before its right edge and steps -p. Within a clock the p pixels are
// still copied in ascending order. The output interleaves one clock of every region per block.
// Example: width 8, p 1, taps 1, direction 2 gives two regions with region 1 backwards, so dst =
// src0, src7, src1, src6, src2, src5, src3, src4.
int reorderReadout(const float* src, float* dst, int width, int pixelsPerClock, int taps,
                   int direction) {
  // A zero or negative width fills nothing, so the caller's neutral initial values stay in dst.
  if (width <= 0) return 0;
  // A pixelsPerClock of 0 or less counts as one pixel per clock, which also keeps the block
  // division below from dividing by zero.
  const int p = pixelsPerClock > 0 ? pixelsPerClock : 1;
  // taps counts the extra regions: taps 0 is one region, and anything above 3 is held to the four
  // start and step slots.
  const int regions = std::clamp(taps + 1, 1, 4);
  int start[4], step[4];
  for (int t = 0; t < regions; ++t) {
    const bool backwards = (direction >> t) & 1;
    // Backwards example: width 8, p 2, one region gives start 6 and step -2, so the copy order is
    // 6, 7, 4, 5, 2, 3, 0, 1.
    start[t] = backwards ? (t + 1) * width / regions - p : t * width / regions;
    step[t] = backwards ? -p : p;
  }
  // Only whole blocks are copied. Width 10, p 4 and one region give blocks 2 and n 8, so dst[8]
  // and dst[9] keep what they held; downloadCoefficients relies on this to keep its padding
  // neutral.
  const int blocks = width / (p * regions);
  int n = 0;
  for (int b = 0; b < blocks; ++b)
    for (int t = 0; t < regions; ++t)
      for (int k = 0; k < p; ++k) dst[n++] = src[start[t] + b * step[t] + k];
  // n is blocks * regions * p, the count of real values that the caller passes on to chooseShift.
  return n;
}

// The largest gain is scaled by 32768, the word for gain 1.0 at shift 0, and each shift step
// halves that scale. Gain 3.0 gives 98304, which is above 65535 and not above 131070, so the shift
// is 1 and gainWord(3.0, 1) is 49152. Above 262140 (a gain just under 8) no shift fits, and the
// result is -1.
int chooseShift(const float* gains, int count) {
  // Starting at 0 means negative gains never raise the shift, and an empty list gives shift 0.
  double largest = 0.0;
  for (int i = 0; i < count; ++i) {
    // A single NaN aborts the choice, so the download stops before any word is built from it.
    if (std::isnan(gains[i])) return -1;
    largest = std::max(largest, static_cast<double>(gains[i]));
  }
  const double g = largest * 65536.0 * 0.5;
  if (g > 262140.0) return -1;
  return g > 131070.0 ? 2 : g > 65535.0 ? 1 : 0;
}

namespace {
// A word of the 16-bit data register; values outside it (negative factors, offsets above full
// scale) are held at its ends instead of wrapping.
uint16_t toWord(double v) {
  // The negated test also sends NaN to 0, since every comparison with NaN is false.
  if (!(v > 0.0)) return 0;
  if (v >= 65535.0) return 65535;
  // Truncation after the callers' +0.5 rounds to the nearest word.
  return static_cast<uint16_t>(v);
}
}  // namespace

// Full scale maps to 65535: offset 0.5 gives 32768 and offset 1.0 gives 65535.
uint16_t offsetWord(float offset) { return toWord(static_cast<double>(offset) * 65535.0 + 0.5); }

// Gain 1.0 is 32768 at shift 0, 16384 at shift 1 and 8192 at shift 2. A shift from chooseShift
// keeps the largest gain within the word.
uint16_t gainWord(float gain, int shift) {
  return toWord(static_cast<double>(gain) * static_cast<double>(32768 >> shift) + 0.5);
}

}  // namespace shading

// ---- register side -------------------------------------------------------------------------

RSLineShading12::RSLineShading12(Fg_StdMaster* m, int lines, int bits)
    : RSMaster(m), lineCount(lines), coefficientBits(bits),
      colourSection(m ? m->getColourFlag(0) : 0) {
  // resetDefaults also zeroes every register handle, so the handles are looked up only after this
  // base is built, as the PSLineShading12 constructor does.
  resetDefaults();
}

RSLineShading12::~RSLineShading12() {
  // Managers are not deleted here. Each live one is only told to drop its owner, and whoever holds
  // it keeps it.
  for (ShadingMaster* manager : liveManagers) manager->detachOwner();
}

void RSLineShading12::resetDefaults() {
  for (unsigned p = 0; p < 2; ++p) {
    // Register handles are cleared here along with the cached values.
    coefMultShiftReg[p] = coefResetReg[p] = coefOffsetReg[p] = coefDataReg[p] = coefEolReg[p] = 0;
    ramTransitionsReg[p] = ramTransitionLenReg[p] = ramLastTransitionReg[p] = 0;
    multEnableReg[p] = subEnableReg[p] = 0;
    multEnable[p] = subEnable[p] = 0;
    mode[p] = 0;
    shadingWidth[p] = 0;
    // Names become empty. autoWidth is not touched here and keeps its initial On.
    multFileName[p][0] = subFileName[p][0] = '\0';
    // Only the current pointers are cleared; managers in liveManagers stay alive and registered.
    currentManager[p] = nullptr;
  }
}

int32_t RSLineShading12::imageWidth(unsigned int port, int32_t fallback) {
  int32_t w = 0;
  // A failed read, meaning a non-zero result, gives fallback instead of the 0 held in w.
  return registry->getParameter(FG_WIDTH, &w, port) == 0 ? w : fallback;
}

int RSLineShading12::writeRamLayout(unsigned int port) {
  struct Layout {
    uint32_t transitions, lastTransition, transitionLen;
  };
  // Indexed by mode, clamped to 0..3 so that a mode outside the list still picks an entry.
  static constexpr Layout kLayouts[4] = {{1, 0, 0}, {18, 1, 1}, {260, 2, 1}, {532, 2, 2}};
  const Layout& l = kLayouts[std::clamp(mode[port], 0, 3)];
  // The RAM controller takes what it is given; these results are not reported.
  board->registerWrite(ramTransitionsReg[port], l.transitions);
  board->registerWrite(ramLastTransitionReg[port], l.lastTransition);
  board->registerWrite(ramTransitionLenReg[port], l.transitionLen);
  // Always 0, whatever the three writes returned.
  return 0;
}

int RSLineShading12::writeParameter(unsigned int port, int paramId) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  switch (paramId) {
    case FG_CLEAR_SHADINGDATA:
    case FG_LINESHADING_MULT_FILENAME:
    case FG_LINESHADING_SUB_FILENAME:
    // These act when set, in PSLineShading12::setParameter, so there is nothing to write for them
    // here.
    case FG_LINESHADING_LOAD_FROM_FILE: return 0;
    case FG_LINESHADING_SUB_ENABLE: return board->registerWrite(subEnableReg[port], subEnable[port]);
    case FG_LINESHADING_MULT_ENABLE: return board->registerWrite(multEnableReg[port], multEnable[port]);
    case FG_LINESHADING_MODE: {
      // The RAM layout goes first, then both enables. All three are written even after a failure,
      // and the first failing result is returned.
      int result = writeRamLayout(port);
      const int sub = board->registerWrite(subEnableReg[port], subEnable[port]);
      if (result == 0) result = sub;
      const int mult = board->registerWrite(multEnableReg[port], multEnable[port]);
      return result != 0 ? result : mult;
    }
    case FG_SHADING_WIDTH:
      // A colour section has no width parameter, so nothing is downloaded for it.
      if (colourSection) return 0;
      // With auto width On, the width is refreshed from FG_WIDTH before the download, falling back
      // to 2048 when it cannot be read.
      if (autoWidth[port] == 1) shadingWidth[port] = imageWidth(port, 2048);
      return downloadCoefficients(port);
    case FG_AUTO_SHADING_WIDTH:
      // With auto width Off, the stored width stays and nothing is sent.
      if (autoWidth[port] == 0) return 0;
      shadingWidth[port] = imageWidth(port, 2048);
      return downloadCoefficients(port);
    // Behaves like FG_SHADING_WIDTH, but it also downloads for a colour section.
    case kShadingWriteLineId:
      if (autoWidth[port] == 1) shadingWidth[port] = imageWidth(port, 2048);
      return downloadCoefficients(port);
    default: return ERR_INVALID_PARAMETER;
  }
}

int RSLineShading12::writeAllParameters(unsigned int port) {
  bool failed = false;
  // The width comes first, so the coefficients are downloaded before the mode and enables are
  // written.
  for (int id : {FG_SHADING_WIDTH, FG_LINESHADING_MODE, FG_LINESHADING_SUB_ENABLE,
                 FG_LINESHADING_MULT_ENABLE})
    if (writeParameter(port, id) < 0) failed = true;
  return failed ? -1 : 0;
}

int RSLineShading12::downloadCoefficients(unsigned int port) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  ShadingMaster* m = currentManager[port];
  // Without a current manager there is nothing to send, and this counts as success.
  if (!m) return 0;
  // Held to at least 1 so the rounding of n below has no zero divisor.
  const int p = std::max(1, master->pixelsPerClock(port));
  int32_t taps = 0, direction = 0;
  int result = registry->getParameter(FG_SENSORREADOUT_TAPS, &taps, port);
  // A failed read of the taps or the direction returns before any register is touched.
  if (result != 0) return result;
  result = registry->getParameter(FG_SENSORREADOUT_DIREC, &direction, port);
  if (result != 0) return result;

  int32_t readout = 0;
  int width = shadingWidth[port];
  // When the readout correction is off or cannot be read, the manager's used width replaces the
  // shading width.
  if (registry->getParameter(FG_SENSORREADOUT, &readout, port) != 0 || readout == 0)
    width = m->getUsedWidth();
  // Clamped to the manager's capacity so the reads below stay inside it; a negative width becomes
  // 0.
  width = std::clamp(width, 0, m->getCapacity());
  // Rounded up to whole clocks: width 1001 with p 8 gives n 1008, and the last 7 positions are
  // padding.
  const int n = (width + p - 1) / p * p;

  // Through the getters of channel 0, so a colour manager downloads its first channel.
  std::vector<float> srcOffset(static_cast<size_t>(width)), srcGain(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) {
    srcOffset[x] = m->getSubValue(x, 0);
    srcGain[x] = m->getMultValue(x, 0);
  }
  // Positions the reordering does not reach, and the padding up to whole clocks, are neutral.
  std::vector<float> offsetLine(static_cast<size_t>(n), 0.0f), gainLine(static_cast<size_t>(n), 1.0f);
  // Both lines are reordered the same way and fill the same positions, so only the gain count is
  // kept.
  shading::reorderReadout(srcOffset.data(), offsetLine.data(), width, p, taps, direction);
  const int filled = shading::reorderReadout(srcGain.data(), gainLine.data(), width, p, taps, direction);
  // Only the filled gains decide the shift. The padding holds 1.0, which never needs a shift.
  const int shift = shading::chooseShift(gainLine.data(), filled);
  // A NaN or an oversized gain stops the download with -1 before any register write.
  if (shift < 0) return -1;

  std::vector<uint16_t> offsetWords(static_cast<size_t>(n)), gainWords(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    offsetWords[i] = shading::offsetWord(offsetLine[i]);
    gainWords[i] = shading::gainWord(gainLine[i], shift);
  }

  // Every write is attempted so the protocol always ends in its idle state; the first failing
  // write is what the download reports.
  int firstFailure = 0;
  auto write = [&](uint32_t handle, int64_t value) {
    const int r = board->registerWrite(handle, static_cast<uint64_t>(value));
    if (r != 0 && firstFailure == 0) firstFailure = r;
  };
  // One millisecond between protocol steps. The sequence below makes seven such pauses.
  auto pause = [] { velmora::os::sleepMs(1); };
  auto sendMemory = [&](const std::vector<uint16_t>& words) {
    // Each of the lineCount coefficient lines gets the same words, and every line ends with 0, 0,
    // 1, 1, 0, 0 on the end-of-line register. When n is 0, only these strobes are sent.
    for (int line = 0; line < lineCount; ++line) {
      for (uint16_t w : words) write(coefDataReg[port], w);
      for (int strobe : {0, 0, 1, 1, 0, 0}) write(coefEolReg[port], strobe);
    }
  };

  // The shift from chooseShift is written before the memory is reset and loaded.
  write(coefMultShiftReg[port], shift);
  // A reset pulse: 1, a pause, then 0.
  write(coefResetReg[port], 1);
  pause();
  write(coefResetReg[port], 0);
  pause();

  // The window offset would shift the coefficient stream; it is 0 while the memory is loaded.
  int32_t savedXOffset = 0;
  // Only an offset that can be read is zeroed and put back later; the results of both sets are not
  // checked.
  const bool haveXOffset = registry->getParameter(FG_XOFFSET, &savedXOffset, port) == 0;
  const int32_t zero = 0;
  if (haveXOffset) registry->setParameter(FG_XOFFSET, &zero, port, true, -1);

  // The offset select is 1 while the offset words go out, 2 while the gains go out, and 0
  // afterwards.
  write(coefOffsetReg[port], 1);
  sendMemory(offsetWords);
  pause();
  write(coefResetReg[port], 1);
  pause();
  write(coefResetReg[port], 0);
  pause();
  write(coefOffsetReg[port], 2);
  sendMemory(gainWords);
  pause();
  write(coefOffsetReg[port], 0);
  // The saved window offset is restored before the final reset pulse.
  if (haveXOffset) registry->setParameter(FG_XOFFSET, &savedXOffset, port, true, -1);
  write(coefResetReg[port], 1);
  pause();
  write(coefResetReg[port], 0);
  // 0 when every write succeeded; otherwise the result of the first failing write.
  return firstFailure;
}

// ---- the section's internal managers --------------------------------------------------------

TemporaryShadingMaster::TemporaryShadingMaster(RSMaster& s, unsigned int port)
    : section(s), manager(s.createShadingMaster(0, static_cast<int>(port))) {
  // createShadingMaster makes the new manager the port's current one. A null result leaves this
  // wrapper empty, and its destructor then does nothing.
  if (manager) manager->getAccess();
}

TemporaryShadingMaster::~TemporaryShadingMaster() {
  if (!manager) return;
  manager->freeAccess();
  // Destroying through the section also clears the port's current pointer if it still names this
  // manager.
  section.destroyShadingMaster(manager);
}

// ---- parameter side ------------------------------------------------------------------------

namespace {

// On and Off as FG_ON and FG_OFF, used by the two enables and by auto width.
const EnumEntry kOnOff[] = {{"On", FG_ON, "FG_ON"}, {"Off", FG_OFF, "FG_OFF"}};
const EnumEntry kModes[] = {{"None", SHADING_OFF, "SHADING_OFF"},
                            {"Sub", SHADING_SUB, "SHADING_SUB"},
                            {"Mult", SHADING_MULT, "SHADING_MULT"},
                            {"Sub and Mult", SHADING_SUB_MULT, "SHADING_SUB_MULT"}};
// Load and Clear are actions whose only value is 1.
const EnumEntry kLoad[] = {{"Load", 1, "Load"}};
const EnumEntry kClear[] = {{"Clear", 1, "Clear"}};
constexpr const char* kImageFilter = "Image (*.bmp *.tiff *.tif)";

constexpr ParamSpec enumParam(int id, const char* fg, const char* display, const char* text,
                              int access, int save, std::span<const EnumEntry> entries, int def,
                              bool apply) {
  // Enum parameters carry their entry list; min, max and step keep the ParamSpec defaults.
  return {.id = id, .fgName = fg, .displayName = display, .type = PARAM_ENUM, .description = text,
          .access = access, .save = save, .def = static_cast<double>(def), .apply = apply,
          .entries = entries};
}

constexpr ParamSpec fileParam(int id, const char* fg, const char* display, const char* text) {
  // File names all get access 7 and the image file filter.
  return {.id = id, .fgName = fg, .displayName = display, .type = PARAM_STRING,
          .description = text, .access = 7, .apply = true, .fileFilter = kImageFilter};
}

// Access of the enables and the width parameters follows the mode and the readout: the table
// holds the access they have in the neutral state.
#define SHADING_PARAMS_HEAD                                                                      \
  enumParam(FG_LINESHADING_SUB_ENABLE, "FG_LINESHADING_SUB_ENABLE", "Offset Enable ",           \
            "Enable or disable the subtractive offset correction.", 1, 1, kOnOff, 0, true),     \
      enumParam(FG_LINESHADING_MULT_ENABLE, "FG_LINESHADING_MULT_ENABLE", "Gain Enable",        \
                "Enable or disable the multiplicative gain correction.", 1, 1, kOnOff, 0, true), \
      enumParam(FG_LINESHADING_MODE, "FG_LINESHADING_MODE", "Shading Support",                  \
                "The configuration of the RAM controller.", 3, 1, kModes, 0, true)

#define SHADING_PARAMS_TAIL                                                                      \
  fileParam(FG_LINESHADING_MULT_FILENAME, "FG_LINESHADING_MULT_FILENAME", "Filename Gain",      \
            "Select the filename of the reference image for the multiplicative gain correction."), \
      fileParam(FG_LINESHADING_SUB_FILENAME, "FG_LINESHADING_SUB_FILENAME", "Filename Offset",  \
                "Select the filename of the reference image for the subtractive offset "        \
                "correction."),                                                                  \
      enumParam(FG_LINESHADING_LOAD_FROM_FILE, "FG_LINESHADING_LOAD_FROM_FILE", "Load",         \
                "Calculate the shading coefficents from the reference images and download the " \
                "data to the Tessaro.",                                                          \
                2, 0, kLoad, 0, false),                                                          \
      enumParam(FG_CLEAR_SHADINGDATA, "FG_CLEAR_SHADINGDATA", "Clear",                          \
                "Download identity coefficients to the Tessaro. (Offset=0.0, Gain=1.0)", 2, 0,  \
                kClear, 0, false)

// Grey table: the shared head, then the width and auto width entries, then the shared tail.
const ParamSpec kGreyParams[] = {
    SHADING_PARAMS_HEAD,
    {.id = FG_SHADING_WIDTH, .fgName = "FG_SHADING_WIDTH", .displayName = "Shading Width",
     .type = PARAM_INT32,
     .description = "Select the physical width of the sensor, is required for shading correction "
                    "together with sensor readout correction.",
     .access = 1, .min = 0, .max = 16384, .step = 1, .def = 0, .apply = true},
    enumParam(FG_AUTO_SHADING_WIDTH, "FG_AUTO_SHADING_WIDTH", "Shading Width = Display Width",
              "If set to 'On' the parameter sensor width (FG_SHADING_WIDTH) is set to the image "
              "width (FG_WIDTH). Default is 'On', since it is assumed that image width and sensor "
              "width are equal.",
              1, 1, kOnOff, 1, true),
    SHADING_PARAMS_TAIL,
};

// A section built for a colour port has no width parameters.
const ParamSpec kColourParams[] = {SHADING_PARAMS_HEAD, SHADING_PARAMS_TAIL};

#undef SHADING_PARAMS_HEAD
#undef SHADING_PARAMS_TAIL

// One category lists every id, including the width ids that a colour section does not have.
const CategorySpec kShadingCategories[] = {
    {"Line Shading Correction", -1,
     {FG_LINESHADING_MODE, FG_LINESHADING_SUB_ENABLE, FG_LINESHADING_MULT_ENABLE,
      FG_AUTO_SHADING_WIDTH, FG_SHADING_WIDTH, FG_LINESHADING_SUB_FILENAME,
      FG_LINESHADING_MULT_FILENAME, FG_LINESHADING_LOAD_FROM_FILE, FG_CLEAR_SHADINGDATA}},
};

// Coefficients a manager holds: the largest shading width.
constexpr int kCapacity = 16384;

// Decided from port 0's colour flag when the section is built, and used to pick the table and the
// documentation page.
bool colourAtStart(Fg_StdMaster* m) { return m && m->getColourFlag(0) != 0; }

std::span<const ParamSpec> paramsFor(Fg_StdMaster* m) {
  if (colourAtStart(m)) return kColourParams;
  return kGreyParams;
}

const char* docPathFor(Fg_StdMaster* m) {
  return colourAtStart(m) ? "feature_blocks/PSShading12/PSShading16_1DRGB.html"
                          : "feature_blocks/PSShading12/PSShading16_1DGray.html";
}

}  // namespace

PSLineShading12::PSLineShading12(Fg_StdMaster* m, int lines, int bits)
    : TableSection(paramsFor(m), kShadingCategories, docPathFor(m), m, lines, bits) {
  // The shading width is tied to FG_SENSORREADOUT on both ports and, for a grey section only, to
  // FG_WIDTH on port 0.
  registry->addDependency(0, FG_SENSORREADOUT, FG_SHADING_WIDTH, 0);
  registry->addDependency(1, FG_SENSORREADOUT, FG_SHADING_WIDTH, 1);
  if (!colourSection) registry->addDependency(0, FG_WIDTH, FG_SHADING_WIDTH, 0);
  // Handles are looked up here, after the base constructor's resetDefaults has cleared them.
  lookupPortRegisters(coefMultShiftReg, "CoefMultShift");
  lookupPortRegisters(coefResetReg, "CoefReset");
  lookupPortRegisters(coefOffsetReg, "CoefOffset");
  lookupPortRegisters(coefDataReg, "CoefData");
  lookupPortRegisters(coefEolReg, "CoefEol");
  lookupPortRegisters(ramTransitionsReg, "RamTransitions");
  lookupPortRegisters(ramTransitionLenReg, "RamTransitionLen");
  lookupPortRegisters(ramLastTransitionReg, "RamLastTransition");
  lookupPortRegisters(multEnableReg, "ShadingMultEnable");
  lookupPortRegisters(subEnableReg, "ShadingSubEnable");
}

bool PSLineShading12::readoutActive(unsigned int port) const {
  int32_t readout = 0;
  // A readout that cannot be read counts as inactive.
  return registry->getParameter(FG_SENSORREADOUT, &readout, port) == 0 && readout != 0;
}

int PSLineShading12::accessOf(const ParamSpec& s, unsigned int port) const {
  const int m = mode[port];
  switch (s.id) {
    // An enable gets access 7 only in the modes that use it, and 1 otherwise; SHADING_SUB_MULT
    // opens both.
    case FG_LINESHADING_SUB_ENABLE: return m == SHADING_SUB || m == SHADING_SUB_MULT ? 7 : 1;
    case FG_LINESHADING_MULT_ENABLE: return m == SHADING_MULT || m == SHADING_SUB_MULT ? 7 : 1;
    // The width entries open only while readout is active, and the width itself only when auto
    // width is Off, because auto width would overwrite it.
    case FG_AUTO_SHADING_WIDTH: return readoutActive(port) ? 3 : 1;
    case FG_SHADING_WIDTH: return readoutActive(port) && autoWidth[port] == 0 ? 3 : 1;
    default: return s.access;
  }
}

bool PSLineShading12::idWanted(int id, unsigned int) const {
  // Reads the colour flag at call time, which matches the table chosen at construction as long as
  // the flag has not changed.
  if (id == FG_SHADING_WIDTH || id == FG_AUTO_SHADING_WIDTH) return master->getColourFlag(0) == 0;
  return true;
}

int PSLineShading12::describeLimitsOf(const ParamSpec& s, unsigned int port, bool apply) {
  // A re-description keeps the names already chosen.
  if (s.type == PARAM_STRING && !apply) {
    const char* name = s.id == FG_LINESHADING_SUB_FILENAME ? subFileName[port] : multFileName[port];
    return registry->setStringValue(s.id, port, name, s.fileFilter, false);
  }
  return describeStaticLimits(s, port, apply);
}

int PSLineShading12::getParameter(int paramId, void* value, unsigned int port) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  auto put = [&](int32_t v) {
    *static_cast<int32_t*>(value) = v;
    return 0;
  };
  switch (paramId) {
    case FG_LINESHADING_SUB_ENABLE: return put(subEnable[port]);
    case FG_LINESHADING_MULT_ENABLE: return put(multEnable[port]);
    case FG_LINESHADING_MODE: return put(mode[port]);
    case FG_SHADING_WIDTH: return put(shadingWidth[port]);
    case FG_AUTO_SHADING_WIDTH: return put(autoWidth[port]);
    case FG_LINESHADING_MULT_FILENAME:
      // The caller's buffer must hold up to 512 bytes, the size of the stored name.
      std::strcpy(static_cast<char*>(value), multFileName[port]);
      return 0;
    case FG_LINESHADING_SUB_FILENAME:
      std::strcpy(static_cast<char*>(value), subFileName[port]);
      return 0;
    // Load and Clear have no value to read.
    default: return ERR_INVALID_PARAMETER;
  }
}

int PSLineShading12::setParameter(int paramId, const void* value, unsigned int port) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  // Ids outside the section's numeric range, and a null value, are refused before anything is
  // read.
  if (paramId < FG_CLEAR_SHADINGDATA || paramId > FG_AUTO_SHADING_WIDTH || !value)
    return ERR_INVALID_PARAMETER;
  auto copyName = [&](char (&field)[512]) {
    return velmora::storeFileName(field, sizeof field, static_cast<const char*>(value));
  };
  const bool text = paramId == FG_LINESHADING_MULT_FILENAME || paramId == FG_LINESHADING_SUB_FILENAME;
  // The filename ids carry text, so only the other ids read an int32_t.
  const int32_t v = text ? 0 : *static_cast<const int32_t*>(value);
  int result = 0;
  switch (paramId) {
    // Any non-zero value turns an enable on, stored as 1.
    case FG_LINESHADING_SUB_ENABLE: subEnable[port] = v != 0; break;
    case FG_LINESHADING_MULT_ENABLE: multEnable[port] = v != 0; break;
    case FG_LINESHADING_MODE:
      // The mode clears the enables it does not use; this function writes nothing to the board.
      mode[port] = v;
      if (v == SHADING_OFF) multEnable[port] = subEnable[port] = 0;
      if (v == SHADING_SUB) multEnable[port] = 0;
      if (v == SHADING_MULT) subEnable[port] = 0;
      break;
    case FG_SHADING_WIDTH: shadingWidth[port] = v; break;
    case FG_AUTO_SHADING_WIDTH: autoWidth[port] = v; break;
    case FG_LINESHADING_MULT_FILENAME:
      // A name that cannot be stored returns at once, without re-describing.
      if (const int r = copyName(multFileName[port])) return r;
      break;
    case FG_LINESHADING_SUB_FILENAME:
      if (const int r = copyName(subFileName[port])) return r;
      break;
    // Actions run immediately; their result is returned after the re-description below.
    case FG_CLEAR_SHADINGDATA: result = clearCoefficients(port); break;
    case FG_LINESHADING_LOAD_FROM_FILE: result = loadFromReferenceImages(*this, port); break;
    default: return ERR_INVALID_PARAMETER;
  }
  // Limits and access are re-derived after every accepted set, so accessOf sees the new mode and
  // width settings.
  describeLimits(port, false);
  describeAccess(port);
  return result;
}

ShadingMaster* PSLineShading12::createShadingMaster(int value, int port) {
  // Only ports 0 and 1 have a current slot.
  if (port < 0 || port > 1) return nullptr;
  std::unique_ptr<ShadingMaster> m;
  // A colour or grey manager is chosen by the colour flag at this moment; either holds kCapacity
  // coefficients.
  if (master->getColourFlag(0))
    m = std::make_unique<ShadingMasterLineRGB12>(this, value, port, kCapacity, 1);
  else
    m = std::make_unique<ShadingMasterLineGray12>(this, value, port, kCapacity, 1);
  m->reset();
  // Recorded before release so that destroy and the destructor can find it. It also becomes
  // current, replacing any earlier current manager without destroying that one.
  liveManagers.insert(m.get());
  currentManager[port] = m.get();
  // Ownership passes to the caller, which returns the manager through destroyShadingMaster.
  return m.release();
}

int PSLineShading12::destroyShadingMaster(ShadingMaster* manager) {
  // A manager freed twice, or one never made here, is no object to delete; null is nothing.
  if (!manager) return 0;
  // Unknown pointers are refused and not deleted.
  if (!liveManagers.count(manager)) return ERR_INVALID_PARAMETER;
  // Both port slots are checked, since this manager could be current on either port.
  for (ShadingMaster*& current : currentManager)
    if (current == manager) current = nullptr;
  liveManagers.erase(manager);
  delete manager;
  return 0;
}

int PSLineShading12::clearCoefficients(unsigned int port) {
  // Width comes from FG_WIDTH, or 512 when it cannot be read.
  const int32_t width = imageWidth(port, 512);
  // The temporary manager is current during the download and is destroyed on return, which clears
  // the port's current slot.
  TemporaryShadingMaster m(*this, port);
  // A colour section clears all three channels.
  const int channels = colourSection ? 3 : 1;
  for (int x = 0; x < width; ++x)
    for (int c = 0; c < channels; ++c) {
      m->setSubValue(x, c, 0.0f);
      m->setMultValue(x, c, 1.0f);
    }
  // A download that does not happen is reported, not passed off as a cleared memory.
  return m->writeActLine(0);
}
