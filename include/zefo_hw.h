/* Hardware access library (libzefo_hw.so): a simulated frame-grabber board.
 *
 * Three groups of calls:
 *  - the entry points the applet binds at run time (configuration, registers, DMA, status);
 *  - the host API: open a board, DMA memory, read frames, set up the simulated camera;
 *  - the inspection API for tests: register values by name, a write trace, fault injection.
 * Every call returns 0 or a non-negative value on success and a negative ZEFO_ERR_* code on
 * failure unless stated otherwise. Board handle 0 is never valid. */
#ifndef VELMORA_ZEFO_HW_H
#define VELMORA_ZEFO_HW_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZEFO_API __attribute__((visibility("default")))

enum {
  ZEFO_ERR_NO_BOARD_HANDLE = -6,   /* board handle 0 */
  ZEFO_ERR_INVALID_BOARD = -20,    /* no open board with that handle / index out of range */
  ZEFO_ERR_INVALID_ARGUMENT = -21,
  ZEFO_ERR_NOT_CONFIGURED = -22,   /* no design configured */
  ZEFO_ERR_INVALID_DESIGN = -23,   /* design handle unknown to the design runtime */
  ZEFO_ERR_INVALID_REGISTER = -24, /* register handle 0 on read, or not in the design */
  ZEFO_ERR_DMA_BUSY = -25,         /* DMA already running on the channel */
  ZEFO_ERR_DMA_IDLE = -26,         /* DMA not running on the channel */
  ZEFO_ERR_TIMEOUT = -27,          /* wait for a picture timed out */
  ZEFO_ERR_NO_MEMORY = -28,
  ZEFO_ERR_MEM_HANDLE = -29,       /* unknown memory handle */
  ZEFO_ERR_ABORTED = -30,          /* wait ended because the DMA was stopped */
};

/* DMA transfer codes of ZefoDmaStartRead. */
enum { ZEFO_DMA_FREE_RUN = 16, ZEFO_DMA_BLOCKING = 32 };

/* ---- Entry points bound by the applet ---- */
ZEFO_API int ZefoConfigureFpga(uint32_t boardHandle, uint32_t designHandle);
ZEFO_API int ZefoConfigureSlave(uint32_t boardHandle, uint32_t designHandle);
/* A write through register handle 0 reaches no register and succeeds (0). */
ZEFO_API int ZefoRegisterWrite(uint32_t boardHandle, uint32_t registerHandle, uint32_t valueLow,
                               uint32_t valueHigh);
/* A read through register handle 0 fails. */
ZEFO_API int ZefoRegisterRead(uint32_t boardHandle, uint32_t registerHandle, uint64_t* value);
/* Starts the DMA worker of a channel writing into memHandle's ring of buffers.
 * mode: ZEFO_DMA_FREE_RUN or ZEFO_DMA_BLOCKING; picCount > 0 stops after that many
 * pictures, <= 0 runs until stopped; timeoutSeconds is the DMA time-out. */
ZEFO_API int ZefoDmaStartRead(uint32_t boardHandle, uint32_t dma, int first, int reserved1,
                              void* memHandle, int mode, int picCount, int reserved2,
                              int timeoutSeconds);
ZEFO_API int ZefoDmaStop(uint32_t boardHandle, uint32_t dma, int reserved1, int reserved2);
/* Blocks until picture picNr is complete (returns the last picture number reached)
 * or timeoutSeconds pass (ZEFO_ERR_TIMEOUT). */
ZEFO_API int ZefoDmaWaitForBuffer(uint32_t boardHandle, uint32_t dma, int picNr, void* memHandle,
                                  int timeoutSeconds);
/* Last completed picture number of the channel, 0 before the first. */
ZEFO_API int ZefoDmaTestBuffer(uint32_t boardHandle, uint32_t dma, void* memHandle);
/* Tag and length in bytes of picture picNr held in memHandle; -1 for board handle 0. */
ZEFO_API int ZefoGetDmaTag(uint32_t boardHandle, void* memHandle, int picNr);
ZEFO_API int ZefoGetDmaLength(uint32_t boardHandle, void* memHandle, int picNr);
/* Camera status word of camera port index (0, 1, 2). */
ZEFO_API int ZefoGetCameraStatusExtended(uint32_t boardHandle, int index);

/* ---- Host API ---- */
ZEFO_API int ZefoOpenBoard(unsigned int boardIndex, uint32_t* boardHandle);
ZEFO_API int ZefoCloseBoard(uint32_t boardHandle);
ZEFO_API int ZefoMemAlloc(uint32_t boardHandle, size_t bytesPerFrame, unsigned int frames,
                          void** memHandle);
ZEFO_API int ZefoMemFree(uint32_t boardHandle, void* memHandle);
/* The buffer holding picture picNr, null when that picture is not held (any more). */
ZEFO_API const void* ZefoMemFrame(void* memHandle, int64_t picNr);
/* Blocking mode: hands the buffer of picture picNr back to the DMA. */
ZEFO_API int ZefoMemRelease(void* memHandle, int64_t picNr);
ZEFO_API size_t ZefoMemFrameSize(void* memHandle);
ZEFO_API unsigned int ZefoMemFrameCount(void* memHandle);
/* Frames the DMA could not deliver in blocking mode because no buffer was free. */
ZEFO_API int64_t ZefoMemLostFrames(void* memHandle);

/* Simulated camera of a port: pattern 0 = moving ramp (default), 1 = constant value
 * (patternValue); bitDepth 8..16 (default 8). */
ZEFO_API int ZefoSimSetCamera(uint32_t boardHandle, unsigned int port, int pattern,
                              int bitDepth, uint32_t patternValue);
/* Pacing on (default): line timing follows the ExSync registers (62.5 MHz ticks). */
ZEFO_API int ZefoSimSetPacing(uint32_t boardHandle, int on);
ZEFO_API int ZefoSimSetCameraStatus(uint32_t boardHandle, int index, int status);
ZEFO_API int ZefoSimSetDigitalInputs(uint32_t boardHandle, uint32_t bits);

/* ---- Inspection API for tests ---- */
ZEFO_API int ZefoSimReadRegister(uint32_t boardHandle, const char* name, uint64_t* value);
ZEFO_API int ZefoSimTrace(uint32_t boardHandle, int on);
ZEFO_API int ZefoSimTraceCount(uint32_t boardHandle);
ZEFO_API int ZefoSimTraceEntry(uint32_t boardHandle, int index, const char** name, uint64_t* value);
/* what: "configure", "dma-start", "dma-stop", "buffer-status", "camera-status",
 * "write:<register>", "read:<register>"; the operation then returns code; code 0 clears. */
ZEFO_API int ZefoSimInjectFault(uint32_t boardHandle, const char* what, int code);
/* Arguments of the last ZefoDmaStartRead on a channel (any pointer may be null). */
ZEFO_API int ZefoSimLastDmaStart(uint32_t boardHandle, uint32_t dma, int* mode, int* picCount,
                                 int* timeoutSeconds);
/* Number of configurations (FPGA + slave) done on the board, and whether the last was slave. */
ZEFO_API int ZefoSimConfigureCount(uint32_t boardHandle, int* lastWasSlave);

#ifdef __cplusplus
}
#endif
#endif
