/*
 * Implements the board object. Register and DMA calls go to the hardware library with the stored
 * board handle, and register-table queries go to the design runtime with the stored design handle.
 * The object unloads its design handle on destruction unless it is 0, and it owns the log it
 * allocates. Only a successful configure call sets the configured flag.
 */
#include "board/tessaro_board.h"

#include "board/design_runtime.h"
#include "board/hardware_library.h"
#include "parameters/fg_log.h"

namespace {
// kRegisterNotFound is reported through err when the design has no register of that name;
// kDmaStopFailed replaces any negative stop result.
constexpr int kRegisterNotFound = -7040;
constexpr int kDmaStopFailed = -2042;
}  // namespace

Fg_TessaroBoard::Fg_TessaroBoard(uint32_t designHandle_, uint32_t boardHandle_)
    : boardHandle(boardHandle_), designHandle(designHandle_), log(new Fg_Log) {}

Fg_TessaroBoard::~Fg_TessaroBoard() {
  // A design handle of 0 is never passed to the runtime; the log is closed before it is freed.
  if (designHandle != 0) designrt::HwdUnloadHwdFile(designHandle);
  log->close();
  delete log;
}

// The runtime forwarder also answers 0 while the runtime cannot be loaded, so -7040 covers that
// case too. err is left untouched when a handle is found.
uint32_t Fg_TessaroBoard::getHwdRegisterByName(const char* name, int* err) {
  const uint32_t handle = designrt::HwdGetRegisterByName(designHandle, name);
  if (handle == 0 && err != nullptr) *err = kRegisterNotFound;
  return handle;
}

// Example: 0x100000002 goes out as low word 2 and high word 1.
int Fg_TessaroBoard::registerWrite(uint32_t handle, uint64_t value) {
  return hwlib::ZefoRegisterWrite(boardHandle, handle, static_cast<uint32_t>(value),
                                  static_cast<uint32_t>(value >> 32));
}

int64_t Fg_TessaroBoard::registerRead(uint32_t handle) {
  uint64_t value = 0;
  // Any negative library result, including -6 for board handle 0 and -101 while unbound, becomes
  // -1.
  if (hwlib::ZefoRegisterRead(boardHandle, handle, &value) < 0) return -1;
  return static_cast<int64_t>(value);
}

int Fg_TessaroBoard::getRegisterBitRange(uint32_t handle, int* /*err*/) {
  return designrt::HwdGetRegisterBitRange(designHandle, handle);
}

int Fg_TessaroBoard::getNrOfRegister(int* /*err*/) {
  return designrt::HwdGetNrOfRegister(designHandle);
}

const char* Fg_TessaroBoard::getRegisterName(int index, int* /*err*/) {
  return designrt::HwdGetRegisterName(designHandle, index);
}

int Fg_TessaroBoard::getRegisterDirection(int index, int* /*err*/) {
  return designrt::HwdGetRegisterDirection(designHandle, index);
}

// A failure leaves configured as it was, so an earlier success stays recorded.
int Fg_TessaroBoard::configureFPGA() {
  const int result = hwlib::ZefoConfigureFpga(boardHandle, designHandle);
  if (result < 0) return result;
  configured = true;
  return 0;
}

int Fg_TessaroBoard::configureSlave() {
  const int result = hwlib::ZefoConfigureSlave(boardHandle, designHandle);
  if (result < 0) return result;
  configured = true;
  return 0;
}

int Fg_TessaroBoard::configureBoard(bool slave) { return slave ? configureSlave() : configureFPGA(); }

int Fg_TessaroBoard::dmaVirtualReadExtAsync(uint32_t dma, int first, void* memory, int mode,
                                            int count, int size) {
  // Both reserved slots of the library call are passed as 0.
  return hwlib::ZefoDmaStartRead(boardHandle, dma, first, 0, memory, mode, count, 0, size);
}

int Fg_TessaroBoard::dmaVirtualStopTransferExt(uint32_t dma) {
  return hwlib::ZefoDmaStop(boardHandle, dma, 0, 0) < 0 ? kDmaStopFailed : 0;
}

int Fg_TessaroBoard::dmaTestVirtualBufferStatus(uint32_t dma, void* memory) {
  // Logs the port number before every status test.
  log->info("Port", static_cast<int>(dma));
  return hwlib::ZefoDmaTestBuffer(boardHandle, dma, memory);
}

int Fg_TessaroBoard::dmaVirtualWaitForBuffer(uint32_t dma, int picNr, void* memory,
                                             int timeoutSeconds) {
  return hwlib::ZefoDmaWaitForBuffer(boardHandle, dma, picNr, memory, timeoutSeconds);
}

int Fg_TessaroBoard::getDMATag(void* memory, int index) {
  return hwlib::ZefoGetDmaTag(boardHandle, memory, index);
}

int Fg_TessaroBoard::getDMALength(void* memory, int index) {
  return hwlib::ZefoGetDmaLength(boardHandle, memory, index);
}

int Fg_TessaroBoard::getCameraStatus(int index) {
  return hwlib::ZefoGetCameraStatusExtended(boardHandle, index);
}
