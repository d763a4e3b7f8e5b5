// The applet instance of one simulated board, shared by every velmorasrc on that board: the
// board has one applet, whose two ports the elements acquire from at the same time.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "velmora_host/applet.h"

namespace velmora::gst {

struct SharedBoard {
  unsigned int index = 0;
  std::string appletPath;
  // Held around every applet call of the elements but the picture wait, which the applet
  // lets run beside other calls.
  std::mutex mutex;
  std::unique_ptr<host::Applet> applet;
};

// The board's applet, opened on the first call and closed when the last holder lets go.
// Throws HostError when the applet cannot be opened, or when the board is already in use
// by another applet library.
std::shared_ptr<SharedBoard> openSharedBoard(unsigned int index, const std::string& appletPath);

// Boards open now, for tests that check that nothing is left behind.
size_t openSharedBoardCount();

}  // namespace velmora::gst
