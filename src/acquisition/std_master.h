// Fg_StdMaster: the applet handle of one opened board.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/fg_master.h"

class Fg_TessaroBoard;
class Fg_ImageControl;
class Fg_Log;
class ParameterRegistry;
class PSControl;

// Owns the board handed to its constructor, and the destructor deletes it. Copying is deleted so
// that no two masters delete the same objects.
class Fg_StdMaster : public Fg_Master {
 public:
  static constexpr const char* kManufacturer = "Vozirod-OzevazAzad";

  explicit Fg_StdMaster(Fg_TessaroBoard* board);
  ~Fg_StdMaster() override;
  Fg_StdMaster(const Fg_StdMaster&) = delete;
  Fg_StdMaster& operator=(const Fg_StdMaster&) = delete;

  uint32_t getDesignHandle() override;

  // Operations behind the exports.
  int Fg_configure(bool slaveMode);
  int Fg_AcquireEx(unsigned int dmaIndex, int picCount, int mode, void* memHandle);
  int Fg_Acquire(unsigned int dmaIndex, int picCount, int mode, void* memHandle);
  int Fg_stopAcquireEx(unsigned int dmaIndex, void* memHandle);
  int Fg_getLastPicNumberEx(unsigned int dmaIndex, void* memHandle);
  int Fg_getLastPicNumberBlockingEx(int picNr, unsigned int dmaIndex, int timeout, void* memHandle);
  int Fg_getStatusEx(int param, int data, unsigned int dmaIndex, void* memHandle);
  int setParameter(int id, const void* value, unsigned int port, int valueType);
  int getParameter(int id, void* value, unsigned int port, int valueType);

  // Returns the code it stores, so callers can write return setLastError(x). Relaxed order is
  // enough because only the value itself is shared, nothing read alongside it.
  int setLastError(int code) {
    lastError.store(code, std::memory_order_relaxed);
    return code;
  }
  // What the last configuration load refused to apply, one "Port X KEY=value" each.
  std::vector<std::string>& loadRefusals() { return refusedByLoad; }
  int getLastError() const { return lastError.load(std::memory_order_relaxed); }

  // Shared per-port state.
  void setInterfaceCode(int code, unsigned int port);
  int getInterfaceCode(unsigned int port) const;
  void setFormat(unsigned int port, int format);
  int pixelsPerClock(unsigned int port);
  int linesPerClock(unsigned int port);
  void setColourFlag(unsigned int port, int flag);
  int getColourFlag(unsigned int port) const;
  void setAreaCamera(unsigned int port, int flag);
  int getAreaCamera(unsigned int port) const;
  // Linked ports make setInterfaceCode write the codes of both ports.
  void setLinkedPorts(bool linked) { linkedPorts = linked; }
  bool getLinkedPorts() const { return linkedPorts; }
  // The port a single applet last acquired on. Fg_Acquire compares against it to decide whether to
  // rewrite all parameters.
  void setCurrentPort(int port) { currentPort = port; }
  int getCurrentPort() const { return currentPort; }
  void setLineAlignment(int a) { lineAlignment = a; }
  int getLineAlignment() const { return lineAlignment; }
  // Only the pointer is kept, so the text must outlive the master, as string literals do.
  void setAppletName(const char* name) { appletName = name; }
  const char* getAppletName() const { return appletName; }
  void setAppletVersionText(const char* text) { appletVersionText = text; }
  const char* getAppletVersionText() const { return appletVersionText; }

  // These objects stay owned by the master and are deleted with it, so callers must not free them
  // or keep them past it.
  ParameterRegistry* getRegistry() const { return registry; }
  Fg_TessaroBoard* getBoard() const { return board; }
  Fg_ImageControl* getImageControl() const { return imageControl; }
  PSControl* getControl() const { return control; }
  Fg_Log* getLog() const { return log; }
  // False when there is no board.
  bool isDualApplet() const;

 private:
  void updateGranularity(unsigned int port);
  unsigned int channelOf(unsigned int dmaIndex) const;

  // Four entries each, but only ports 0 and 1 are ever written or read.
  int32_t pixelsPerClock_[4] = {4, 4, 4, 4};
  int32_t linesPerClock_[4] = {1, 1, 1, 1};
  // Entry 0 holds port 0 and entry 1 holds any other port.
  int32_t interfaceCode[2] = {0, 0};
  int32_t currentPort = 0;
  int32_t outputFormat[2] = {0, 0};
  ParameterRegistry* registry = nullptr;
  // Default text, replaced during assembly.
  const char* appletVersionText = "1.0";
  Fg_TessaroBoard* board;
  Fg_ImageControl* imageControl = nullptr;
  PSControl* control = nullptr;
  bool linkedPorts = false;
  // A host thread waiting for a picture stores its result while another stops the channel.
  std::atomic<int32_t> lastError{0};
  Fg_Log* log = nullptr;
  const char* appletName = "";
  int32_t colourFlag[2] = {0, 0};
  int32_t lineAlignment = 0;
  int32_t areaCamera[2] = {0, 0};
  // Filled by a configuration load and read back by Fg_getLoadConfigRefused.
  std::vector<std::string> refusedByLoad;
};
