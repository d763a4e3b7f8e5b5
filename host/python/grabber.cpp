/*
 * Opens one applet on a board for Python and keeps the per-port state that acquisitions need. The
 * constructor refuses a board this process already holds, using a process-wide set guarded by
 * entryMutex, then checks the applet file and loads it. close() tears down in a fixed order: stop
 * requests, releasing registered acquisitions, dropping catalogs, freeing DMA rings, unregistering
 * the board, then the applet and library. Each port's ring is reused across acquisitions: takeRing
 * hands it out, returnRing gives it back and records a failed stop, and finishStop retries that
 * stop. Ring methods expect the grabber's mutex to be held, which call() provides.
 */
#include "grabber.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "acquisition.h"
#include "errors.h"
#include "velmora_errors.h"
#include "velmora_host/errors.h"
#include "velmora_os/os.h"
#include "zefo_hw.h"

namespace py = pybind11;

namespace velmora::python {

namespace {

// Std_entry writes process-wide values without synchronisation: opening and freeing
// applets is serialised across all grabbers.
std::mutex& entryMutex() {
  // A function-local static is built on first use, so no translation unit can reach it before it
  // exists.
  static std::mutex m;
  return m;
}

// Boards open in this process (guarded by entryMutex).
std::set<unsigned int>& openBoards() {
  // A board is inserted as the constructor's last step and erased in close(), both under
  // entryMutex.
  static std::set<unsigned int> boards;
  return boards;
}

std::string portName(unsigned int port) { return std::string("port ") + host::portLetter(port); }

}  // namespace

WithoutGil::WithoutGil() {
  // state_ stays null when this thread lacks the GIL, so the destructor then restores nothing.
  if (PyGILState_Check()) state_ = PyEval_SaveThread();
}

WithoutGil::~WithoutGil() {
  if (state_) PyEval_RestoreThread(state_);
}

std::string defaultAppletPath() {
  char self[4096];
  // The path of the module containing this function; when it cannot be found, the bare file name
  // is returned.
  if (os::moduleFileName(reinterpret_cast<const void*>(&defaultAppletPath), self, sizeof self) < 0)
    return "libVelmora.so";
  const std::filesystem::path dir = std::filesystem::path(self).parent_path();
  // The same file serves the build tree, a wheel and, copied, an installation.
  const std::filesystem::path candidates[] = {dir / VELMORA_PYTHON_BUILD_APPLET,
                                              dir / VELMORA_PYTHON_WHEEL_APPLET,
                                              dir / VELMORA_PYTHON_INSTALL_APPLET};
  for (const auto& c : candidates) {
    std::error_code ec;
    // The first existing candidate wins; the error_code overload turns an inaccessible path into
    // "not found" instead of an exception.
    if (std::filesystem::exists(c, ec)) return c.lexically_normal().string();
  }
  // When none exists, the build-tree path is returned so the constructor's existence check names a
  // concrete file.
  return candidates[0].lexically_normal().string();
}

Grabber::Grabber(unsigned int board, const std::string& appletPath)
    : board_(board), appletPath_(appletPath.empty() ? defaultAppletPath() : appletPath) {
  // The GIL is released before the lock, so other Python threads keep running while this one waits
  // and loads the library.
  WithoutGil released;
  std::lock_guard entry(entryMutex());
  // The check and the insert at the end happen under the same lock, so two threads opening one
  // board cannot both pass.
  if (openBoards().count(board))
    throw Failure("board " + std::to_string(board) +
                      " is open in this process already; close that velmora.Grabber first "
                      "(its ports are reached through it)",
                  0, FailureKind::BoardInUse);
  std::error_code ec;
  // The error_code overload does not throw; any failure to stat gives a status that exists()
  // reports as false.
  const auto status = std::filesystem::status(appletPath_, ec);
  if (!std::filesystem::exists(status))
    throw Failure("cannot load the applet " + appletPath_ + ": no such file", 0,
                  FailureKind::File, appletPath_, ENOENT, "no such file");
  try {
    library_ = host::AppletLibrary::load(appletPath_);
  } catch (const host::HostError& e) {
    // The status read earlier tells a folder from a file, which selects EISDIR or ENOEXEC.
    const bool folder = std::filesystem::is_directory(status);
    const std::string cause = folder ? "a folder, not a file" : "not a loadable applet";
    throw Failure(e.what(), e.code(), FailureKind::File, appletPath_, folder ? EISDIR : ENOEXEC,
                  cause);
  }
  applet_ = std::make_unique<host::Applet>(library_, board);
  // Registered last, so any throw above leaves the board free to open again.
  openBoards().insert(board);
}

Grabber::~Grabber() { close(); }

void* Grabber::takeRing(unsigned int port, size_t frameBytes, unsigned int frames) {
  // at() throws std::out_of_range for a port of kPorts or more.
  Ring& r = rings_.at(port);
  if (r.inUse)
    throw Failure("cannot start the acquisition on " + portName(port) +
                      ": the port acquires already (another grab or stream)",
                  ERR_ALREADY_STARTED);
  // A stop that failed earlier is retried first; if it still fails the exception propagates and
  // the ring is not handed out.
  finishStop(port);
  const uint32_t board = openApplet().boardHandle();
  // A ring is reused only with identical geometry: a ring of 4 frames asked for as 8 frames of the
  // same size is freed and allocated again.
  if (r.memory && (r.frameBytes != frameBytes || r.frames != frames)) {
    if (ZefoMemFree(board, r.memory) == 0) r.memory = nullptr;
    else throw Failure("the DMA ring of " + portName(port) + " cannot be freed", 0);
  }
  if (!r.memory) {
    void* memory = nullptr;
    const int a = ZefoMemAlloc(board, frameBytes, frames, &memory);
    if (a < 0)
      throw Failure("cannot allocate the DMA ring of " + portName(port) + " (" +
                        std::to_string(frames) + " x " + std::to_string(frameBytes) +
                        " bytes): " + host::describeBoardError(a),
                    a, FailureKind::Board);
    // The geometry is stored only after a successful allocation, so the next comparison is against
    // memory actually held.
    r.memory = memory;
    r.frameBytes = frameBytes;
    r.frames = frames;
  }
  r.inUse = true;
  return r.memory;
}

void Grabber::returnRing(unsigned int port, bool stopFailed) {
  Ring& r = rings_.at(port);
  r.inUse = false;
  // The OR keeps a stop that failed earlier pending even when this return reports success.
  r.stopPending = r.stopPending || stopFailed;
}

void Grabber::finishStop(unsigned int port) {
  Ring& r = rings_.at(port);
  // Either there is nothing to retry, or a running acquisition holds the ring and its own stop is
  // in charge.
  if (!r.stopPending || r.inUse) return;
  host::Applet& applet = openApplet();
  const int s = applet.exports().Fg_stopAcquireEx(applet.fg(), port, r.memory);
  // Not started any more (the board stopped on its own): nothing left to stop.
  if (s < 0 && s != ERR_NOT_STARTED)
    checkBoard(s, "the earlier acquisition on " + portName(port) + " cannot be stopped yet");
  // Reached only when the stop succeeded or the acquisition was no longer started; when checkBoard
  // raises, the flag stays set for the next try.
  r.stopPending = false;
}

void Grabber::freeRings() {
  for (unsigned int port = 0; port < kPorts; ++port) {
    Ring& r = rings_[port];
    if (r.stopPending) {
      // During teardown the stop is attempted once and the flag cleared whatever it returns.
      applet_->exports().Fg_stopAcquireEx(applet_->fg(), port, r.memory);
      r.stopPending = false;
    }
    // Memory a DMA still writes cannot be freed: it stays with the board.
    if (r.memory) ZefoMemFree(applet_->boardHandle(), r.memory);
    // Resetting to an empty Ring also clears inUse.
    r = Ring{};
  }
}

void Grabber::close() {
  // requestStop takes only acquisitionsMutex_, so running acquisitions are asked to stop before
  // this thread waits for mutex_.
  requestStop(std::nullopt);
  WithoutGil released;
  std::lock_guard lock(mutex_);
  // Checked under the lock, so a second close(), including the destructor's, does nothing.
  if (closed_) return;
  {
    std::lock_guard guard(acquisitionsMutex_);
    for (Acquisition* a : acquisitions_) a->release();
  }
  for (auto& c : catalogs_) c.reset();
  freeRings();
  // Lock order here is mutex_ then entryMutex; the constructor takes only entryMutex.
  std::lock_guard entry(entryMutex());
  openBoards().erase(board_);
  // The applet is reset before the library it was created from, the reverse of their creation
  // order.
  applet_.reset();
  library_.reset();
  closed_ = true;
}

host::Applet& Grabber::openApplet() {
  if (closed_) {
    // Raised from code that runs without the GIL: take it for the exception's creation.
    throw py::value_error("the frame grabber is closed");
  }
  return *applet_;
}

std::shared_ptr<const host::ParameterCatalog> Grabber::catalog(unsigned int port) {
  // Built lazily once per port under the lock; holders of the shared_ptr keep a catalog alive
  // after close() resets the slot.
  return call([&](host::Applet& applet) {
    auto& c = catalogs_.at(port);
    if (!c) c = std::make_shared<const host::ParameterCatalog>(applet, port);
    return c;
  });
}

std::optional<host::ParameterDescription> Grabber::find(unsigned int port,
                                                        const std::string& name) {
  const auto c = catalog(port);
  // A linear search where the first match wins; a copy of the description is returned.
  for (const auto& p : c->all())
    if (p.fgName == name) return p;
  return std::nullopt;
}

std::optional<host::ParameterDescription> Grabber::find(unsigned int port, int id) {
  const auto c = catalog(port);
  for (const auto& p : c->all())
    if (p.id == id) return p;
  return std::nullopt;
}

void Grabber::attach(Acquisition* acquisition) {
  std::lock_guard guard(acquisitionsMutex_);
  acquisitions_.push_back(acquisition);
}

void Grabber::detach(Acquisition* acquisition) {
  std::lock_guard guard(acquisitionsMutex_);
  // Erase-remove drops every occurrence of the pointer, so a double attach is undone by one
  // detach.
  acquisitions_.erase(std::remove(acquisitions_.begin(), acquisitions_.end(), acquisition),
                      acquisitions_.end());
}

void Grabber::requestStop(std::optional<unsigned int> port) {
  std::lock_guard guard(acquisitionsMutex_);
  for (Acquisition* a : acquisitions_)
    if (!port || a->uses(*port)) a->requestStop();
}

}  // namespace velmora::python
