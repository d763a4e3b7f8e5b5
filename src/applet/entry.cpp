// Std_entry: loads the design, builds the object graph of one opened board and assembles it.
#include <algorithm>
#include <cctype>
#include <cstdlib>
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

extern "C" const unsigned char velmora_design_image[];
extern "C" const uint64_t velmora_design_image_size;

namespace {

constexpr int kAppletId = 0xA410040;
constexpr int kAppletVersion = 1;
constexpr int kAppletRevision = 2;
constexpr const char* kExternalDesign = "Plexa.stdhwd";

}  // namespace

namespace velmora {

bool directRegisterAccessEnabled() {
  const char* raw = std::getenv("ZEFO_ENABLE_DRA");
  if (!raw) return false;
  std::string value(raw);
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value == "yes" || value == "true" || value == "on" || value == "1";
}

}  // namespace velmora

Fg_StdMaster* Fg_InitialiseCamera(uint32_t boardHandle, uint32_t designHandle, int* err,
                                  bool slaveMode) {
  *err = 0;
  auto* board = new (std::nothrow) Fg_TessaroBoard(designHandle, boardHandle);
  if (!board) {
    *err = ERR_NO_MEMORY;
    return nullptr;
  }
  board->setAppletId(kAppletId);
  board->setDualApplet(true);
  board->setAppletVersion(&kAppletVersion);
  board->setAppletRevision(&kAppletRevision);
  Fg_StdMaster* master = nullptr;
  try {
    master = new Fg_StdMaster(board);
  } catch (...) {
    delete board;
    *err = ERR_NO_MEMORY;
    return nullptr;
  }
  *err = master->Fg_configure(slaveMode);
  if (*err < 0) {
    delete master;
    return nullptr;
  }
  master->getControl()->lookupRegisters();
  *err = velmora::assembleApplet(master);
  if (*err < 0) {
    delete master;
    return nullptr;
  }
  return master;
}

extern "C" VELMORA_EXPORT void* Std_entry(uint32_t boardHandle, int* err, int slaveMode) {
  int localErr = 0;
  if (!err) err = &localErr;
  velmora::lastBoardHandle = boardHandle;
  uint32_t design = 0;
  if (std::getenv("__ZEFO_FORCE_EXTERNAL_HWD"))
    design = designrt::HwdLoadHwdFileWithType(kExternalDesign, Info(2176, 0, 0, nullptr, nullptr), 1);
  if (design == 0)
    design = designrt::HwdLoadDesignFromBuffer(velmora_design_image,
                                               static_cast<uint32_t>(velmora_design_image_size), 1);
  velmora::lastDesignHandle = design;
  return velmora::guarded(
      [&]() -> void* { return Fg_InitialiseCamera(boardHandle, design, err, slaveMode != 0); },
      [&](int code) -> void* {
        *err = code;
        return nullptr;
      });
}
