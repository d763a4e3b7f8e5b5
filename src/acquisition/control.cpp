/*
 * RSControl finds the global control block's registers by name and drives per-port work, reset and
 * SDRAM-enable writes, plus a bus clock measurement made by timing a hardware counter against the
 * host's performance counter. The register ids stay zero until lookupRegisters runs. PSControl
 * puts a static table of applet-wide parameters over those registers. It answers reads from board,
 * master, image-control and registry state, and merges the two ports' camera status when the
 * master links them. Only the port, timeout and global-access parameters can be written.
 */
#include "acquisition/control.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "acquisition/image_control.h"
#include "acquisition/std_master.h"
#include "board/tessaro_board.h"
#include "velmora_os/os.h"
#include "velmora_params.h"

RSControl::RSControl(Fg_StdMaster* m) : RSMaster(m) {}

// A dual applet has a separate B buffer-status register. Otherwise port 1 aliases port 0's
// register, so readBufferStatus(1) reads the same value as readBufferStatus(0).
void RSControl::lookupRegisters() {
  lookupRegister(camSelectReg, "AACamSelect");
  lookupPortRegisters(sdramEnableReg, "SdramEnable");
  lookupPortRegisters(globalWorkReg, "global_work");
  lookupPortRegisters(resetReg, "Reset");
  bufferStatusReg[0] = board->getHwdRegisterByName("AABufferStatus", nullptr);
  bufferStatusReg[1] =
      isDualApplet() ? board->getHwdRegisterByName("ABBufferStatus", nullptr) : bufferStatusReg[0];
}

// Every global-work or reset write is followed by a read of camera 0's status; the value read is
// discarded.
void RSControl::pollCameraStatus() { board->getCameraStatus(0); }

int RSControl::setGlobalWork(unsigned int port, int value) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  // Only the low 8 bits are written, so 257 writes 1.
  const int result = board->registerWrite(globalWorkReg[port], static_cast<uint8_t>(value));
  pollCameraStatus();
  return result;
}

int RSControl::setReset(unsigned int port, int value) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  const int result = board->registerWrite(resetReg[port], static_cast<uint32_t>(value));
  pollCameraStatus();
  return result;
}

int RSControl::pulseReset(unsigned int port) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  int sum = 0;
  // Five writes of 1 followed by one write of 0. The summed result is 0 when all six writes return
  // 0.
  for (int i = 0; i < 6; ++i) sum += setReset(port, i < 5 ? 1 : 0);
  return sum;
}

int RSControl::setSdramEnable(unsigned int port, int value) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  return board->registerWrite(sdramEnableReg[port], static_cast<uint32_t>(value));
}

int64_t RSControl::readBufferStatus(unsigned int port) {
  // A bad port or an unfound register reads as 0, which callers cannot tell apart from a real
  // status of 0.
  if (!isValidPort(port) || bufferStatusReg[port] == 0) return 0;
  return board->registerRead(bufferStatusReg[port]);
}

// The counter is started by the writes 1 and 2 and stopped by 0 after about 100 ms. The elapsed
// time comes from the host counter read around the sleep, not from the nominal sleep length. For
// example, a count of 6250000 over 0.1 s gives 62.5e6 per second, times 1.6, divided by 1e6, which
// is 100 MHz.
double RSControl::measureBusClock() {
  namespace os = velmora::os;
  const int64_t frequency = os::performanceFrequency();
  if (frequency <= 0) return 0.0;
  const uint32_t ctrl = board->getHwdRegisterByName("AAFreqCountCtrl", nullptr);
  const uint32_t count = board->getHwdRegisterByName("AAFreqCount", nullptr);
  // Without a count register there is nothing to measure: a failed measurement, not a figure
  // made from a failed read. It is tried again at the next query.
  if (count == 0) return 0.0;
  board->registerWrite(ctrl, 1);
  board->registerWrite(ctrl, 2);
  const int64_t t0 = os::performanceCounter();
  os::sleepMs(100);
  board->registerWrite(ctrl, 0);
  const int64_t t1 = os::performanceCounter();
  const int64_t raw = board->registerRead(count);
  // A read of -1 counts as a failed read. Equal timestamps would divide by zero.
  if (raw == -1 || t1 == t0) return 0.0;
  // Only the low 32 bits of the count are used.
  const double n = static_cast<double>(static_cast<uint32_t>(raw));
  const double seconds = static_cast<double>(t1 - t0) / static_cast<double>(frequency);
  return n / seconds * 1.6 / 1000000.0;
}

// Only FG_PORT reaches the hardware. With no AACamSelect register it succeeds without writing
// anything. Timeout and global access live on the host side, and any other id gives -1.
int RSControl::writeParameter(unsigned int, int paramId) {
  switch (paramId) {
    case FG_PORT:
      if (camSelectReg == 0) return 0;
      return board->registerWrite(camSelectReg,
                                  static_cast<uint64_t>(static_cast<int64_t>(master->getCurrentPort())));
    case FG_TIMEOUT:
    case FG_GLOBAL_ACCESS: return 0;
    default: return -1;
  }
}

// Nothing is pushed in bulk; the port select is written only through writeParameter.
int RSControl::writeAllParameters(unsigned int) { return 0; }

namespace {

const EnumEntry kGlobalAccessEntries[] = {
    {"Auto", 0, "NONE"}, {"Read", 1, "RO"}, {"Read Write", 3, "RW"}, {"Read Write Change", 7, "RW_Change"}};

// Read-only information parameters share everything but their names and texts.
constexpr ParamSpec info(int id, const char* fg, const char* display, const char* text,
                         int attrB = 0) {
  return {.id = id, .fgName = fg, .displayName = display, .type = PARAM_INT32,
          .description = text, .access = 1, .attrB = attrB, .save = 0};
}

// All three clock parameters are read-only doubles limited to 0 to 1024 in steps of 2.
// describeLimitsOf replaces the default for two of them at run time.
constexpr ParamSpec clock(int id, const char* fg, const char* display, const char* text,
                          double def) {
  return {.id = id, .fgName = fg, .displayName = display, .type = PARAM_DOUBLE, .unit = "[MHz]",
          .description = text, .access = 1, .save = 0, .min = 0.0, .max = 1024.0, .step = 2.0,
          .def = def};
}

// Read-only string parameters. They differ only in their names, description and file filter.
constexpr ParamSpec text(int id, const char* fg, const char* display, const char* descr,
                         const char* filter) {
  return {.id = id, .fgName = fg, .displayName = display, .type = PARAM_STRING,
          .description = descr, .access = 1, .attrB = 0, .save = 0, .fileFilter = filter};
}

// FG_APC_STOP_TIMEOUT gives only its id, names and type, and it is not listed in any category.
const ParamSpec kControlParams[] = {
    {.id = FG_PORT, .fgName = "FG_PORT", .displayName = "Active Port", .type = PARAM_INT32,
     .unit = "[A,B]", .description = "Framegrabber active port.", .access = 7, .attrB = 0,
     .save = 1, .min = 0, .max = 1, .step = 1, .def = 0, .apply = true},
    {.id = FG_TIMEOUT, .fgName = "FG_TIMEOUT", .displayName = "Timeout", .type = PARAM_INT32,
     .unit = "[s]", .description = "Framegrabber image timeout.", .access = 7, .attrB = 1,
     .save = 1, .min = 2, .max = 2147483646, .step = 1, .def = 1000000, .apply = true},
    info(FG_CAMSTATUS, "FG_CAMSTATUS", "Camera Status", "Camera Status.", 1),
    info(FG_TWOCAMMODEL, "FG_TWOCAMMODEL", "Is Two Cam", "Is a Dual Applet."),
    info(FG_TRANSFER_LEN, "FG_TRANSFER_LEN", "Transfer Lenght", "DMA Transfer Length."),
    info(FG_LINEALIGNMENT, "FG_LINEALIGNMENT", "Line Alignment", "Line Alignment."),
    info(FG_CAMSTATUS_EXTENDED, "FG_CAMSTATUS_EXTENDED", "Camera Status Ext.",
         "Camera Status Extended."),
    {.id = FG_REVNR, .fgName = "FG_REVNR", .displayName = "Revision", .type = PARAM_DOUBLE,
     .description = "Software revision number.", .access = 1, .attrB = 0, .save = 0},
    info(FG_IMAGE_TAG, "FG_IMAGE_TAG", "Image Tag", "Image Tag."),
    info(FG_TIMESTAMP, "FG_TIMESTAMP", "Time Stamp", "Time Stamp."),
    info(FG_TIMESTAMP_LONG, "FG_TIMESTAMP_LONG", "Time Stamp 64", "Time Stamp Long."),
    info(FG_APPLET_ID, "FG_APPLET_ID", "Applet ID", "Returns the Applet ID.", 1),
    info(FG_APPLET_VERSION, "FG_APPLET_VERSION", "Applet Version", "Returns the Applet Version.", 1),
    info(FG_APPLET_REVISION, "FG_APPLET_REVISION", "Applet Revision",
         "Returns the Applet Revision.", 1),
    info(FG_DMASTATUS, "FG_DMASTATUS", "DMA Status", "Returns the status of the DMA transmission.",
         1),
    clock(FG_PLX_CLK, "FG_PLX_CLK", "PCI Clock", "The frequency of the PCIe Clock.", 100.0),
    clock(FG_MEASURED_PCIE_CLK, "FG_MEASURED_PCIE_CLK", "Measured PCIe Frequency",
          "Returns a measured value of the PCIe Bus frequency.", 0.0),
    clock(FG_FPGA_CLK, "FG_FPGA_CLK", "FPGA Clock",
          "Returns the frequency of the FPGA Clock. This frequency can not be changed.", 400.0),
    {.id = FG_GLOBAL_ACCESS, .fgName = "FG_GLOBAL_ACCESS", .displayName = "Global Access Attribute",
     .type = PARAM_ENUM, .description = "Attribute for all the parameters.", .access = 7,
     .attrB = 1, .save = 1, .def = 0, .apply = true, .entries = kGlobalAccessEntries},
    text(FG_DOC_URL, "FG_DOC_URL", "Doc URL", "Relative path to the module documentation.",
         "*.html"),
    text(FG_PARAM_DESCR, "FG_PARAM_DESCR", "Parameter Description",
         "Return a short parameter description.", ""),
    text(FG_REG_VALUE_STRING, "FG_REG_VALUE_STRING", "Reg. value as a string",
         "Return the reg value as a string (only possible in debug version).", ""),
    {.id = FG_APC_STOP_TIMEOUT, .fgName = "FG_APC_STOP_TIMEOUT",
     .displayName = "Timeout APC - Stop Acquire", .type = PARAM_INT32},
};

// A single category lists every parameter of the table except FG_APC_STOP_TIMEOUT.
const CategorySpec kControlCategories[] = {
    {"Miscellaneous", -1,
     {FG_PORT, FG_TIMEOUT, FG_CAMSTATUS, FG_TWOCAMMODEL, FG_TRANSFER_LEN, FG_LINEALIGNMENT,
      FG_CAMSTATUS_EXTENDED, FG_REVNR, FG_IMAGE_TAG, FG_TIMESTAMP, FG_TIMESTAMP_LONG, FG_APPLET_ID,
      FG_APPLET_VERSION, FG_APPLET_REVISION, FG_DMASTATUS, FG_PLX_CLK, FG_MEASURED_PCIE_CLK,
      FG_FPGA_CLK, FG_GLOBAL_ACCESS, FG_DOC_URL, FG_PARAM_DESCR, FG_REG_VALUE_STRING}},
};

// The caller's buffer must hold an int32_t; wider values are truncated to 32 bits.
void putInt(void* value, int64_t v) { *static_cast<int32_t*>(value) = static_cast<int32_t>(v); }
void putDouble(void* value, double v) { *static_cast<double*>(value) = v; }

}  // namespace

PSControl::PSControl(Fg_StdMaster* m)
    : TableSection(kControlParams, kControlCategories, "feature_blocks/PSMisc/FB_Miscellaneous.html",
                   m) {}

// For the PCI and FPGA clocks, the default is computed from the board when the limits are
// described. For example, getPlxClk returning 62.5 gives a default of 100.
int PSControl::describeLimitsOf(const ParamSpec& s, unsigned int port, bool apply) {
  // The nominal clocks follow the board's.
  if (s.id == FG_PLX_CLK || s.id == FG_FPGA_CLK) {
    const double def = (s.id == FG_PLX_CLK ? board->getPlxClk() : board->getFPGAClk()) * 1.6;
    return registry->setDoubleLimits(s.id, port, s.min, s.max, s.step, def, false);
  }
  return describeStaticLimits(s, port, apply);
}

// With linked ports the result is 1 only if both cameras set bit 0. Statuses 3 and 2 give 3 & 2 =
// 2, and 2 & 1 = 0.
int PSControl::cameraStatus(unsigned int port, int32_t* value) {
  if (master->getLinkedPorts())
    *value = (board->getCameraStatus(0) & board->getCameraStatus(1)) & 1;
  else
    *value = board->getCameraStatus(static_cast<int>(port)) & 1;
  return 0;
}

// Each port's status ORs the camera status with its buffer status. Linked ports AND bits 0 to 2,
// OR bits 3 to 5, and take the larger of the two bit-6-7 fields. For 0x41 and 0x89 that gives 0x01
// | 0x08 | 0x80 = 0x89. Bits above 7 survive only when the ports are not linked.
int PSControl::cameraStatusExtended(unsigned int port, int32_t* value) {
  auto status = [&](unsigned int p) {
    return static_cast<uint32_t>(board->getCameraStatus(static_cast<int>(p))) |
           static_cast<uint32_t>(readBufferStatus(p));
  };
  if (!master->getLinkedPorts()) {
    *value = static_cast<int32_t>(status(port));
    return 0;
  }
  const uint32_t s0 = status(0), s1 = status(1);
  const uint32_t high = (s0 & 0xC0) > (s1 & 0xC0) ? (s0 & 0xC0) : (s1 & 0xC0);
  *value = static_cast<int32_t>(((s0 & s1) & 0x07) | ((s0 | s1) & 0x38) | high);
  return 0;
}

// The result is measured once and cached. A failed measurement returns 0.0, which leaves the cache
// empty, so the next query measures again.
double PSControl::busClock() {
  if (measuredClock == 0.0) measuredClock = measureBusClock();
  return measuredClock;
}

int PSControl::getParameter(int paramId, void* value, unsigned int port) {
  // Camera status is handled before the port check, so an out-of-range port reads 0 with success
  // instead of ERR_INVALID_PORT.
  if (paramId == FG_CAMSTATUS || paramId == FG_CAMSTATUS_EXTENDED) {
    const bool valid = isDualApplet() ? port <= 1 : port == 0;
    if (!valid) {
      putInt(value, 0);
      return 0;
    }
    auto* out = static_cast<int32_t*>(value);
    return paramId == FG_CAMSTATUS ? cameraStatus(port, out) : cameraStatusExtended(port, out);
  }
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  switch (paramId) {
    case FG_PORT: putInt(value, master->getCurrentPort()); return 0;
    case FG_TIMEOUT: putInt(value, master->getImageControl()->getImageTimeout(port)); return 0;
    case FG_TWOCAMMODEL: putInt(value, isDualApplet() ? 1 : 0); return 0;
    case FG_LINEALIGNMENT: putInt(value, master->getLineAlignment()); return 0;
    case FG_REVNR: putDouble(value, 3.008); return 0;
    case FG_APPLET_ID: putInt(value, board->getAppletId()); return 0;
    case FG_APPLET_VERSION: putInt(value, board->getAppletVersion()); return 0;
    case FG_APPLET_REVISION: putInt(value, board->getAppletRevision()); return 0;
    case FG_DMASTATUS:
      putInt(value, master->getImageControl()->getImageDMATransferActive(port) ? 1 : 0);
      return 0;
    case FG_PLX_CLK:
    // The nominal PCI clock and the measured one both report the same measured bus clock.
    case FG_MEASURED_PCIE_CLK: putDouble(value, busClock()); return 0;
    // Computed from getPlxClk, so a PLX clock of 100 reads as 400.
    case FG_FPGA_CLK: putDouble(value, board->getPlxClk() * 4.0); return 0;
    case FG_GLOBAL_ACCESS: putInt(value, registry->getGlobalAccess()); return 0;
    // The buffer is in/out. It holds a parameter name on entry and is overwritten with the path
    // when one is found, otherwise it is left unchanged. It must be large enough for the path.
    case FG_DOC_URL: {
      char* text = static_cast<char*>(value);
      if (const char* path = registry->documentationPathOf(text)) std::strcpy(text, path);
      return 0;
    }
    case FG_PARAM_DESCR: {
      char* text = static_cast<char*>(value);
      const VekParameter* record = registry->findByFgName(text);
      if (record && !record->description.empty()) std::strcpy(text, record->description.c_str());
      return 0;
    }
    case FG_REG_VALUE_STRING: {
      char* text = static_cast<char*>(value);
      // The name is copied out, at most 511 characters, because sprintf writes its output over the
      // same buffer it came from. For example, register X holding 255 gives "X= 255 (0xff)".
      char name[512];
      const size_t n = strnlen(text, sizeof name - 1);
      std::memcpy(name, text, n);
      name[n] = '\0';
      const int64_t v = board->registerRead(board->getHwdRegisterByName(name, nullptr));
      std::sprintf(text, "%s= %" PRId64 " (0x%" PRIx64 ")", name, v, static_cast<uint64_t>(v));
      return 0;
    }
    default: return ERR_INVALID_PARAMETER;
  }
}

int PSControl::setParameter(int paramId, const void* value, unsigned int port) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  // The value is read as an int32_t for every parameter id, before the id is checked.
  const int32_t v = *static_cast<const int32_t*>(value);
  switch (paramId) {
    case FG_TIMEOUT: return master->getImageControl()->setImageTimeout(port, v);
    case FG_PORT:
      // The master's current port changes first, and then the camera-select register is written
      // from it.
      master->setCurrentPort(v);
      return writeParameter(port, FG_PORT);
    case FG_GLOBAL_ACCESS: registry->setGlobalAccess(v); return 0;
    default: return ERR_INVALID_PARAMETER;
  }
}
