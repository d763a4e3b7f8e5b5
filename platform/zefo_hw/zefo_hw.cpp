// The C entry points: board and memory handle tables, argument checks, and
// forwarding to the Board objects.
#include "zefo_hw.h"

#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "board.h"
#include "dma_memory.h"

using zefo_sim::Board;
using zefo_sim::DmaMemory;

namespace {

// The table has four board slots, so ZefoOpenBoard accepts indexes 0 to 3 and find() rejects any
// handle that maps past slot 3.
constexpr unsigned kBoards = 4;
// Handles are this value plus the slot index, so slot 2 gets 0x5A000003. Since the first handle is
// nonzero, handle 0 never names a board, which lets withBoard treat 0 as no handle at all.
constexpr uint32_t kFirstBoardHandle = 0x5A000001;

// One mutex guards both the board slots and the memory map. Each slot counts its opens, so
// repeated opens of one index share a single Board and only the matching last close shuts it down.
class Handles {
 public:
  // No worker may run on into the process's exit: stop every board still open. The table
  // itself stays valid, so that a later call still finds its board.
  void stopAll() {
    // Unlike close, this stops the workers while holding the table lock. The slots keep their
    // board pointers and reference counts, so handles stay resolvable afterwards.
    std::lock_guard lock(mutex_);
    for (auto& slot : boards_)
      if (slot.board) slot.board->shutdown();
  }

  // The index is not range-checked here; ZefoOpenBoard checks it first. Opening index 1 twice
  // builds one Board, leaves references at 2 and returns 0x5A000002 both times.
  int open(unsigned index, uint32_t* handle) {
    std::lock_guard lock(mutex_);
    Slot& slot = boards_[index];
    if (!slot.board) {
      // If construction throws, the slot stays empty and its count unchanged, so a later open
      // tries again.
      try {
        slot.board = std::make_shared<Board>(kFirstBoardHandle + index);
      } catch (...) {
        return ZEFO_ERR_NO_MEMORY;
      }
    }
    ++slot.references;
    *handle = slot.board->handle();
    return 0;
  }

  // Only the close that brings the count to zero detaches the board. Moving it out empties the
  // slot, so find() stops resolving the handle and the next open builds a fresh Board.
  int close(uint32_t handle) {
    std::shared_ptr<Board> closing;
    {
      std::lock_guard lock(mutex_);
      Slot* slot = find(handle);
      if (!slot) return ZEFO_ERR_INVALID_BOARD;
      // Other opens of the same board are still outstanding, so the board stays running.
      if (--slot->references > 0) return 0;
      closing = std::move(slot->board);
    }
    // Outside the table lock: joining the workers may take a line time.
    closing->shutdown();
    return 0;
  }

  // Hands out a shared_ptr so the Board lives through the caller's use even if another thread
  // closes it in the meantime.
  std::shared_ptr<Board> board(uint32_t handle) {
    std::lock_guard lock(mutex_);
    Slot* slot = find(handle);
    return slot ? slot->board : nullptr;
  }

  // The shared_ptr control block is allocated before the lock is taken. The object's own address
  // becomes both the map key and the handle given to the C caller.
  void* addMemory(std::unique_ptr<DmaMemory> mem) {
    std::shared_ptr<DmaMemory> shared(std::move(mem));
    std::lock_guard lock(mutex_);
    memories_.emplace(shared.get(), shared);
    return shared.get();
  }

  // Null is answered without locking. Unknown addresses give null and are never dereferenced.
  std::shared_ptr<DmaMemory> memory(const void* handle) {
    if (handle == nullptr) return nullptr;
    std::lock_guard lock(mutex_);
    auto it = memories_.find(handle);
    return it == memories_.end() ? nullptr : it->second;
  }

  // Erasing an unknown handle does nothing. A caller that already got a shared_ptr from memory()
  // keeps the object until it drops that pointer.
  void removeMemory(const void* handle) {
    std::lock_guard lock(mutex_);
    memories_.erase(handle);
  }

 private:
  // references counts ZefoOpenBoard calls on this index not yet matched by a close.
  struct Slot {
    std::shared_ptr<Board> board;
    int references = 0;
  };
  // The subtraction runs only once handle is at least kFirstBoardHandle, so it cannot wrap. For
  // example, 0x5A000005 gives 4, which is not below kBoards, so the result is null. Slots whose
  // board was closed also give null.
  Slot* find(uint32_t handle) {
    if (handle < kFirstBoardHandle || handle - kFirstBoardHandle >= kBoards) return nullptr;
    Slot& slot = boards_[handle - kFirstBoardHandle];
    return slot.board ? &slot : nullptr;
  }

  std::mutex mutex_;
  Slot boards_[kBoards];
  std::unordered_map<const void*, std::shared_ptr<DmaMemory>> memories_;
};

// Never destroyed, like the design runtime's table: a host that frees its grabber from its
// own static destructor (the camera port writes registers then) still finds the board.
Handles& handles() {
  // A function-local static, so the table is created on first use with thread-safe initialisation.
  static Handles* instance = new Handles;
  return *instance;
}

// Stops the workers at exit without taking the table away.
struct StopAtExit {
  // This destructor runs during static destruction while the leaked table stays reachable, so
  // later calls from other static destructors still resolve their handles.
  ~StopAtExit() { handles().stopAll(); }
} stopAtExit;

// Runs f on the open board of a handle; handle 0 gives zeroResult. Nothing thrown crosses
// into the C caller: a failed allocation is ZEFO_ERR_NO_MEMORY.
template <class F>
int withBoard(uint32_t boardHandle, int zeroResult, F&& f) {
  // Each entry point chooses its own code for handle 0. Most pass ZEFO_ERR_NO_BOARD_HANDLE; the
  // DMA tag and length queries pass -1.
  if (boardHandle == 0) return zeroResult;
  try {
    // The local shared_ptr keeps the board alive while f runs, even against a concurrent
    // ZefoCloseBoard.
    std::shared_ptr<Board> board = handles().board(boardHandle);
    if (!board) return ZEFO_ERR_INVALID_BOARD;
    return f(*board);
  } catch (...) {
    return ZEFO_ERR_NO_MEMORY;
  }
}

// The memory when it exists and belongs to the board, else null.
std::shared_ptr<DmaMemory> boardMemory(const Board& board, const void* memHandle) {
  // Memory allocated on board A and passed with board B's handle counts as no memory. The DMA
  // calls then receive null and decide the error themselves.
  std::shared_ptr<DmaMemory> mem = handles().memory(memHandle);
  return mem && mem->boardHandle() == board.handle() ? mem : nullptr;
}

// Why the calling thread's last ZefoSimConfigureCamera was refused.
std::string& cameraMessage() {
  // Thread-local, so concurrent configure calls on different threads never overwrite each other's
  // text. The returned c_str belongs to the calling thread's string.
  thread_local std::string message;
  return message;
}

// Why the calling thread's last ZefoSimConfigureSignals was refused.
std::string& signalsMessage() {
  thread_local std::string message;
  return message;
}

// Lengths above INT_MAX saturate, so 3000000000 becomes 2147483647. Negative values pass through
// unchanged, but callers reject them before calling.
int clampInt(int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

}  // namespace

extern "C" {

int ZefoConfigureFpga(uint32_t boardHandle, uint32_t designHandle) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE,
                   [&](Board& b) -> int { return b.configure(designHandle, false); });
}

int ZefoConfigureSlave(uint32_t boardHandle, uint32_t designHandle) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE,
                   [&](Board& b) -> int { return b.configure(designHandle, true); });
}

int ZefoRegisterWrite(uint32_t boardHandle, uint32_t registerHandle, uint32_t valueLow,
                      uint32_t valueHigh) {
  // The two halves are joined into one 64-bit value: high 1 and low 2 give 0x100000002.
  const uint64_t value = (uint64_t{valueHigh} << 32) | valueLow;
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE,
                   [&](Board& b) -> int { return b.registerWrite(registerHandle, value); });
}

int ZefoRegisterRead(uint32_t boardHandle, uint32_t registerHandle, uint64_t* value) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE,
                   [&](Board& b) -> int { return b.registerRead(registerHandle, value); });
}

int ZefoDmaStartRead(uint32_t boardHandle, uint32_t dma, int /*first*/, int /*reserved1*/,
                     void* memHandle, int mode, int picCount, int /*reserved2*/,
                     int timeoutSeconds) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE, [&](Board& b) -> int {
    // Memory that is unknown or belongs to another board reaches dmaStart as null.
    return b.dmaStart(dma, boardMemory(b, memHandle), mode, picCount, timeoutSeconds);
  });
}

int ZefoDmaStop(uint32_t boardHandle, uint32_t dma, int /*reserved1*/, int /*reserved2*/) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE, [&](Board& b) -> int { return b.dmaStop(dma); });
}

int ZefoDmaWaitForBuffer(uint32_t boardHandle, uint32_t dma, int picNr, void* memHandle,
                         int timeoutSeconds) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE, [&](Board& b) -> int {
    return b.dmaWait(dma, boardMemory(b, memHandle).get(), picNr, timeoutSeconds);
  });
}

int ZefoDmaTestBuffer(uint32_t boardHandle, uint32_t dma, void* memHandle) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE, [&](Board& b) -> int {
    return b.dmaTestBuffer(dma, boardMemory(b, memHandle).get());
  });
}

// Handle 0 gives -1 here instead of ZEFO_ERR_NO_BOARD_HANDLE. A negative length means the picture
// number is not valid for this memory.
int ZefoGetDmaTag(uint32_t boardHandle, void* memHandle, int picNr) {
  return withBoard(boardHandle, -1, [&](Board& b) -> int {
    std::shared_ptr<DmaMemory> mem = boardMemory(b, memHandle);
    if (!mem) return ZEFO_ERR_MEM_HANDLE;
    // The tag of a picture is its number.
    return mem->length(picNr) < 0 ? ZEFO_ERR_INVALID_ARGUMENT : picNr;
  });
}

int ZefoGetDmaLength(uint32_t boardHandle, void* memHandle, int picNr) {
  return withBoard(boardHandle, -1, [&](Board& b) -> int {
    std::shared_ptr<DmaMemory> mem = boardMemory(b, memHandle);
    if (!mem) return ZEFO_ERR_MEM_HANDLE;
    // A negative length marks a picture number the memory does not hold; it is mapped to
    // ZEFO_ERR_INVALID_ARGUMENT.
    int64_t length = mem->length(picNr);
    return length < 0 ? ZEFO_ERR_INVALID_ARGUMENT : clampInt(length);
  });
}

int ZefoGetCameraStatusExtended(uint32_t boardHandle, int index) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE,
                   [&](Board& b) -> int { return b.cameraStatus(index); });
}

int ZefoOpenBoard(unsigned int boardIndex, uint32_t* boardHandle) {
  if (boardHandle == nullptr) return ZEFO_ERR_INVALID_ARGUMENT;
  // This check must come before open(), which indexes the slot array without checking.
  if (boardIndex >= kBoards) return ZEFO_ERR_INVALID_BOARD;
  return handles().open(boardIndex, boardHandle);
}

int ZefoCloseBoard(uint32_t boardHandle) {
  // Bypasses withBoard because close must find the slot itself to decrement its count.
  if (boardHandle == 0) return ZEFO_ERR_NO_BOARD_HANDLE;
  return handles().close(boardHandle);
}

int ZefoMemAlloc(uint32_t boardHandle, size_t bytesPerFrame, unsigned int frames,
                 void** memHandle) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE, [&](Board& b) -> int {
    // Zero sizes, zero frame counts and frames larger than INT_MAX bytes are refused before
    // anything is allocated.
    if (memHandle == nullptr || bytesPerFrame == 0 || frames == 0 ||
        bytesPerFrame > static_cast<size_t>(INT_MAX))
      return ZEFO_ERR_INVALID_ARGUMENT;
    // The memory is tagged with its owning board's handle, which boardMemory and ZefoMemFree
    // compare against later.
    std::unique_ptr<DmaMemory> mem = DmaMemory::create(b.handle(), bytesPerFrame, frames);
    if (!mem) return ZEFO_ERR_NO_MEMORY;
    *memHandle = handles().addMemory(std::move(mem));
    return 0;
  });
}

// Memory outlives its board: it can be freed after the board was closed.
int ZefoMemFree(uint32_t boardHandle, void* memHandle) {
  if (boardHandle == 0) return ZEFO_ERR_NO_BOARD_HANDLE;
  std::shared_ptr<DmaMemory> mem = handles().memory(memHandle);
  if (!mem || mem->boardHandle() != boardHandle) return ZEFO_ERR_MEM_HANDLE;
  // Freeing memory that a DMA still writes is refused; stop the DMA first.
  if (!mem->retire()) return ZEFO_ERR_DMA_BUSY;
  // The board may already be closed, in which case there is nothing to tell it. The table entry is
  // removed only after retire succeeded.
  if (std::shared_ptr<Board> board = handles().board(boardHandle)) board->forgetMemory(mem.get());
  handles().removeMemory(memHandle);
  return 0;
}

// The per-memory accessors take no board handle and accept any live memory handle. An unknown
// handle gives null or 0.
const void* ZefoMemFrame(void* memHandle, int64_t picNr) {
  std::shared_ptr<DmaMemory> mem = handles().memory(memHandle);
  return mem ? mem->frame(picNr) : nullptr;
}

int ZefoMemRelease(void* memHandle, int64_t picNr) {
  std::shared_ptr<DmaMemory> mem = handles().memory(memHandle);
  if (!mem) return ZEFO_ERR_MEM_HANDLE;
  return mem->release(picNr) ? 0 : ZEFO_ERR_INVALID_ARGUMENT;
}

size_t ZefoMemFrameSize(void* memHandle) {
  std::shared_ptr<DmaMemory> mem = handles().memory(memHandle);
  return mem ? mem->frameSize() : 0;
}

unsigned int ZefoMemFrameCount(void* memHandle) {
  std::shared_ptr<DmaMemory> mem = handles().memory(memHandle);
  return mem ? mem->frameCount() : 0;
}

int64_t ZefoMemLostFrames(void* memHandle) {
  std::shared_ptr<DmaMemory> mem = handles().memory(memHandle);
  // The error code is widened to int64_t so it shares the return type with the frame count.
  return mem ? mem->lostFrames() : int64_t{ZEFO_ERR_MEM_HANDLE};
}

int ZefoSimSetCamera(uint32_t boardHandle, unsigned int port, int pattern, int bitDepth,
                     uint32_t patternValue) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE,
                   [&](Board& b) -> int { return b.setCamera(port, pattern, bitDepth, patternValue); });
}

int ZefoSimSetPacing(uint32_t boardHandle, int on) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE, [&](Board& b) -> int {
    b.setPacing(on != 0);
    return 0;
  });
}

int ZefoSimSetCameraStatus(uint32_t boardHandle, int index, int status) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE,
                   [&](Board& b) -> int { return b.setCameraStatus(index, status); });
}

int ZefoSimSetDigitalInputs(uint32_t boardHandle, uint32_t bits) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE, [&](Board& b) -> int {
    b.setDigitalInputs(bits);
    return 0;
  });
}

int ZefoSimConfigureCamera(uint32_t boardHandle, unsigned int port, const char* settings) {
  cameraMessage().clear();
  const int result = withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE, [&](Board& b) -> int {
    return b.configureCamera(port, settings, cameraMessage());
  });
  // The board-lookup failures have no text of their own, so one is supplied here. Any other result
  // keeps whatever configureCamera wrote.
  if (result == ZEFO_ERR_NO_BOARD_HANDLE || result == ZEFO_ERR_INVALID_BOARD) cameraMessage() = "no open board with that handle";
  return result;
}

// Returns the calling thread's message; it is empty after a successful configure.
const char* ZefoSimCameraMessage(void) { return cameraMessage().c_str(); }

int ZefoSimConfigureSignals(uint32_t boardHandle, const char* settings) {
  signalsMessage().clear();
  const int result = withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE, [&](Board& b) -> int {
    return b.configureSignals(settings, signalsMessage());
  });
  if (result == ZEFO_ERR_NO_BOARD_HANDLE || result == ZEFO_ERR_INVALID_BOARD) signalsMessage() = "no open board with that handle";
  return result;
}

const char* ZefoSimSignalsMessage(void) { return signalsMessage().c_str(); }

int64_t ZefoSimOvertriggerCount(uint32_t boardHandle, unsigned int port) {
  // Calls the board directly instead of going through withBoard, whose results are int, so the
  // 64-bit count comes back unclamped.
  if (boardHandle == 0) return ZEFO_ERR_NO_BOARD_HANDLE;
  std::shared_ptr<Board> board = handles().board(boardHandle);
  if (!board) return ZEFO_ERR_INVALID_BOARD;
  return board->overtriggerCount(port);
}

int ZefoSimFrameInfo(uint32_t boardHandle, unsigned int dma, int64_t picture, ZefoSimFrameMeta* out) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE, [&](Board& b) -> int {
    if (out == nullptr) return ZEFO_ERR_INVALID_ARGUMENT;
    zefo_sim::FrameRecord record;
    // A negative result from frameInfo is returned as it is, and *out is left untouched.
    if (int r = b.frameInfo(dma, picture, record); r < 0) return r;
    // The internal record is copied field by field into the C struct, so the two layouts need not
    // match.
    out->firstLineTimeNs = record.firstLineTimeNs;
    out->lines = record.lines;
    out->overtriggerLines = record.overtriggerLines;
    out->cameraFrame = record.cameraFrame;
    return 0;
  });
}

int ZefoSimReadRegister(uint32_t boardHandle, const char* name, uint64_t* value) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE,
                   [&](Board& b) -> int { return b.readRegisterByName(name, value); });
}

int ZefoSimTrace(uint32_t boardHandle, int on) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE, [&](Board& b) -> int {
    b.setTrace(on != 0);
    return 0;
  });
}

int ZefoSimTraceCount(uint32_t boardHandle) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE, [&](Board& b) -> int { return b.traceCount(); });
}

int ZefoSimTraceEntry(uint32_t boardHandle, int index, const char** name, uint64_t* value) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE,
                   [&](Board& b) -> int { return b.traceEntry(index, name, value); });
}

int ZefoSimInjectFault(uint32_t boardHandle, const char* what, int code) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE,
                   [&](Board& b) -> int { return b.injectFault(what, code); });
}

int ZefoSimLastDmaStart(uint32_t boardHandle, uint32_t dma, int* mode, int* picCount,
                        int* timeoutSeconds) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE,
                   [&](Board& b) -> int { return b.lastDmaStart(dma, mode, picCount, timeoutSeconds); });
}

int ZefoSimConfigureCount(uint32_t boardHandle, int* lastWasSlave) {
  return withBoard(boardHandle, ZEFO_ERR_NO_BOARD_HANDLE,
                   [&](Board& b) -> int { return b.configureCount(lastWasSlave); });
}

}  // extern "C"
