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
  ZEFO_ERR_FILE = -31,             /* a file named in the settings cannot be read */
};

/* DMA transfer codes of ZefoDmaStartRead. */
enum { ZEFO_DMA_FREE_RUN = 16, ZEFO_DMA_BLOCKING = 32 };

/* ---- Entry points bound by the applet ---- */
ZEFO_API int ZefoConfigureFpga(uint32_t boardHandle, uint32_t designHandle);
ZEFO_API int ZefoConfigureSlave(uint32_t boardHandle, uint32_t designHandle);
/* Values are masked to the register's width. A write through register handle 0 reaches
 * no register and succeeds (0). A write to a read register is accepted without effect. */
ZEFO_API int ZefoRegisterWrite(uint32_t boardHandle, uint32_t registerHandle, uint32_t valueLow,
                               uint32_t valueHigh);
/* A read through register handle 0 fails. Read registers are driven by the simulation:
 * "AATrg_DigitalIn" holds the trigger board's inputs (ZefoSimConfigureSignals) as they
 * stand at the latest virtual time an acquisition reached (0 before any), the others
 * (busy flags, fill levels, buffer status) read 0. */
ZEFO_API int ZefoRegisterRead(uint32_t boardHandle, uint32_t registerHandle, uint64_t* value);
/* Starts the DMA worker of a channel writing into memHandle's ring of buffers.
 * mode: ZEFO_DMA_FREE_RUN or ZEFO_DMA_BLOCKING; picCount > 0 stops after that many
 * pictures, <= 0 runs until stopped; timeoutSeconds is the DMA time-out (recorded only).
 * Pictures are numbered from 1 per start; in blocking mode a frame that finds its buffer
 * not yet released is lost (ZefoMemLostFrames) and takes no number.
 * Frame geometry is read from the channel's registers ("AA..." for channel 0, "AB..."
 * for 1) at the start of each frame: (AreaWidth + 1) * 4 pixels, AreaHeight + 1 lines,
 * offsets AreaXPos * 4 and AreaYPos, OutputFormat 1 = 16-bit pixels, 0 = 8-bit. A frame
 * larger than the buffer is cut to it. */
ZEFO_API int ZefoDmaStartRead(uint32_t boardHandle, uint32_t dma, int first, int reserved1,
                              void* memHandle, int mode, int picCount, int reserved2,
                              int timeoutSeconds);
/* Ends the acquisition and joins its worker; 0 also for an idle channel (an acquisition
 * that ended by its picture count is still stopped by the host). */
ZEFO_API int ZefoDmaStop(uint32_t boardHandle, uint32_t dma, int reserved1, int reserved2);
/* Blocks until picture picNr is complete (returns the last picture number reached)
 * or timeoutSeconds pass (ZEFO_ERR_TIMEOUT); timeoutSeconds <= 0 answers at once. A stop
 * ends the wait with ZEFO_ERR_ABORTED; when the acquisition is over (or memHandle is not
 * the memory of the channel's latest acquisition) and picNr was not reached, the answer
 * is ZEFO_ERR_DMA_IDLE at once. */
ZEFO_API int ZefoDmaWaitForBuffer(uint32_t boardHandle, uint32_t dma, int picNr, void* memHandle,
                                  int timeoutSeconds);
/* Last completed picture number of the channel, 0 before the first (and for a memory
 * that the channel's latest acquisition did not use). */
ZEFO_API int ZefoDmaTestBuffer(uint32_t boardHandle, uint32_t dma, void* memHandle);
/* Tag (the picture number) and length in bytes of picture picNr held in memHandle;
 * -1 for board handle 0, ZEFO_ERR_INVALID_ARGUMENT when the picture is not held. */
ZEFO_API int ZefoGetDmaTag(uint32_t boardHandle, void* memHandle, int picNr);
ZEFO_API int ZefoGetDmaLength(uint32_t boardHandle, void* memHandle, int picNr);
/* Camera status word of camera port index (0, 1, 2). Bit 0: camera connected with its
 * clock running. Default 1 for indexes 0 and 1, 0 for index 2. */
ZEFO_API int ZefoGetCameraStatusExtended(uint32_t boardHandle, int index);

/* ---- Host API ---- */
/* Boards 0..3. Opening an open board gives the same handle and counts a reference;
 * the last close stops its DMA and discards its state. */
ZEFO_API int ZefoOpenBoard(unsigned int boardIndex, uint32_t* boardHandle);
ZEFO_API int ZefoCloseBoard(uint32_t boardHandle);
ZEFO_API int ZefoMemAlloc(uint32_t boardHandle, size_t bytesPerFrame, unsigned int frames,
                          void** memHandle);
/* Refused with ZEFO_ERR_DMA_BUSY while a DMA writes the memory. Works after the board
 * was closed. */
ZEFO_API int ZefoMemFree(uint32_t boardHandle, void* memHandle);
/* The buffer holding picture picNr, null when that picture is not held (any more). */
ZEFO_API const void* ZefoMemFrame(void* memHandle, int64_t picNr);
/* Blocking mode: hands the buffer of picture picNr back to the DMA. */
ZEFO_API int ZefoMemRelease(void* memHandle, int64_t picNr);
ZEFO_API size_t ZefoMemFrameSize(void* memHandle);
ZEFO_API unsigned int ZefoMemFrameCount(void* memHandle);
/* Frames the DMA could not deliver in blocking mode because no buffer was free. */
ZEFO_API int64_t ZefoMemLostFrames(void* memHandle);

/* Simulated camera of a port, the classic way: pattern 0 = moving ramp, 1 = constant value
 * (patternValue masked to the depth); bitDepth 8..16. Puts a clean camera on the port (no
 * defects, natural tap order, full light). Applies from the next frame.
 * Ramp: sensor pixel x of camera line y of camera frame f is (x + y + f) masked to
 * bitDepth bits, except pixels 0-3, which carry f, and pixels 4-7, which carry y, one byte
 * each, least significant first, shifted into the top 8 bits of the sample. f is the
 * camera's own frame count (ZefoSimFrameInfo's cameraFrame), so frames the image selector
 * drops show as gaps; y counts camera lines from the top of the sensor (window line k is
 * y = AreaYPos + k); x counts from the left of the sensor (4096 pixels unless
 * ZefoSimConfigureCamera names a width), so a window with an x offset cuts the header off.
 * The board: the camera link places the sample at the top of a 16-bit word; the stages
 * follow (receiver, shading, readout reordering, knee LUT, window, image selector, output
 * format).
 * With the stages at power-up (knee tables the identity, shading off), 8-bit pixels are the
 * top 8 bits of the sample (so header bytes read back as themselves) and 16-bit pixels the
 * sample at the top of the word, little-endian. */
ZEFO_API int ZefoSimSetCamera(uint32_t boardHandle, unsigned int port, int pattern,
                              int bitDepth, uint32_t patternValue);
/* Timing. Each acquisition runs on a virtual clock of 16 ns ticks (62.5 MHz) that starts
 * at 0 when the DMA starts; the trigger logic of the port, programmed only by the port's
 * trigger registers, decides when ExSync pulses go out, the camera integrates while CC1
 * (Trg_CCConfig bits 0-3) is low and reads a line out when it goes high, and frames are
 * made of the lines the image trigger / gate mode lets through (up to the window's lines).
 * So no line is taken without ExSync on CC1: a board configured without the applet must
 * at least set TrgLine_ExSyncOn, TrgLine_ExSyncHigh (period - 1 ticks), TrgLine_ExSyncLow
 * (exposure - 1 ticks) and Trg_CCConfig (0xCCC0: CC1 = ExSync). The camera's brightness
 * is nominal at an exposure of 1188 ticks (19.008 us, the applet's default) and scales
 * with it; it follows at most `linerate` lines per second (ZefoSimConfigureCamera, default
 * 100000): a line start (falling CC1 edge) sooner after the last one it took is an
 * overtrigger, the line is lost.
 * Pacing on (default): virtual time keeps in step with wall time. Off: as fast as
 * possible; while nothing but the host can start a frame (a software trigger, a
 * digital output wired to an input, new signals), virtual time stands still. */
ZEFO_API int ZefoSimSetPacing(uint32_t boardHandle, int on);
ZEFO_API int ZefoSimSetCameraStatus(uint32_t boardHandle, int index, int status);
/* All eight trigger-board inputs static, bit n = input n; pulse trains, wired outputs
 * and the encoder are dropped. */
ZEFO_API int ZefoSimSetDigitalInputs(uint32_t boardHandle, uint32_t bits);

/* Simulated camera of a port from text: comma-separated key=value pairs applied on top of
 * the port's current camera, from the next frame. 0 on success; on a refusal nothing changes,
 * the result is ZEFO_ERR_INVALID_ARGUMENT (unknown key, bad value, scene=file without an
 * image) or ZEFO_ERR_FILE (the image cannot be read), and ZefoSimCameraMessage says why.
 * Keys:
 *   scene=ramp|flat|web|file  ramp: the pattern of ZefoSimSetCamera (a test pattern: light,
 *                   exposure and defects leave it alone); flat: every sample at `level`;
 *                   web: a woven material with spots, scratches, printed crosses and
 *                   numbered labels moving under the camera; file: the image `file`, one
 *                   row per line, wrapped.
 *   level=DN        flat level in the camera's numbers (default half of full scale)
 *   light=0..1      illumination (0: lens cap on, for dark references), before the defects
 *   file=PATH       8-bit BMP or 8/16-bit grey TIFF; given alone it also selects scene=file
 *   depth=8|10|12|14|16   bits per sample
 *   readout=MODE    the camera of that FG_SENSORREADOUT mode's readout diagram (0..11,
 *                   30..35): per pixel clock one pixel of each tap, tap 1 first, each tap
 *                   reading its segment in its arrow's direction; 0 is natural order. The
 *                   board restores it with the same mode (not the eight-tap ones 30..35:
 *                   the design's 8-bit pixel order register cannot order eight lanes)
 *   dsnu=DN         dark offset spread (the offset averages 3 * dsnu)
 *   prnu=PERCENT    gain spread, partly shared by groups of 8 columns (stripes)
 *   falloff=PERCENT illumination loss at both edges
 *   noise=DN        temporal noise;  seed=N  defects and noise reproducible from it
 *   width=PIXELS    sensor width (default 4096), a multiple of 4 (of 8 with eight taps)
 *                   from 4 to 32768; the window crops the line, pixels past it are 0
 *   speed=ROWS/S    web speed in scene rows per second; 0 = one row per line taken
 *   linerate=LINES/S   the most lines per second the camera takes (default 100000): a line
 *                   start sooner than 1/linerate after the last one taken is an overtrigger
 * Spreads are standard deviations. Defaults: port A the ramp at 8 bits without defects;
 * port B the web at 8 bits with dsnu=1.5, prnu=3, falloff=20, noise=1, seed=2. */
ZEFO_API int ZefoSimConfigureCamera(uint32_t boardHandle, unsigned int port, const char* settings);
/* Why the calling thread's last ZefoSimConfigureCamera was refused ("" after a success). */
ZEFO_API const char* ZefoSimCameraMessage(void);
/* Trigger-board signal sources from text: comma-separated key=value pairs applied on top
 * of the current sources (spaces around keys and values are ignored; times in us,
 * decimals allowed, rounded to 16 ns ticks; times count from the start of each
 * acquisition):
 *   inN=0 | inN=1          input N (0..7) at a static level
 *   inN=outM               input N follows digital output M (0..1, AATrg_DigitalOut)
 *   inN=pulses/PERIOD_US/HIGH_US[/COUNT][/START_US]
 *                          high for HIGH_US at START_US (default 0) and every PERIOD_US
 *                          after it, COUNT pulses (0 or absent: endless), low otherwise;
 *                          0 < HIGH_US < PERIOD_US
 *   encoder=A/B/TICKS_PER_S[/T_US@TICKS_PER_S...]
 *                          shaft encoder on inputs A and B ("3" or "in3"): the web moves
 *                          at TICKS_PER_S whole quadrature cycles per second (a whole
 *                          number, negative = backwards, |v| <= 1e9), changing speed at
 *                          each T_US (increasing, > 0); forwards, phase A leads B by a
 *                          quarter cycle and rises once per encoder tick
 *   encoder=off            no encoder; its inputs read low
 * Giving an input that an encoder uses another source removes the encoder. Changes
 * reach a running acquisition at its current virtual time. 0, or ZEFO_ERR_INVALID_ARGUMENT
 * with nothing changed for anything malformed (unknown key, input out of 0..7, a key or
 * input given twice, a period or high time not positive, ...). */
ZEFO_API int ZefoSimConfigureSignals(uint32_t boardHandle, const char* settings);
/* Why the calling thread's last ZefoSimConfigureSignals was refused ("" after a success). */
ZEFO_API const char* ZefoSimSignalsMessage(void);
/* Lines port's camera lost to overtrigger in the channel's latest acquisition (so far):
 * ExSync pulses less than the camera's shortest line period after the last line it took,
 * and external line triggers that came within the ExSync cycle (exposure + dead time).
 * 0 before the first acquisition; ZEFO_ERR_INVALID_ARGUMENT for a port other than 0, 1. */
ZEFO_API int64_t ZefoSimOvertriggerCount(uint32_t boardHandle, unsigned int port);

/* What the board knows of a delivered picture. */
typedef struct ZefoSimFrameMeta {
  int64_t firstLineTimeNs;   /* virtual time at which the frame's first line began to expose */
  uint32_t lines;            /* camera lines taken (a gated frame is shorter) */
  uint32_t overtriggerLines; /* lines lost to overtrigger while the frame was taken */
  int64_t cameraFrame;       /* the camera frame the picture came from, from 1 per acquisition */
} ZefoSimFrameMeta;
/* Metadata of picture picNr of channel dma's latest acquisition into its memory;
 * ZEFO_ERR_INVALID_ARGUMENT when the picture is not held (any more). */
ZEFO_API int ZefoSimFrameInfo(uint32_t boardHandle, unsigned int dma, int64_t picture,
                              ZefoSimFrameMeta* out);

/* ---- Inspection API for tests ---- */
ZEFO_API int ZefoSimReadRegister(uint32_t boardHandle, const char* name, uint64_t* value);
ZEFO_API int ZefoSimTrace(uint32_t boardHandle, int on);
ZEFO_API int ZefoSimTraceCount(uint32_t boardHandle);
ZEFO_API int ZefoSimTraceEntry(uint32_t boardHandle, int index, const char** name, uint64_t* value);
/* what: "configure", "dma-start", "dma-stop", "buffer-status" (ZefoDmaTestBuffer),
 * "dma-wait" (ZefoDmaWaitForBuffer), "camera-status", "write:<register>",
 * "read:<register>"; the operation then returns code and has no effect; code 0 clears.
 * The write trace records every write that reaches a register (value after masking);
 * ZefoSimTrace on clears it; names stay valid until it is cleared. */
ZEFO_API int ZefoSimInjectFault(uint32_t boardHandle, const char* what, int code);
/* Arguments of the last ZefoDmaStartRead on a channel, refused ones included (any pointer
 * may be null); ZEFO_ERR_DMA_IDLE before the first. */
ZEFO_API int ZefoSimLastDmaStart(uint32_t boardHandle, uint32_t dma, int* mode, int* picCount,
                                 int* timeoutSeconds);
/* Number of configurations (FPGA + slave) done on the board, and whether the last was slave. */
ZEFO_API int ZefoSimConfigureCount(uint32_t boardHandle, int* lastWasSlave);

#ifdef __cplusplus
}
#endif
#endif
