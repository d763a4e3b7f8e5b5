/*
 * Fg_StdMaster owns one opened board together with the parameter registry, image control and
 * control section it builds in its constructor, and it deletes them in its destructor. Acquisition
 * calls accept DMA index 0 or 1, map it to a channel and drive the control section and image
 * control in a fixed order. Each outcome is stored as the last error. Parameter calls go through
 * the registry. Each port's interface code and output format decide its pixels and lines per
 * clock, which are recomputed on every query.
 */
#include "acquisition/std_master.h"

#include <memory>

#include "acquisition/control.h"
#include "acquisition/image_control.h"
#include "board/tessaro_board.h"
#include "parameters/parameter_registry.h"
#include "velmora_errors.h"

// The log stays null when no board is given.
Fg_StdMaster::Fg_StdMaster(Fg_TessaroBoard* b) : board(b) {
  log = board ? board->getLog() : nullptr;
  // Held until all three exist: a failing allocation leaves none of them behind (the board
  // stays the caller's then).
  auto ownRegistry = std::make_unique<ParameterRegistry>(this);
  auto ownImageControl = std::make_unique<Fg_ImageControl>(board);
  // The registry pointer is set before the control is built because the control is added through
  // it next. Ownership stays with ownRegistry until the end.
  registry = ownRegistry.get();
  auto ownControl = std::make_unique<PSControl>(this);
  registry->addSection(ownControl.get(), SECTION_ORDINARY);
  // Releases happen only after the last allocation, so an exception from any make_unique destroys
  // whatever was already built.
  control = ownControl.release();
  imageControl = ownImageControl.release();
  imageControl->setRSControl(control);
  registry = ownRegistry.release();
}

// The control is not deleted here on its own; it was added to the registry as a section. The board
// handed to the constructor is deleted last.
Fg_StdMaster::~Fg_StdMaster() {
  registry->destroySections();
  delete imageControl;
  delete registry;
  delete board;
}

uint32_t Fg_StdMaster::getDesignHandle() { return board ? board->getDesignHandle() : 0; }

bool Fg_StdMaster::isDualApplet() const { return board && board->isDualApplet(); }

// A positive board result counts as success: e.g. 3 is stored and returned as 0, and -7 as -7.
int Fg_StdMaster::Fg_configure(bool slaveMode) {
  const int result = board->configureBoard(slaveMode);
  return setLastError(result < 0 ? result : 0);
}

// In a dual applet each DMA index is its own channel. Otherwise both indices share channel 0, e.g.
// index 1 maps to 0.
unsigned int Fg_StdMaster::channelOf(unsigned int dmaIndex) const {
  return isDualApplet() ? dmaIndex : 0;
}

int Fg_StdMaster::Fg_AcquireEx(unsigned int dmaIndex, int picCount, int mode, void* memHandle) {
  return Fg_Acquire(dmaIndex, picCount, mode, memHandle);
}

int Fg_StdMaster::Fg_Acquire(unsigned int dmaIndex, int picCount, int mode, void* memHandle) {
  // The channel's state arrays have two used entries; anything else is no DMA channel here.
  if (dmaIndex >= 2) return setLastError(ERR_INVALID_PARAMETER);
  // A running channel keeps the memory it was started with: a refused second start must not
  // make another handle the one that stops it.
  if (!imageControl->getImageAcqStarted(channelOf(dmaIndex)))
    imageControl->setMemHandle(dmaIndex, memHandle);
  // Only modes 1 and 2 are accepted; e.g. mode 3 stores and returns ERR_INVALID_PARAMETER.
  if (mode != 1 && mode != 2) return setLastError(ERR_INVALID_PARAMETER);
  if (!memHandle) return setLastError(ERR_INVALID_PARAMETER);
  bool rewrite = false;
  // A single applet remembers the port it last acquired on. A call for the other port marks that
  // all of that port's parameters must be written before starting.
  if (!isDualApplet() && static_cast<int>(dmaIndex) != currentPort) {
    currentPort = static_cast<int>(dmaIndex);
    rewrite = true;
  }
  if (!board->isBoardConfigured()) return setLastError(ERR_NOT_CONFIGURED);
  // The rewrite waits until the board is known to be configured.
  if (!isDualApplet() && rewrite) registry->writeAll(dmaIndex);
  const unsigned int channel = channelOf(dmaIndex);
  if (imageControl->getImageAcqStarted(channel)) return setLastError(ERR_ALREADY_STARTED);
  // The channel is marked started before the reset and start. The mark is cleared again when
  // StartAcquire fails, so a later call can retry.
  imageControl->setImageAcqStarted(channel, true);
  control->pulseReset(channel);
  const int result = imageControl->StartAcquire(picCount, mode, channel, memHandle);
  // Global work is set whatever StartAcquire returned; only a non-negative result marks the DMA
  // transfer active.
  control->setGlobalWork(channel, 1);
  if (result >= 0) {
    imageControl->setImageDMATransferActive(channel, true);
    return setLastError(0);
  }
  imageControl->setImageAcqStarted(channel, false);
  return setLastError(result);
}

int Fg_StdMaster::Fg_stopAcquireEx(unsigned int dmaIndex, void* memHandle) {
  if (!memHandle || dmaIndex >= 2) return setLastError(ERR_INVALID_PARAMETER);
  if (!board->isBoardConfigured()) return setLastError(ERR_NOT_CONFIGURED);
  return setLastError(imageControl->stopImageAcquire(channelOf(dmaIndex), memHandle));
}

// A non-negative result is a picture number: e.g. 42 is returned as 42 while 0 is stored as the
// last error.
int Fg_StdMaster::Fg_getLastPicNumberEx(unsigned int dmaIndex, void* memHandle) {
  if (!memHandle || dmaIndex >= 2) return setLastError(ERR_INVALID_PARAMETER);
  const int result = imageControl->getLastPicNumberEx(dmaIndex, memHandle);
  setLastError(result < 0 ? result : 0);
  return result;
}

int Fg_StdMaster::Fg_getLastPicNumberBlockingEx(int picNr, unsigned int dmaIndex, int timeout,
                                                void* memHandle) {
  // A timeout of 0 is accepted; only negative ones are refused.
  if (timeout < 0 || !memHandle || dmaIndex >= 2) return setLastError(ERR_INVALID_PARAMETER);
  const int result =
      imageControl->getLastPicNumberBlockingEx(channelOf(dmaIndex), picNr, timeout, memHandle);
  setLastError(result < 0 ? result : 0);
  return result;
}

// Only an invalid index is stored as the last error. The status is returned as is, and a null
// handle is passed on.
int Fg_StdMaster::Fg_getStatusEx(int param, int data, unsigned int dmaIndex, void* memHandle) {
  if (dmaIndex > 1) return setLastError(ERR_INVALID_PARAMETER);
  return imageControl->getImageStatus(dmaIndex, param, data, memHandle);
}

int Fg_StdMaster::setParameter(int id, const void* value, unsigned int port, int valueType) {
  return setLastError(registry->setParameter(id, value, port, true, valueType));
}

int Fg_StdMaster::getParameter(int id, void* value, unsigned int port, int valueType) {
  return setLastError(registry->getParameter(id, value, port, valueType));
}

// With linked ports the code goes to both entries. Otherwise any nonzero port maps to entry 1,
// e.g. port 5. Granularity is not recomputed here but on the next pixelsPerClock or linesPerClock
// query.
void Fg_StdMaster::setInterfaceCode(int code, unsigned int port) {
  if (linkedPorts) {
    interfaceCode[0] = interfaceCode[1] = code;
  } else {
    interfaceCode[port != 0 ? 1 : 0] = code;
  }
}

int Fg_StdMaster::getInterfaceCode(unsigned int port) const { return interfaceCode[port != 0 ? 1 : 0]; }

void Fg_StdMaster::setFormat(unsigned int port, int format) {
  if (port >= 2) return;
  outputFormat[port] = format;
  updateGranularity(port);
}


// Code 27 gives 4 pixels and 1 line, code 16 gives 6 and 3, and code 0 gives 2 with output format
// 1 and 4 otherwise. An unlisted code gives 1 and 1.
void Fg_StdMaster::updateGranularity(unsigned int port) {
  if (port >= 2) return;
  int h = 1, v = 1;
  switch (interfaceCode[port]) {
    case 0: case 2: h = outputFormat[port] == 1 ? 2 : 4; break;
    case 1: case 7: case 10: case 15: case 20: case 21: case 24: case 27: h = 4; break;
    case 3: case 5: case 8: case 11: case 14: case 26: h = 2; break;
    case 12: case 13: case 18: case 22: case 23: case 28: h = 8; break;
    case 16: case 17: h = 6; v = 3; break;
    case 29: h = 3; break;
    case 30: h = 16; break;
    case 31: h = 6; break;
    default: break;
  }
  pixelsPerClock_[port] = h;
  linesPerClock_[port] = v;
}

// The value is recomputed before reading, so a changed interface code is always seen. Ports above
// 1 answer 1.
int Fg_StdMaster::pixelsPerClock(unsigned int port) {
  if (port >= 2) return 1;
  updateGranularity(port);
  return pixelsPerClock_[port];
}

int Fg_StdMaster::linesPerClock(unsigned int port) {
  if (port >= 2) return 1;
  updateGranularity(port);
  return linesPerClock_[port];
}

// Ports above 1 are ignored on set and read as 0.
void Fg_StdMaster::setColourFlag(unsigned int port, int flag) { if (port < 2) colourFlag[port] = flag; }
int Fg_StdMaster::getColourFlag(unsigned int port) const { return port < 2 ? colourFlag[port] : 0; }
void Fg_StdMaster::setAreaCamera(unsigned int port, int flag) { if (port < 2) areaCamera[port] = flag; }
int Fg_StdMaster::getAreaCamera(unsigned int port) const { return port < 2 ? areaCamera[port] : 0; }
