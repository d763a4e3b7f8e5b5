/*
 * Keeps each port's acquisition window in pixels and lines and writes it to the area registers in
 * units of the port's clock: width and height as a count minus one, offsets as a plain count. With
 * linked ports, all values are kept under port 0 and written to both ports' register sets. The
 * parameter side also tells the image control the image size whenever width or height is written.
 * It sets the width limits from the bit range of the width register.
 */
#include "feature_blocks/window.h"

#include "acquisition/image_control.h"
#include "acquisition/std_master.h"
#include "board/tessaro_board.h"
#include "velmora_params.h"

RSWindow::RSWindow(Fg_StdMaster* m) : RSMaster(m) {}

int RSWindow::writePortRegister(unsigned int port, int paramId) {
  // Linked ports share port A's values; port A's factors apply to both register sets.
  const unsigned int src = master->getLinkedPorts() ? 0 : port;
  // Example: a width of 1024 at 4 pixels per clock writes 255, and an x offset of 64 writes 16;
  // FG_FORMAT rewrites the width because the width depends on pixelsPerClock.
  switch (paramId) {
    case FG_WIDTH:
    case FG_FORMAT: return board->registerWrite(areaWidthReg[port], width[src] / master->pixelsPerClock(src) - 1);
    case FG_HEIGHT: return board->registerWrite(areaHeightReg[port], height[src] / master->linesPerClock(src) - 1);
    case FG_XOFFSET: return board->registerWrite(areaXPosReg[port], xOffset[src] / master->pixelsPerClock(src));
    case FG_YOFFSET: return board->registerWrite(areaYPosReg[port], yOffset[src] / master->linesPerClock(src));
    default: return ERR_INVALID_PARAMETER;
  }
}

int RSWindow::writeParameter(unsigned int port, int paramId) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  // Linked ports: port 0's register set is written first, and port 1's only when that succeeded;
  // both take port 0's values whichever port was named.
  if (!master->getLinkedPorts()) return writePortRegister(port, paramId);
  const int result = writePortRegister(0, paramId);
  return result != 0 ? result : writePortRegister(1, paramId);
}

int RSWindow::writeAllParameters(unsigned int port) {
  // Fixed order, stopping at the first failure; writeParameter is virtual, so through PSWindow
  // each width and height write also updates the image size.
  for (int id : {FG_WIDTH, FG_HEIGHT, FG_XOFFSET, FG_YOFFSET}) {
    const int result = writeParameter(port, id);
    if (result != 0) return result;
  }
  return 0;
}

namespace {

constexpr ParamSpec windowParam(int id, const char* fg, const char* display, const char* text) {
  return {.id = id, .fgName = fg, .displayName = display, .type = PARAM_INT32,
          .unit = "[pixels]", .description = text, .access = 3, .attrA = 1, .attrB = 1, .save = 1};
}

const ParamSpec kWindowParams[] = {
    windowParam(FG_WIDTH, "FG_WIDTH", "Width", "Image width of the acquisition window."),
    windowParam(FG_HEIGHT, "FG_HEIGHT", "Height", "Image height of the acquisition window."),
    windowParam(FG_XOFFSET, "FG_XOFFSET", "XOffset", "Horizontal offset of the image."),
    windowParam(FG_YOFFSET, "FG_YOFFSET", "YOffset", "Vertical offset of the image."),
};

const CategorySpec kWindowCategories[] = {
    {"ROI", -1, {FG_WIDTH, FG_HEIGHT, FG_XOFFSET, FG_YOFFSET}},
};

}  // namespace

PSWindow::PSWindow(Fg_StdMaster* m, int32_t maxW, uint32_t defW, uint32_t defH, int32_t inc)
    : TableSection(kWindowParams, kWindowCategories, "feature_blocks/PSWindow/PSWindow.html", m),
      maxWidth(maxW), defaultWidth(defW), defaultHeight(defH), widthIncrement(inc) {
  lookupPortRegisters(areaHeightReg, "AreaHeight");
  lookupPortRegisters(areaWidthReg, "AreaWidth");
  lookupPortRegisters(areaXPosReg, "AreaXPos");
  lookupPortRegisters(areaYPosReg, "AreaYPos");
}

void* PSWindow::cacheOf(int paramId, unsigned int port) {
  switch (paramId) {
    case FG_WIDTH: return &width[port];
    case FG_HEIGHT: return &height[port];
    case FG_XOFFSET: return &xOffset[port];
    case FG_YOFFSET: return &yOffset[port];
    default: return nullptr;
  }
}

int PSWindow::setParameter(int paramId, const void* value, unsigned int port) {
  // With linked ports every value is stored under port 0, the one writePortRegister reads.
  return TableSection::setParameter(paramId, value, master->getLinkedPorts() ? 0 : port);
}

int PSWindow::writeParameter(unsigned int port, int paramId) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  if (paramId == FG_WIDTH || paramId == FG_HEIGHT)
    master->getImageControl()->setImageSize(port, width[port] * height[port]);
  return RSWindow::writeParameter(port, paramId);
}

int PSWindow::describeLimits(unsigned int port, bool apply) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  const int v = master->linesPerClock(port);
  // -1 means use the port's pixels per clock; it is resolved at the first describe and then kept.
  if (widthIncrement == -1) widthIncrement = master->pixelsPerClock(port);
  constexpr int kMaxHeight = 65535;
  const int h = master->pixelsPerClock(port);
  int err = 0;
  // Only port A's width register is measured, and its limit serves both ports.
  const int bits = board->getRegisterBitRange(areaWidthReg[0], &err);
  // The register counts clocks, so the widest window is 2^bits clocks times pixels per clock.
  // Example: 12 bits at 4 pixels per clock give 16384, clamped to a maxWidth of 8192; a lookup
  // error, or a product that wrapped negative, also gives maxWidth.
  const uint32_t span = bits >= 32 ? 0xFFFFFFFFu : (1u << (bits > 0 ? bits : 0));
  int32_t wmax = static_cast<int32_t>(span * static_cast<uint32_t>(h));
  if (err != 0 || wmax >= maxWidth) wmax = maxWidth;
  if (wmax < 0) wmax = maxWidth;
  // Widths run from two increments up to wmax in whole increments; heights and y offsets step by
  // lines per clock up to 65535.
  registry->setIntLimits(FG_WIDTH, port, 2 * widthIncrement, wmax, widthIncrement,
                         static_cast<int>(defaultWidth), apply);
  registry->setIntLimits(FG_HEIGHT, port, v, kMaxHeight, v, static_cast<int>(defaultHeight), apply);
  registry->setIntLimits(FG_XOFFSET, port, 0, wmax, widthIncrement, 0, apply);
  registry->setIntLimits(FG_YOFFSET, port, 0, kMaxHeight, v, 0, apply);
  return 0;
}
