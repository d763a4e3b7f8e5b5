// A host that keeps its grabber in a static object and frees it from that object's destructor,
// after main returned and after the libraries' own statics may have gone: the camera port's
// teardown still writes registers and stops the DMA through the board's handle table. Run as a
// plain program; a use of a destroyed table shows as a crash or a sanitizer report (non-zero).
#include <cstdio>
#include <memory>

#include "velmora.h"
#include "velmora_host/applet.h"
#include "zefo_hw.h"

namespace {

struct Host {
  std::unique_ptr<velmora::host::Applet> applet;
  void* memory = nullptr;
  uint32_t board = 0;
  ~Host() {
    applet.reset();
    // The board is closed, the memory outlives it.
    if (memory && ZefoMemFree(board, memory) != 0) std::_Exit(3);
  }
} host;

}  // namespace

int main() {
  host.applet = std::make_unique<velmora::host::Applet>(velmora::host::AppletLibrary::load(), 0);
  host.board = host.applet->boardHandle();
  if (ZefoMemAlloc(host.board, 4096, 2, &host.memory) != 0) return 1;
  // Left running on purpose: the static teardown stops it.
  if (host.applet->exports().Fg_AcquireEx(host.applet->fg(), 0, 0, ACQ_STANDARD, host.memory) != 0)
    return 2;
  std::puts("grabber left to the static teardown");
  return 0;
}
