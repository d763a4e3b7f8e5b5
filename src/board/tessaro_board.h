// Fg_TessaroBoard: the one object through which the applet reaches the board.
#pragma once

#include <cstdint>

class Fg_Log;

// Copying is deleted because the destructor unloads the design handle and deletes the log; two
// copies would do both twice.
class Fg_TessaroBoard {
 public:
  Fg_TessaroBoard(uint32_t designHandle, uint32_t boardHandle);
  ~Fg_TessaroBoard();
  Fg_TessaroBoard(const Fg_TessaroBoard&) = delete;
  Fg_TessaroBoard& operator=(const Fg_TessaroBoard&) = delete;

  // Register access. A name the design lacks gives handle 0 (and -7040 in *err when err is given).
  uint32_t getHwdRegisterByName(const char* name, int* err);
  int registerWrite(uint32_t handle, uint64_t value);
  int64_t registerRead(uint32_t handle);  // -1 when the read fails
  // These four ignore err: failure shows only in the returned value, such as width 0, 0 registers,
  // a null name or direction -1.
  int getRegisterBitRange(uint32_t handle, int* err);
  int getNrOfRegister(int* err);
  const char* getRegisterName(int index, int* err);
  int getRegisterDirection(int index, int* err);

  // Design configuration.
  int configureFPGA();
  int configureSlave();
  // true selects configureSlave, false configureFPGA.
  int configureBoard(bool slave);
  bool isBoardConfigured() const { return configured; }

  // Image DMA.
  int dmaVirtualReadExtAsync(uint32_t dma, int first, void* memory, int mode, int count, int size);
  int dmaVirtualStopTransferExt(uint32_t dma);  // 0 or -2042
  int dmaTestVirtualBufferStatus(uint32_t dma, void* memory);
  int dmaVirtualWaitForBuffer(uint32_t dma, int picNr, void* memory, int timeoutSeconds);
  int getDMATag(void* memory, int index);
  int getDMALength(void* memory, int index);

  // Status and fixed facts.
  int getCameraStatus(int index);
  // Fixed values, not read from the board.
  double getFPGAClk() const { return 250.0; }
  double getPlxClk() const { return 62.5; }
  uint32_t getDesignHandle() const { return designHandle; }
  void setAppletId(int id) { appletId = id; }
  int getAppletId() const { return appletId; }
  // Both setters read through the pointer, so it must not be null.
  void setAppletVersion(const int* v) { appletVersion = *v; }
  int getAppletVersion() const { return appletVersion; }
  void setAppletRevision(const int* r) { appletRevision = *r; }
  int getAppletRevision() const { return appletRevision; }
  void setDualApplet(bool dual) { dualApplet = dual; }
  bool isDualApplet() const { return dualApplet; }
  Fg_Log* getLog() const { return log; }

 private:
  // Set only by a successful configure call and never cleared.
  bool configured = false;
  uint32_t boardHandle;
  uint32_t designHandle;
  // Each of these three stays -1 until its setter runs.
  int appletId = -1;
  int appletVersion = -1;
  int appletRevision = -1;
  bool dualApplet = false;
  // Owned: allocated in the constructor, closed and deleted in the destructor.
  Fg_Log* log;
};
