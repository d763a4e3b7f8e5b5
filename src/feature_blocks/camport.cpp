/*
 * Handles the CameraLink port section in two layers. RSCamPort keeps a per-port cache of settings
 * and register handles and turns cached values into register writes. PSCamPort builds the
 * parameter records, looks up the register handles, stores set values into the cache, and
 * describes the enum lists, defaults and access each port offers. A set call only updates the
 * cache, the master's flags and the descriptions; registers change when writeParameter runs. The
 * master holds the shared state: whether the ports are linked, and per-port colour and area flags,
 * which choose both the offered lists and how writes fan out to one or both ports.
 */
#include "feature_blocks/camport.h"

#include "acquisition/control.h"
#include "acquisition/std_master.h"
#include "board/tessaro_board.h"
#include "velmora_params.h"

namespace {

// Passed to setInterfaceCode by applyInterfaceCodeRule for an unlinked port whose colour flag is
// set.
constexpr int kTwoPixelInterfaceCode = 26;  // two pixels per clock

// The value is what FG_CAMERA_TYPE caches: setParameter treats 0 as an area camera and anything
// else as line.
const EnumEntry kCameraTypes[] = {{"Line", 1, "Line"}, {"Area", 0, "Area"}};
// Any nonzero choice, Medium or Full, makes setParameter mark the ports as linked; only Dual (0)
// keeps them separate.
const EnumEntry kPortConfigs[] = {{"Full", 2, "Full"}, {"Medium", 1, "Medium"}, {"Dual", 0, "Dual"}};
const EnumEntry kYesNo[] = {{"Yes", 1, "FG_YES"}, {"No", 0, "FG_NO"}};
const EnumEntry kGreyFormats[] = {{"8bit", FG_GRAY, "FG_GRAY"}, {"16bit", FG_GRAY16, "FG_GRAY16"}};
const EnumEntry kColourFormats[] = {{"24bit", FG_COL24, "FG_COL24"},
                                    {"48bit", FG_COL48, "FG_COL48"}};
const EnumEntry kAlignments[] = {{"Left aligned", FG_LEFT_ALIGNED, "FG_LEFT_ALIGNED"},
                                 {"Right aligned", FG_RIGHT_ALIGNED, "FG_RIGHT_ALIGNED"}};
// The chosen position lands in rgbMapRed, rgbMapGreen or rgbMapBlue and is packed, masked to two
// bits, into the pixel-order register.
const EnumEntry kMapping[] = {{"Pixel0", FG_MAP_PIXEL0, "FG_MAP_PIXEL0"},
                              {"Pixel1", FG_MAP_PIXEL1, "FG_MAP_PIXEL1"},
                              {"Pixel2", FG_MAP_PIXEL2, "FG_MAP_PIXEL2"}};

// The last two entries are offered only where the port has a PoCL-Lite register.
const EnumEntry kGreyInputs[] = {
    {"8 Bit Single Tap", FG_CL_SINGLETAP_8_BIT, "FG_CL_SINGLETAP_8_BIT"},
    {"10 Bit Single Tap", FG_CL_SINGLETAP_10_BIT, "FG_CL_SINGLETAP_10_BIT"},
    {"12 Bit Single Tap", FG_CL_SINGLETAP_12_BIT, "FG_CL_SINGLETAP_12_BIT"},
    {"14 Bit Single Tap", FG_CL_SINGLETAP_14_BIT, "FG_CL_SINGLETAP_14_BIT"},
    {"16 Bit Single Tap", FG_CL_SINGLETAP_16_BIT, "FG_CL_SINGLETAP_16_BIT"},
    {"8 Bit Dual Tap", FG_CL_DUALTAP_8_BIT, "FG_CL_DUALTAP_8_BIT"},
    {"10 Bit Dual Tap", FG_CL_DUALTAP_10_BIT, "FG_CL_DUALTAP_10_BIT"},
    {"12 Bit Dual Tap", FG_CL_DUALTAP_12_BIT, "FG_CL_DUALTAP_12_BIT"},
    {"8 Bit Pocl Lite", FG_CL_LITE_8_BIT, "FG_CL_LITE_8_BIT"},
    {"10 Bit Pocl Lite", FG_CL_LITE_10_BIT, "FG_CL_LITE_10_BIT"},
};
// Counts the first eight entries of kGreyInputs. describeLimits offers only these to a port
// without a PoCL-Lite register, so the two Lite entries must stay last.
constexpr int kGreyInputsWithoutLite = 8;

// Offered to an unlinked colour port. Several entries reuse the grey tap codes; writeInputFormat
// tells them apart through the colour flag, which gives them rgbMode 2.
const EnumEntry kColourInputs[] = {
    {"1x24bit RGB (Parallel 8bit)", FG_CL_RGB, "FG_CL_RGB"},
    {"3x 8bit RGB (Serial 8bit Single Tap)", FG_CL_SINGLETAP_8_BIT, "FG_CL_SINGLETAP_8_BIT"},
    {"3x10bit RGB (Serial 10bit Single Tap)", FG_CL_SINGLETAP_10_BIT, "FG_CL_SINGLETAP_10_BIT"},
    {"3x12bit RGB (Serial 12bit Single Tap)", FG_CL_SINGLETAP_12_BIT, "FG_CL_SINGLETAP_12_BIT"},
    {"3x14bit RGB (Serial 14bit Single Tap)", FG_CL_SINGLETAP_14_BIT, "FG_CL_SINGLETAP_14_BIT"},
    {"3x16bit RGB (Serial 16bit Single Tap)", FG_CL_SINGLETAP_16_BIT, "FG_CL_SINGLETAP_16_BIT"},
    {"2x16bit RGB (Serial 8bit Dual Tap)", FG_CL_DUALTAP_8_BIT, "FG_CL_DUALTAP_8_BIT"},
    {"2x20bit RGB (Serial 10bit Dual Tap)", FG_CL_DUALTAP_10_BIT, "FG_CL_DUALTAP_10_BIT"},
    {"2x24bit RGB (Serial 12bit Dual Tap)", FG_CL_DUALTAP_12_BIT, "FG_CL_DUALTAP_12_BIT"},
};
// Offered to linked grey ports; linked colour ports get kMediumColourInputs instead.
const EnumEntry kMediumGreyInputs[] = {
    {"8 Bit Medium", FG_CL_MEDIUM_8_BIT, "FG_CL_MEDIUM_8_BIT"},
    {"10 Bit Medium", FG_CL_MEDIUM_10_BIT, "FG_CL_MEDIUM_10_BIT"},
    {"12 Bit Medium", FG_CL_MEDIUM_12_BIT, "FG_CL_MEDIUM_12_BIT"},
};
const EnumEntry kMediumColourInputs[] = {
    {"30bit RGB Medium", FG_CL_MEDIUM_RGB_30, "FG_CL_MEDIUM_RGB_30"},
    {"36bit RGB Medium", FG_CL_MEDIUM_RGB_36, "FG_CL_MEDIUM_RGB_36"},
};

// Builds one record with attrA fixed at 1; every other attribute comes from the caller.
constexpr ParamSpec camParam(int id, const char* fg, const char* display, int type,
                             const char* unit, const char* text, int access, int attrB, int save) {
  return {.id = id, .fgName = fg, .displayName = display, .type = type, .unit = unit,
          .description = text, .access = access, .attrA = 1, .attrB = attrB, .save = save};
}

// Seven records, one for each cached parameter except the three RGB mappings, which
// createParameters adds on its own.
const ParamSpec kCamPortParams[] = {
    camParam(FG_CAMERA_TYPE, "FG_CAMERA_TYPE", "Camera type", PARAM_ENUM, nullptr,
             "Type of the camera (Line/Area).", 1, 0, 1),
    camParam(FG_CAMPORT_CONFIG, "FG_CAMPORT_CONFIG", "Camport config.", PARAM_ENUM, nullptr,
             "Camport config. (Dual/Medium)", 1, 0, 1),
    camParam(FG_USEDVAL, "FG_USEDVAL", "Use DVAL", PARAM_ENUM, nullptr,
             "Use CameraLink's Dval signal or ignore it.", 7, 1, 1),
    camParam(FG_FORMAT, "FG_FORMAT", "Output Format", PARAM_ENUM, "[bit]",
             "Pixel format of the output image.", 3, 1, 1),
    camParam(FG_PIXELDEPTH, "FG_PIXELDEPTH", "Pixel Depth", PARAM_INT32, "[bit]",
             "Information about the number of valid bits per component.", 1, 1, 0),
    camParam(FG_CAMERA_LINK_CAMTYP, "FG_CAMERA_LINK_CAMTYP", "Input Format", PARAM_ENUM, nullptr,
             "Compatibility parameter.", 7, 1, 1),
    camParam(FG_BITALIGNMENT, "FG_BITALIGNMENT", "Alignment", PARAM_ENUM, nullptr,
             "Defines if the output data are right aligned or left aligned.", 7, 1, 1),
};

// One serial-RGB mapping parameter; def is the default handed to describeLimits for its list.
struct MappingSpec {
  int id;
  const char* fgName;
  const char* displayName;
  const char* text;
  int def;
};
const MappingSpec kMappingParams[] = {
    {FG_RGB_MAP_RED, "FG_RGB_MAP_RED", "Red Position",
     "Defines the position of the red pixel in serial rgb mode.", FG_MAP_PIXEL0},
    {FG_RGB_MAP_GREEN, "FG_RGB_MAP_GREEN", "Green Position",
     "Defines the position of the green pixel in serial rgb mode.", FG_MAP_PIXEL1},
    {FG_RGB_MAP_BLUE, "FG_RGB_MAP_BLUE", "Blue Position",
     "Defines the position of the blue pixel in serial rgb mode.", FG_MAP_PIXEL2},
};

// Index of the Serial RGB Mapping entry below. categoryWanted compares that element's address, so
// reordering the table must move this index too.
constexpr int kSerialRgbCategory = 2;
const CategorySpec kCamPortCategories[] = {
    {"CameraLink", -1, {FG_CAMERA_LINK_CAMTYP, FG_CAMERA_TYPE, FG_CAMPORT_CONFIG, FG_USEDVAL}},
    {"Output Format", -1, {FG_FORMAT, FG_PIXELDEPTH, FG_BITALIGNMENT}},
    {"Serial RGB Mapping", 0, {FG_RGB_MAP_RED, FG_RGB_MAP_GREEN, FG_RGB_MAP_BLUE}},
};

// Turns a bit count into the bits-register code. The medium colour widths share codes with their
// per-component depth: 30 with 10, and 36 with 12. Any other count, such as 8 or 24, gives 0.
uint32_t bitsCode(uint32_t bits) {
  switch (bits) {
    case 10: case 30: return 1;
    case 12: case 36: return 2;
    case 14: return 3;
    case 16: return 4;
    default: return 0;
  }
}

// Gives the array length as an int, so each enum list is paired with its own exact size.
template <size_t N>
int entryCount(const EnumEntry (&)[N]) {
  return static_cast<int>(N);
}

}  // namespace

// ---- register side ----

RSCamPort::RSCamPort(Fg_StdMaster* m) : RSMaster(m) { RSCamPort::resetDefaults(); }

// Zero handles and values mean nothing is looked up or chosen yet. The mapping defaults 0, 1, 2
// pack to 0 + 4 + 32 + 192 = 228 in the pixel-order register.
void RSCamPort::resetDefaults() {
  camPortConfigReg = fullFlavourReg = boardCamPortConfigReg = 0;
  portConfig = fullFlavour = 0;
  // Every per-port array has two slots, port 0 and port 1.
  for (unsigned p = 0; p < 2; ++p) {
    rgbReg[p] = lineCamReg[p] = dualTapReg[p] = bitsReg[p] = useDvalReg[p] = 0;
    gateModeReg[p] = outputFormatReg[p] = boardRgbReg[p] = boardLineCamReg[p] = 0;
    enableReg[p] = pixelOrderReg[p] = liteReg[p] = 0;
    rgbMode[p] = cameraType[p] = dualTap[p] = bits[p] = lite[p] = useDval[p] = 0;
    gateMode[p] = outputFormat[p] = inputFormat[p] = pixelDepth[p] = alignment[p] = 0;
    rgbMapRed[p] = 0;
    rgbMapGreen[p] = 1;
    rgbMapBlue[p] = 2;
  }
}

// Derives the valid bits per component: 8 for FG_GRAY and FG_COL24, 16 for any other output that
// is left aligned, otherwise the depth the input format carries. Example: a right-aligned
// FG_GRAY16 port with input 212 gets 12. Input codes missing from the switch, such as 130 or 308,
// keep the previous depth.
void RSCamPort::derivePixelDepth(unsigned int port) {
  const uint32_t out = outputFormat[port];
  if (out == FG_GRAY || out == FG_COL24) {
    pixelDepth[port] = 8;
    return;
  }
  if (alignment[port] == FG_LEFT_ALIGNED) {
    pixelDepth[port] = 16;
    return;
  }
  switch (inputFormat[port]) {
    case 8: case 108: case 208: case 500: pixelDepth[port] = 8; break;
    case 10: case 110: case 210: case 216: pixelDepth[port] = 10; break;
    case 12: case 112: case 212: case 218: pixelDepth[port] = 12; break;
    case 14: pixelDepth[port] = 14; break;
    case 16: pixelDepth[port] = 16; break;
    default: break;
  }
}

// Returns 0 or minus the number of failed writes, so -2 means two registers refused. The gate mode
// is written only while the master reports an area camera on this port.
int RSCamPort::writeCameraType(unsigned int port) {
  int failures = 0;
  auto write = [&](uint32_t handle, uint32_t value) {
    if (board->registerWrite(handle, value) < 0) --failures;
  };
  write(lineCamReg[port], cameraType[port]);
  write(boardLineCamReg[port], cameraType[port]);
  if (master->getAreaCamera(port)) write(gateModeReg[port], gateMode[port]);
  return failures;
}

// Holds the port in reset while both port-configuration registers take the shared value, and
// releases the reset even when a write failed. The result counts failures as writeCameraType does.
int RSCamPort::writePortConfig(unsigned int port) {
  int failures = 0;
  master->getControl()->setReset(port, 1);
  if (board->registerWrite(camPortConfigReg, portConfig) < 0) --failures;
  if (board->registerWrite(boardCamPortConfigReg, portConfig) < 0) --failures;
  master->getControl()->setReset(port, 0);
  return failures;
}

// Writes 1 for a 16-bit grey or 48-bit colour output and 0 otherwise. A nonzero write result is
// returned at once, before the pixel depth or port configuration is touched.
int RSCamPort::writeOutputFormat(unsigned int port) {
  const uint32_t wide = (outputFormat[port] == FG_GRAY16 || outputFormat[port] == FG_COL48) ? 1 : 0;
  int result = board->registerWrite(outputFormatReg[port], wide);
  if (result != 0) return result;
  // With linked ports, port 0's format is also written through port B's handle whenever that
  // handle is nonzero.
  if (port == 0 && master->getLinkedPorts() && outputFormatReg[1] != 0) {
    result = board->registerWrite(outputFormatReg[1], wide);
    if (result != 0) return result;
  }
  derivePixelDepth(port);
  // Every format change rewrites the port configuration; a failure there is the caller's
  // to know even though the format register itself took the value.
  const int config = writeParameter(port, FG_CAMPORT_CONFIG);
  return config < 0 ? config : 0;
}

// Unlinked, a failed write becomes -1. Linked, port 0's choice goes to both ports whichever port
// was asked, and the result counts failures.
int RSCamPort::writeUseDval(unsigned int port) {
  if (!master->getLinkedPorts())
    return board->registerWrite(useDvalReg[port], useDval[port]) < 0 ? -1 : 0;
  int failures = 0;
  for (unsigned p = 0; p < 2; ++p)
    if (board->registerWrite(useDvalReg[p], useDval[0]) < 0) --failures;
  return failures;
}

// Decodes the cached input-format code into rgbMode, dualTap and bits, then writes them. Example:
// 110 on a colour port gives rgbMode 2, dualTap 1, bits 10 and code 1; 216 gives rgbMode 1,
// dualTap 1, bits 30 and code 1. A code not listed keeps the three earlier values.
int RSCamPort::writeInputFormat(unsigned int port) {
  // Cleared first, so only the Lite codes and 310 below leave them set.
  fullFlavour = 0;
  lite[port] = 0;
  // The depth depends only on inputFormat and the output settings, so it can be derived before the
  // decode.
  derivePixelDepth(port);
  const uint32_t serial = master->getColourFlag(port) ? 2 : 0;
  auto set = [&](uint32_t rgb, uint32_t taps, uint32_t b) {
    rgbMode[port] = rgb;
    dualTap[port] = taps;
    bits[port] = b;
  };
  switch (const uint32_t f = inputFormat[port]) {
    case 8: case 10: case 12: case 14: case 16: set(serial, 0, f); break;
    case 108: case 110: case 112: set(serial, 1, f - 100); break;
    case 130: set(0, 0, 8); lite[port] = 1; break;
    case 140: set(0, 0, 10); lite[port] = 1; break;
    case 208: case 210: case 212: set(0, 1, f - 200); break;
    case 216: set(1, 1, 30); break;
    case 218: set(1, 1, 36); break;
    case 308: set(0, 0, 8); fullFlavour = 0; break;
    case 310: set(0, 0, 8); fullFlavour = 1; break;
    case 500: set(1, 0, 24); break;
    default: break;
  }
  const uint32_t code = bitsCode(bits[port]);

  // A write that fails before the port's format registers are all written is counted:
  // reporting success there would leave the port half-configured unnoticed.
  if (board->registerWrite(fullFlavourReg, fullFlavour) < 0) return -1;
  int failures = 0;
  auto write = [&](uint32_t handle, uint32_t value) {
    if (board->registerWrite(handle, value) < 0) --failures;
  };
  // Unlinked, only this port's registers are written. Linked, port 0's rgbMode and dualTap go to
  // both ports, while the bits code comes from the port asked.
  if (!master->getLinkedPorts()) {
    write(bitsReg[port], code);
    write(rgbReg[port], rgbMode[port]);
    write(boardRgbReg[port], rgbMode[port]);
    // A failed dual-tap write ends the call here, counted together with the earlier failures, and
    // skips the Lite register.
    if (board->registerWrite(dualTapReg[port], dualTap[port]) < 0) return failures - 1;
  } else {
    write(bitsReg[0], code);
    write(bitsReg[1], code);
    write(rgbReg[0], rgbMode[0]);
    write(rgbReg[1], rgbMode[0]);
    write(boardRgbReg[0], rgbMode[0]);
    write(boardRgbReg[1], rgbMode[0]);
    write(dualTapReg[0], dualTap[0]);
    write(dualTapReg[1], dualTap[0]);
  }
  // Only a port with a PoCL-Lite register gets the Lite flag written.
  if (liteReg[port] != 0) write(liteReg[port], lite[port]);
  return failures;
}

// Turns one cached parameter into register writes. Ids with no register of their own, such as
// FG_PIXELDEPTH, succeed without writing.
int RSCamPort::writeParameter(unsigned int port, int paramId) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  switch (paramId) {
    case FG_CAMERA_TYPE: return writeCameraType(port);
    case FG_CAMPORT_CONFIG: return writePortConfig(port);
    case FG_FORMAT: return writeOutputFormat(port);
    // Alignment has no register; it only changes the derived pixel depth.
    case FG_BITALIGNMENT: derivePixelDepth(port); return 0;
    case FG_USEDVAL: return writeUseDval(port);
    case FG_RGB_MAP_RED:
    case FG_RGB_MAP_GREEN:
    case FG_RGB_MAP_BLUE: {
      // Two bits per component; a value from an unchecked source must not spill into the
      // neighbouring fields.
      const uint32_t order = (rgbMapRed[port] & 3) + 4 * (rgbMapGreen[port] & 3) +
                             16 * (rgbMapBlue[port] & 3) + 192;
      // Example: red 2, green 0, blue 1 packs to 2 + 0 + 16 + 192 = 210; 192 sets bits 6 and 7 of
      // the byte.
      board->registerWrite(pixelOrderReg[port], order);
      return 0;
    }
    case FG_CAMERA_LINK_CAMTYP: return writeInputFormat(port);
    default: return 0;
  }
}

// Writes the whole port in a fixed order and stops at the first nonzero result, which may be a
// negative failure count. FG_RGB_MAP_RED stands for all three mappings, since one write packs them
// together.
int RSCamPort::writeAllParameters(unsigned int port) {
  for (int id : {FG_CAMERA_TYPE, FG_CAMPORT_CONFIG, FG_CAMERA_LINK_CAMTYP, FG_FORMAT, FG_USEDVAL,
                 FG_BITALIGNMENT, FG_RGB_MAP_RED}) {
    const int result = writeParameter(port, id);
    if (result != 0) return result;
  }
  return 0;
}

// ---- parameter side ----

PSCamPort::PSCamPort(Fg_StdMaster* m, bool linkedPorts, bool colourA, bool colourB, bool areaA,
                     bool areaB)
    : TableSection(kCamPortParams, kCamPortCategories, nullptr, m) {
  // The master's flags are set before any lookup, because createParameters and the list selection
  // read them.
  master->setLinkedPorts(linkedPorts);
  master->setColourFlag(0, colourA ? 1 : 0);
  master->setColourFlag(1, colourB ? 1 : 0);
  master->setAreaCamera(0, areaA ? 1 : 0);
  master->setAreaCamera(1, areaB ? 1 : 0);

  // A single applet has no port-B registers: port B reuses port A's handles, so its writes land on
  // port A's registers.
  const bool dual = isDualApplet();
  auto lookupB = [&](uint32_t& handle, const char* name, uint32_t portA) {
    if (dual) lookupRegister(handle, name);
    else handle = portA;
  };
  lookupRegister(camPortConfigReg, "AACamPortConfig");
  lookupRegister(fullFlavourReg, "AACamPortFullFlavour");
  lookupRegister(boardCamPortConfigReg, "BACamPortConfig");
  lookupRegister(rgbReg[0], "AACamPortRgb");
  lookupRegister(lineCamReg[0], "AACamPortLineCam");
  lookupRegister(dualTapReg[0], "AACamPortDualTap");
  lookupRegister(bitsReg[0], "AACamPortBits");
  lookupRegister(useDvalReg[0], "AACamPortUseDval");
  lookupRegister(gateModeReg[0], "AAGateMode");
  lookupRegister(outputFormatReg[0], "AAOutputFormat");
  lookupRegister(boardRgbReg[0], "BACamPortRgb");
  lookupRegister(boardLineCamReg[0], "BACamPortLineCam");
  lookupRegister(enableReg[0], "AACamPortEnable");
  lookupB(rgbReg[1], "ABCamPortRgb", rgbReg[0]);
  lookupB(lineCamReg[1], "ABCamPortLineCam", lineCamReg[0]);
  lookupB(dualTapReg[1], "ABCamPortDualTap", dualTapReg[0]);
  lookupB(bitsReg[1], "ABCamPortBits", bitsReg[0]);
  lookupB(useDvalReg[1], "ABCamPortUseDval", useDvalReg[0]);
  lookupB(gateModeReg[1], "ABGateMode", gateModeReg[0]);
  lookupB(outputFormatReg[1], "ABOutputFormat", outputFormatReg[0]);
  lookupB(boardRgbReg[1], "BBCamPortRgb", boardRgbReg[0]);
  lookupB(boardLineCamReg[1], "BBCamPortLineCam", boardLineCamReg[0]);
  lookupB(enableReg[1], "ABCamPortEnable", enableReg[0]);
  // Both ports are enabled as soon as the handles are known, and the destructor writes 0 to the
  // same two registers. In a single applet both writes reach one register.
  board->registerWrite(enableReg[0], 1);
  board->registerWrite(enableReg[1], 1);
  // A liteReg left at 0 hides the PoCL-Lite inputs in describeLimits and skips the Lite write.
  lookupPortRegisters(pixelOrderReg, "PixelOrder");
  lookupPortRegisters(liteReg, "CamPortLite");

  // Parameters are created only after every handle and flag is in place.
  createParameters();
  // Registers FG_WIDTH against the port configuration and the output format, and FG_GEN_WIDTH
  // against the port configuration.
  registry->addDependency(0, FG_CAMPORT_CONFIG, FG_WIDTH, 1);
  registry->addDependency(0, FG_FORMAT, FG_WIDTH, 1);
  registry->addDependency(0, FG_CAMPORT_CONFIG, FG_GEN_WIDTH, 1);
}

PSCamPort::~PSCamPort() {
  board->registerWrite(enableReg[0], 0);
  board->registerWrite(enableReg[1], 0);
}

// The seven table records are made by the section pattern; the serial-colour mapping exists
// only for a port A that outputs colour from the start.
int PSCamPort::createParameters() {
  if (master->getColourFlag(0))
    for (const MappingSpec& s : kMappingParams)
      new VekParameter(this, PARAM_ENUM, s.displayName, s.fgName, s.id, nullptr, false);
  return 0;
}

// True for an unlinked port with colour; only then do the mapping lists, texts, access and
// category apply.
bool PSCamPort::serialColour(unsigned int port) const {
  return !master->getLinkedPorts() && master->getColourFlag(port) != 0;
}

// Maps a parameter id to its cache cell. Every cell is four bytes, and FG_CAMPORT_CONFIG has one
// cell for both ports, so a set through either port changes both.
void* PSCamPort::cacheOf(int paramId, unsigned int port) {
  switch (paramId) {
    case FG_CAMERA_TYPE: return &cameraType[port];
    case FG_CAMPORT_CONFIG: return &portConfig;
    case FG_USEDVAL: return &useDval[port];
    case FG_FORMAT: return &outputFormat[port];
    case FG_PIXELDEPTH: return &pixelDepth[port];
    case FG_CAMERA_LINK_CAMTYP: return &inputFormat[port];
    case FG_BITALIGNMENT: return &alignment[port];
    case FG_RGB_MAP_RED: return &rgbMapRed[port];
    case FG_RGB_MAP_GREEN: return &rgbMapGreen[port];
    case FG_RGB_MAP_BLUE: return &rgbMapBlue[port];
    default: return nullptr;
  }
}

// Copies four bytes, so value must point at room for a 32-bit integer; an id without a cell gives
// ERR_INVALID_PARAMETER.
int PSCamPort::getParameter(int paramId, void* value, unsigned int port) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  const void* cell = cacheOf(paramId, port);
  if (!cell) return ERR_INVALID_PARAMETER;
  std::memcpy(value, cell, sizeof(uint32_t));
  return 0;
}

void PSCamPort::applyInterfaceCodeRule(unsigned int port) {
  // Never switched back: a port that once delivered colour keeps two pixels per clock.
  if (!master->getLinkedPorts() && master->getColourFlag(port))
    master->setInterfaceCode(kTwoPixelInterfaceCode, port);
}

void PSCamPort::redescribe(unsigned int port) {
  describeLimits(port, false);
  describeAccess(port);
}

// Stores the new value into the cache with no range check and no register write; writeParameter
// does the writing. It then updates the master's flags and the descriptions that depend on them.
int PSCamPort::setParameter(int paramId, const void* value, unsigned int port) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  void* cell = cacheOf(paramId, port);
  if (!cell) return ERR_INVALID_PARAMETER;
  // Read as a 32-bit integer whatever the parameter, to match the four-byte cells.
  const int32_t v = *static_cast<const int32_t*>(value);
  std::memcpy(cell, &v, sizeof v);
  switch (paramId) {
    case FG_FORMAT:
      master->setFormat(port, v);
      // Example: switching port 1 to FG_COL48 sets its colour flag, and with unlinked ports also
      // its two-pixel interface code, so its next describeLimits offers kColourInputs.
      if (v == FG_GRAY16 || v == FG_GRAY) master->setColourFlag(port, 0);
      else if (v == FG_COL24 || v == FG_COL48) master->setColourFlag(port, 1);
      applyInterfaceCodeRule(port);
      break;
    case FG_CAMERA_LINK_CAMTYP: applyInterfaceCodeRule(port); break;
    case FG_CAMPORT_CONFIG: master->setLinkedPorts(v != 0); break;
    case FG_CAMERA_TYPE:
      // Camera type 0 is Area in kCameraTypes. Any change also sets gateMode to 3, which
      // writeCameraType writes for area cameras only.
      master->setAreaCamera(port, v == 0 ? 1 : 0);
      gateMode[port] = 3;
      break;
    default: break;
  }
  // The port configuration is common to both ports, and so are the lists it selects.
  if (paramId == FG_CAMPORT_CONFIG) {
    redescribe(0);
    redescribe(1);
  } else {
    redescribe(port);
  }
  return 0;
}

// For a format or configuration write, the cached input format is checked against the list the new
// state offers. When the registry reports a mismatch, the input registers are rewritten before the
// requested write runs.
int PSCamPort::writeParameter(unsigned int port, int paramId) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  if (paramId == FG_FORMAT || paramId == FG_CAMPORT_CONFIG) {
    // The new state may have dropped the port's input format from its list; the input
    // registers then follow the state before the requested write.
    VekParameter* input = registry->find(FG_CAMERA_LINK_CAMTYP);
    if (input && registry->validate(input, &inputFormat[port], port, 2) != 0)
      RSCamPort::writeParameter(port, FG_CAMERA_LINK_CAMTYP);
  }
  return RSCamPort::writeParameter(port, paramId);
}

// Mapping texts are set only when port 0 is unlinked serial colour.
int PSCamPort::describeTexts() {
  TableSection::describeTexts();
  if (serialColour(0))
    for (const MappingSpec& s : kMappingParams) registry->setDescription(s.id, s.text);
  return 0;
}

// Chooses the input list from two flags: linked colour gets kMediumColourInputs, linked grey
// kMediumGreyInputs, unlinked colour kColourInputs and unlinked grey kGreyInputs. Example: an
// unlinked grey port without a Lite register is offered 8 inputs, with one 10.
int PSCamPort::describeLimits(unsigned int port, bool apply) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  const bool linked = master->getLinkedPorts();
  const bool colour = master->getColourFlag(port) != 0;
  ParameterRegistry* r = registry;

  if (linked && colour)
    r->setEnumEntries(FG_CAMERA_LINK_CAMTYP, port, kMediumColourInputs,
                      entryCount(kMediumColourInputs), FG_CL_MEDIUM_RGB_30, apply);
  else if (linked)
    r->setEnumEntries(FG_CAMERA_LINK_CAMTYP, port, kMediumGreyInputs,
                      entryCount(kMediumGreyInputs), FG_CL_MEDIUM_8_BIT, apply);
  else if (colour)
    r->setEnumEntries(FG_CAMERA_LINK_CAMTYP, port, kColourInputs, entryCount(kColourInputs),
                      FG_CL_RGB, apply);
  else
    r->setEnumEntries(FG_CAMERA_LINK_CAMTYP, port, kGreyInputs,
                      liteReg[port] != 0 ? entryCount(kGreyInputs) : kGreyInputsWithoutLite,
                      FG_CL_SINGLETAP_8_BIT, apply);
  if (serialColour(port))
    for (const MappingSpec& s : kMappingParams)
      r->setEnumEntries(s.id, port, kMapping, entryCount(kMapping), s.def, apply);

  // The default follows the master: 0 (Area) when an area camera is set, 1 (Line) otherwise.
  r->setEnumEntries(FG_CAMERA_TYPE, port, kCameraTypes, entryCount(kCameraTypes),
                    master->getAreaCamera(port) ? 0 : 1, apply);
  // Defaults to 1 (Medium) while linked and 0 (Dual) otherwise; Full is offered but never the
  // default.
  r->setEnumEntries(FG_CAMPORT_CONFIG, port, kPortConfigs, entryCount(kPortConfigs),
                    master->getLinkedPorts() ? 1 : 0, apply);
  r->setIntLimits(FG_PIXELDEPTH, port, 0, 128, 1, 8, false);  // derived, never set
  r->setEnumEntries(FG_USEDVAL, port, kYesNo, entryCount(kYesNo), FG_YES, apply);
  // The colour state may have changed through the defaults above.
  if (master->getColourFlag(port))
    r->setEnumEntries(FG_FORMAT, port, kColourFormats, entryCount(kColourFormats), FG_COL24, apply);
  else
    r->setEnumEntries(FG_FORMAT, port, kGreyFormats, entryCount(kGreyFormats), FG_GRAY, apply);
  r->setEnumEntries(FG_BITALIGNMENT, port, kAlignments, entryCount(kAlignments), FG_RIGHT_ALIGNED,
                    apply);
  return 0;
}

// Mapping access is 1 for the parallel FG_CL_RGB input and 7 for every other input, the same two
// codes the parameter table uses.
int PSCamPort::describeAccess(unsigned int port) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  TableSection::describeAccess(port);
  if (serialColour(port)) {
    const int access = inputFormat[port] == FG_CL_RGB ? 1 : 7;
    for (const MappingSpec& s : kMappingParams) registry->setAccess(s.id, port, access, 1, 1, 1);
  }
  return 0;
}

// Drops the Serial RGB Mapping category unless the port is unlinked serial colour; every other
// category is kept.
bool PSCamPort::categoryWanted(const CategorySpec& c, unsigned int port) const {
  return &c != &kCamPortCategories[kSerialRgbCategory] || serialColour(port);
}

// Port A's colour flag picks the page for both ports; the argument is not used.
const char* PSCamPort::documentationPath(int) {
  return master->getColourFlag(0) ? "feature_blocks/PSCameraLink/PSCameraLink_RGB48.html"
                                  : "feature_blocks/PSCameraLink/PSCameraLink_Gray16.html";
}
