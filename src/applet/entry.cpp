// Std_entry: loads the design, builds the object graph of one opened board and assembles it.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "acquisition/control.h"
#include "acquisition/std_master.h"
#include "applet/assembly.h"
#include "applet/entry.h"
#include "applet/guard.h"
#include "applet/process_state.h"
#include "board/design_runtime.h"
#include "board/tessaro_board.h"
#include "parameters/parameter_registry.h"
#include "velmora.h"
#include "velmora_params.h"

// The built-in design, used when no external design file is forced or when that file fails to
// load.
extern "C" const unsigned char velmora_design_image[];
extern "C" const uint64_t velmora_design_image_size;

namespace {

constexpr int kAppletId = 0xA410040;
constexpr int kAppletVersion = 1;
constexpr int kAppletRevision = 2;
constexpr const char* kExternalDesign = "Plexa.stdhwd";

}  // namespace

namespace velmora {

// The comparison ignores case: ON, Yes or TRUE enable it. An unset variable, 2 or enabled do not.
bool directRegisterAccessEnabled() {
  const char* raw = std::getenv("ZEFO_ENABLE_DRA");
  if (!raw) return false;
  std::string value(raw);
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value == "yes" || value == "true" || value == "on" || value == "1";
}

}  // namespace velmora

// Builds the board on the design handle and unloads the design if the board cannot be built. Once
// the master exists it owns the board, so an early return through the unique_ptr frees both.
Fg_StdMaster* Fg_InitialiseCamera(uint32_t boardHandle, uint32_t designHandle, int* err,
                                  bool slaveMode) {
  *err = 0;
  // Whatever fails on the way (an allocation anywhere below), nothing made here outlives the
  // call: the board owns the design from its construction, the master the board.
  Fg_TessaroBoard* board = nullptr;
  try {
    board = new Fg_TessaroBoard(designHandle, boardHandle);
  } catch (...) {
    if (designHandle != 0) designrt::HwdUnloadHwdFile(designHandle);
    throw;
  }
  board->setAppletId(kAppletId);
  board->setDualApplet(true);
  board->setAppletVersion(&kAppletVersion);
  board->setAppletRevision(&kAppletRevision);
  std::unique_ptr<Fg_StdMaster> master;
  try {
    master = std::make_unique<Fg_StdMaster>(board);
  } catch (...) {
    delete board;
    throw;
  }
  *err = master->Fg_configure(slaveMode);
  // Configuration must succeed before registers are looked up and the applet is assembled. A
  // negative code is left in *err.
  if (*err < 0) return nullptr;
  master->getControl()->lookupRegisters();
  *err = velmora::assembleApplet(master.get());
  if (*err < 0) return nullptr;
  return master.release();
}

// A null err is replaced by a local one, so callers may pass none. Any exception becomes the error
// code and a null result.
extern "C" VELMORA_EXPORT void* Std_entry(uint32_t boardHandle, int* err, int slaveMode) {
  int localErr = 0;
  if (!err) err = &localErr;
  return velmora::guarded(
      [&]() -> void* {
        // The board handle is recorded before loading and the design handle right after. The
        // design handle is 0 when both loads failed.
        velmora::lastBoardHandle = boardHandle;
        uint32_t design = 0;
        // Only the variable's presence counts, not its value. A failed external load returns 0 and
        // falls back to the built-in image.
        if (std::getenv("__ZEFO_FORCE_EXTERNAL_HWD"))
          design = designrt::HwdLoadHwdFileWithType(kExternalDesign,
                                                    Info(2176, 0, 0, nullptr, nullptr), 1);
        if (design == 0)
          design = designrt::HwdLoadDesignFromBuffer(
              velmora_design_image, static_cast<uint32_t>(velmora_design_image_size), 1);
        velmora::lastDesignHandle = design;
        return Fg_InitialiseCamera(boardHandle, design, err, slaveMode != 0);
      },
      [&](int code) -> void* {
        *err = code;
        return nullptr;
      });
}
