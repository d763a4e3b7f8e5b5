#include "shared_board.h"

#include <map>
#include <utility>

#include "velmora_host/errors.h"

namespace velmora::gst {

namespace {

struct Registry {
  // Recursive: a board whose last holder lets go inside openSharedBoard is closed there.
  std::recursive_mutex mutex;
  std::map<std::pair<unsigned int, std::string>, std::weak_ptr<SharedBoard>> boards;
};

// Never destroyed: buffers may come back to a board after static destructors have begun.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

std::shared_ptr<SharedBoard> openSharedBoard(unsigned int index, const std::string& appletPath) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto it = r.boards.begin(); it != r.boards.end();) {
    std::shared_ptr<SharedBoard> open = it->second.lock();
    if (!open) {
      it = r.boards.erase(it);
      continue;
    }
    if (it->first.first == index) {
      // A second applet would configure the board under the first one's feet.
      if (it->first.second != appletPath)
        throw host::HostError("board " + std::to_string(index) + " is in use by the applet " +
                              it->first.second);
      return open;
    }
    ++it;
  }
  // Closed under the registry's lock, so that a board is never opened anew while its last
  // instance is still being closed.
  std::shared_ptr<SharedBoard> board(new SharedBoard, [](SharedBoard* b) {
    std::lock_guard closing(registry().mutex);
    delete b;
  });
  board->index = index;
  board->appletPath = appletPath;
  board->applet = std::make_unique<host::Applet>(host::AppletLibrary::load(appletPath), index);
  r.boards[{index, appletPath}] = board;
  return board;
}

size_t openSharedBoardCount() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  size_t n = 0;
  for (const auto& [key, board] : r.boards) n += board.expired() ? 0 : 1;
  return n;
}

}  // namespace velmora::gst
