// One simulated board: the register file built from the configured design, the
// simulation inputs (cameras, digital inputs, camera status), the inspection
// state (write trace, injected faults) and the two DMA channels.
#ifndef ZEFO_HW_BOARD_H
#define ZEFO_HW_BOARD_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dma_channel.h"
#include "decoders.h"
#include "dma_memory.h"
#include "register_file.h"

namespace zefo_sim {

class Board : public ChannelHost {
 public:
  static constexpr unsigned kChannels = 2;
  static constexpr int kCameraStatusIndexes = 3;

  explicit Board(uint32_t handle);
  ~Board() override;

  uint32_t handle() const { return handle_; }
  // Stops both channels for good (board closed).
  void shutdown();

  int configure(uint32_t designHandle, bool slave);
  int configureCount(int* lastWasSlave);

  int registerWrite(uint32_t registerHandle, uint64_t value);
  int registerRead(uint32_t registerHandle, uint64_t* value);
  int readRegisterByName(const char* name, uint64_t* value);

  int dmaStart(unsigned dma, const std::shared_ptr<DmaMemory>& mem, int mode, int picCount,
               int timeoutSeconds);
  int dmaStop(unsigned dma);
  int dmaTestBuffer(unsigned dma, const DmaMemory* mem);
  int dmaWait(unsigned dma, const DmaMemory* mem, int picNr, int timeoutSeconds);
  int lastDmaStart(unsigned dma, int* mode, int* picCount, int* timeoutSeconds);
  void forgetMemory(const DmaMemory* mem);

  int cameraStatus(int index);
  int setCameraStatus(int index, int status);
  int setCamera(unsigned port, int pattern, int bitDepth, uint32_t value);
  int configureCamera(unsigned port, const char* settings, std::string& message);
  void setPacing(bool on);
  void setDigitalInputs(uint32_t bits);
  int configureSignals(const char* settings, std::string& message);
  int64_t overtriggerCount(unsigned port) const;
  int frameInfo(unsigned dma, int64_t picture, FrameRecord& out);

  void setTrace(bool on);
  int traceCount();
  int traceEntry(int index, const char** name, uint64_t* value);

  int injectFault(const char* what, int code);

  // ChannelHost
  uint64_t registerValue(const std::string& name) const override;
  std::shared_ptr<const CameraSettings> cameraSettings(unsigned port) const override;
  bool pacing() const override;
  bool refreshMemories(unsigned port, PortMemories& copy) const override;
  // timing::TimingHost
  uint64_t changes() const override { return changes_; }
  void waitForChange(uint64_t seen, std::chrono::milliseconds longest) override;
  timing::SignalSet signals() const override;
  timing::CameraTiming cameraTiming(unsigned port) const override;
  void startLevels(unsigned port, bool& softwareTrigger, uint32_t& outputs) const override;
  std::vector<timing::HostLevel> takeHostLevels(unsigned port) override;
  void publish(unsigned port, timing::Ticks now, int64_t overtriggers) override;

 private:
  struct TraceEntry {
    std::string name;
    uint64_t value;
  };
  struct DmaStartRecord {
    bool valid = false;
    int mode = 0, picCount = 0, timeoutSeconds = 0;
  };

  // The injected result of an operation, 0 when none.
  int fault(const std::string& what) const;
  // A register's value as the board answers it; mutex_ held, handle valid.
  uint64_t currentValue(uint32_t registerHandle) const;
  // Tells the trigger logic that something it follows changed.
  void ring();
  // mutex_ held: a register the trigger logic follows as a level was written.
  void noteHostLevel(uint32_t registerHandle, uint64_t value);

  const uint32_t handle_;

  // Serialises configuration, DMA start/stop and shutdown. Never taken by a
  // worker, so a stop can join one.
  std::mutex controlMutex_;
  bool shutDown_ = false;

  // Everything below up to the channels.
  mutable std::mutex mutex_;
  RegisterFile registers_;
  bool configured_ = false;
  int configureCount_ = 0;
  bool lastWasSlave_ = false;
  uint32_t digitalInHandle_ = 0;
  uint32_t digitalOutHandle_ = 0;
  uint32_t softwareTriggerHandle_[kChannels] = {};
  // The trigger board's inputs and the levels written by the host that each
  // channel's trigger logic has yet to see.
  timing::SignalSet signals_;
  std::deque<timing::HostLevel> hostLevels_[kChannels];
  struct StartLevels {
    bool softwareTrigger = false;
    uint32_t outputs = 0;
  } startLevels_[kChannels];
  std::deque<TraceEntry> trace_;  // a deque keeps entries (and their names) in place
  bool tracing_ = false;
  std::map<std::string, int> faults_;
  std::shared_ptr<const CameraSettings> cameras_[kChannels];
  // The table memories of each port and the decoders that fill them; by
  // register handle, the port and decoder a write goes to.
  PortMemories memories_[kChannels];
  PortDecoder decoders_[kChannels];
  struct Decoded {
    uint8_t port = 0;
    DecodedRegister reg = DecodedRegister::None;
  };
  std::vector<Decoded> decoded_;
  // Bit 0: camera connected with its pixel clock running. Ports A and B have a
  // camera by default; index 2 (the combined camera) does not.
  int cameraStatus_[kCameraStatusIndexes] = {1, 1, 0};
  // Asked by both workers at every line: no board lock.
  std::atomic<bool> pacing_{true};
  DmaStartRecord lastStart_[kChannels];

  // Where each channel's trigger logic stands, published by its worker.
  std::atomic<int64_t> virtualNow_[kChannels] = {};
  std::atomic<int64_t> overtriggers_[kChannels] = {};
  std::atomic<uint64_t> changes_{0};
  std::mutex bellMutex_;
  std::condition_variable bell_;

  std::unique_ptr<DmaChannel> channels_[kChannels];
};

}  // namespace zefo_sim

#endif
