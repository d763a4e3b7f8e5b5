/*
 * Fg_ImageControl keeps per-channel acquisition state and forwards DMA start, stop and wait to the
 * board, translating the library's codes with tableCode. StartAcquire records the memory and mode
 * before starting the transfer. stopImageAcquire needs the acquisition-started flag, which
 * setImageAcqStarted sets, together with the same memory handle. When a control block is attached,
 * stopping also clears global work and pulses the channel's reset.
 */
#include "acquisition/image_control.h"

#include "acquisition/control.h"
#include "board/tessaro_board.h"
#include "velmora_errors.h"
#include "zefo_hw.h"

namespace {

// The hardware library's own codes mean nothing to a host reading the applet's error table.
// The time-out of a picture wait stays the library's: hosts tell it from a failure by it.
int tableCode(int boardCode) {
  // Positive results pass through unchanged. Any unlisted negative code becomes
  // ERR_INVALID_PARAMETER.
  switch (boardCode) {
    case ZEFO_ERR_NO_BOARD_HANDLE: return ERR_NO_BOARD_HANDLE;
    case ZEFO_ERR_TIMEOUT: return ZEFO_ERR_TIMEOUT;
    case ZEFO_ERR_NOT_CONFIGURED: return ERR_NOT_CONFIGURED;
    case ZEFO_ERR_DMA_BUSY: return ERR_ALREADY_STARTED;
    case ZEFO_ERR_DMA_IDLE:
    case ZEFO_ERR_ABORTED: return ERR_NOT_STARTED;
    case ZEFO_ERR_NO_MEMORY: return ERR_NO_MEMORY;
    case -101: return ERR_FUNCTION_NOT_BOUND;  // the library could not be bound
    default: return boardCode < 0 ? ERR_INVALID_PARAMETER : boardCode;
  }
}

}  // namespace

Fg_ImageControl::Fg_ImageControl(Fg_TessaroBoard* b)
    : board(b), log(b ? b->getLog() : nullptr) {}

int Fg_ImageControl::setMemHandle(unsigned int channel, void* handle) {
  if (!valid(channel)) return ERR_INVALID_PARAMETER;
  memHandle[channel] = handle;
  return 0;
}

void* Fg_ImageControl::getMemHandle(unsigned int channel) const {
  return valid(channel) ? memHandle[channel].load() : nullptr;
}

void Fg_ImageControl::setImageAcqStarted(unsigned int channel, bool flag) {
  if (valid(channel)) acquisitionStarted[channel] = flag;
}

bool Fg_ImageControl::getImageAcqStarted(unsigned int channel) const {
  return valid(channel) && acquisitionStarted[channel];
}

void Fg_ImageControl::setImageDMAMode(unsigned int channel, int mode) {
  if (valid(channel)) dmaMode[channel] = mode;
}

void Fg_ImageControl::setImageDMATransferActive(unsigned int channel, bool flag) {
  if (valid(channel)) transferActive[channel] = flag;
}

bool Fg_ImageControl::getImageDMATransferActive(unsigned int channel) const {
  return valid(channel) && transferActive[channel];
}

int Fg_ImageControl::setImageTimeout(unsigned int channel, int seconds) {
  if (!valid(channel)) return ERR_INVALID_PARAMETER;
  imageTimeout[channel] = seconds;
  return 0;
}

int Fg_ImageControl::getImageTimeout(unsigned int channel) const {
  return valid(channel) ? imageTimeout[channel].load() : 0;
}

void Fg_ImageControl::setImageSize(unsigned int channel, uint32_t pixels) {
  if (valid(channel)) imageSize[channel] = pixels;
}

int Fg_ImageControl::StartAcquire(int picCount, int mode, unsigned int channel, void* handle) {
  if (!valid(channel)) return ERR_INVALID_PARAMETER;
  memHandle[channel] = handle;
  int transferCode;
  // Only modes 1 and 2 are accepted, mapping to transfer codes 16 and 32.
  if (mode == 1) transferCode = 16;
  else if (mode == 2) transferCode = 32;
  else return ERR_INVALID_PARAMETER;
  dmaMode[channel] = mode;
  const int result = board->dmaVirtualReadExtAsync(channel, 0, handle, transferCode, picCount,
                                                   imageTimeout[channel]);
  // A failure clears the transfer flag. Success leaves it to setImageDMATransferActive.
  if (result < 0) transferActive[channel] = false;
  return tableCode(result);
}

int Fg_ImageControl::stopImageAcquire(unsigned int channel, void* handle) {
  if (!valid(channel) || !acquisitionStarted[channel]) return ERR_NOT_STARTED;
  // Only the memory the acquisition was started with names it.
  if (handle != memHandle[channel]) return ERR_INVALID_PARAMETER;
  const int result = board->dmaVirtualStopTransferExt(channel);
  // On success, work is switched off before the reset pulse and both flags are cleared.
  if (result == 0) {
    if (control) {
      control->setGlobalWork(channel, 0);
      control->pulseReset(channel);
    }
    acquisitionStarted[channel] = false;
    transferActive[channel] = false;
    return 0;
  }
  // On failure the reset pulse comes first, and the started and transfer flags stay set. Without a
  // control block no registers are written on either path.
  if (control) {
    control->pulseReset(channel);
    control->setGlobalWork(channel, 0);
  }
  return ERR_DMA_STOP_FAILED;
}

int Fg_ImageControl::getLastPicNumberEx(unsigned int channel, void* handle) {
  const int result = board->dmaTestVirtualBufferStatus(channel, handle);
  // Every negative status becomes ERR_PICTURE_STATUS instead of going through tableCode.
  return result < 0 ? ERR_PICTURE_STATUS : result;
}

int Fg_ImageControl::getLastPicNumberBlockingEx(unsigned int channel, int picNr, int timeout,
                                                void* handle) {
  // A single-port applet always waits on channel 0, whatever channel is passed.
  if (!board->isDualApplet()) channel = 0;
  return tableCode(board->dmaVirtualWaitForBuffer(channel, picNr, handle, timeout));
}

int Fg_ImageControl::getImageStatus(unsigned int channel, int param, int, void*) const {
  // Only query 100 is answered: 0 while the acquisition is started, 1 otherwise.
  if (param != 100) return ERR_INVALID_PARAMETER;
  return getImageAcqStarted(channel) ? 0 : 1;
}
