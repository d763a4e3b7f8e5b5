// Fg_ImageControl: acquisition state and image DMA of each channel.
#pragma once

#include <atomic>
#include <cstdint>

class Fg_TessaroBoard;
class Fg_Log;
class RSControl;

class Fg_ImageControl {
 public:
  // Four channel slots, though the master only ever passes channels 0 and 1.
  static constexpr int kChannels = 4;

  explicit Fg_ImageControl(Fg_TessaroBoard* board);

  // Only the pointer is stored. It stays null until the master calls this after building its
  // control.
  void setRSControl(RSControl* c) { control = c; }
  int setMemHandle(unsigned int channel, void* handle);
  void* getMemHandle(unsigned int channel) const;
  void setImageAcqStarted(unsigned int channel, bool flag);
  bool getImageAcqStarted(unsigned int channel) const;
  void setImageDMAMode(unsigned int channel, int mode);
  void setImageDMATransferActive(unsigned int channel, bool flag);
  bool getImageDMATransferActive(unsigned int channel) const;
  int setImageTimeout(unsigned int channel, int seconds);
  int getImageTimeout(unsigned int channel) const;
  void setImageSize(unsigned int channel, uint32_t pixels);

  int StartAcquire(int picCount, int mode, unsigned int channel, void* memHandle);
  int stopImageAcquire(unsigned int channel, void* memHandle);
  int getLastPicNumberEx(unsigned int channel, void* memHandle);
  int getLastPicNumberBlockingEx(unsigned int channel, int picNr, int timeout, void* memHandle);
  int getImageStatus(unsigned int channel, int param, int data, void* memHandle) const;

 private:
  // Accepts channels 0 to 3.
  static bool valid(unsigned int channel) { return channel < kChannels; }

  Fg_TessaroBoard* board;
  RSControl* control = nullptr;
  Fg_Log* log;
  // Hosts start a port in one thread and poll its status or wait for pictures in others.
  std::atomic<void*> memHandle[kChannels] = {};
  std::atomic<uint32_t> imageSize[kChannels] = {};
  std::atomic<bool> acquisitionStarted[kChannels] = {};
  std::atomic<int32_t> dmaMode[kChannels] = {};
  std::atomic<bool> transferActive[kChannels] = {};
  // Each channel starts with a timeout of 20. Every other per-channel value starts as zero, false
  // or null.
  std::atomic<int32_t> imageTimeout[kChannels] = {20, 20, 20, 20};
};
