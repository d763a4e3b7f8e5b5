// One applet opened on a simulated board, shared by the Python objects that reach it (ports,
// parameters, acquisitions). The applet expects its host to serialise calls on one handle;
// Python threads may not, so every applet call goes through call(), which holds the
// grabber's lock with the GIL released.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "velmora_host/applet.h"
#include "velmora_host/parameters.h"

namespace velmora::python {

class Acquisition;

// Releases the GIL for its lifetime when the calling thread holds it (destructors may run
// without it).
class WithoutGil {
 public:
  WithoutGil();
  ~WithoutGil();
  WithoutGil(const WithoutGil&) = delete;
  WithoutGil& operator=(const WithoutGil&) = delete;

 private:
  PyThreadState* state_ = nullptr;
};

class Grabber {
 public:
  static constexpr unsigned kPorts = 2;

  // appletPath empty: the applet of the installation this module belongs to. A board this
  // process has open already is refused: two grabbers on one board would share its ports'
  // DMA behind each other's backs.
  Grabber(unsigned int board, const std::string& appletPath);
  ~Grabber();
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  // Ends every acquisition, frees the applet and closes the board; later calls fail.
  void close();
  bool closed() const { return closed_; }
  unsigned int board() const { return board_; }
  const std::string& appletPath() const { return appletPath_; }

  // Runs f(applet) with the GIL released and the lock held. f must not touch Python
  // objects. Throws a ValueError when the grabber is closed.
  template <class F>
  auto call(F&& f) -> decltype(f(std::declval<host::Applet&>())) {
    WithoutGil released;
    std::lock_guard lock(mutex_);
    return f(openApplet());
  }

  // The port's parameter records and tree nodes, read once (under the lock).
  std::shared_ptr<const host::ParameterCatalog> catalog(unsigned int port);
  // By FG name or by id; empty when the port has no such parameter.
  std::optional<host::ParameterDescription> find(unsigned int port, const std::string& name);
  std::optional<host::ParameterDescription> find(unsigned int port, int id);

  // The port's DMA ring for an acquisition, with the lock held: the last one when it has
  // frames buffers of frameBytes, else a new one. Finishes a stop that failed before, and
  // refuses a port whose ring is in use (ERR_ALREADY_STARTED).
  void* takeRing(unsigned int port, size_t frameBytes, unsigned int frames);
  // Hands the ring back (lock held); stopFailed: the DMA may still run on it, so the next
  // takeRing() or finishStop() stops it first.
  void returnRing(unsigned int port, bool stopFailed);
  // A stop that failed earlier, tried again (lock held); throws while it still fails.
  void finishStop(unsigned int port);
  // The port's ring (lock held): its memory handle (0 for none), buffers and buffer size.
  std::tuple<uintptr_t, unsigned int, size_t> ringInfo(unsigned int port) const {
    const Ring& r = rings_.at(port);
    return {reinterpret_cast<uintptr_t>(r.memory), r.frames, r.frameBytes};
  }

  // Acquisitions register while they run, so close() and Port.stop() can reach them.
  void attach(Acquisition* acquisition);
  void detach(Acquisition* acquisition);
  // Asks every running acquisition that uses the port (any port for nullopt) to stop.
  void requestStop(std::optional<unsigned int> port);

  std::mutex& mutex() { return mutex_; }
  // The simulated board's pacing as last set through this grabber (the board's default: on).
  std::atomic<bool> pacing{true};
  // Valid while the lock is held and the grabber is open.
  host::Applet& openApplet();

 private:
  unsigned int board_;
  std::string appletPath_;
  std::mutex mutex_;  // serialises the applet calls
  std::atomic<bool> closed_{false};
  std::unique_ptr<host::Applet> applet_;
  std::shared_ptr<host::AppletLibrary> library_;
  std::array<std::shared_ptr<const host::ParameterCatalog>, kPorts> catalogs_;
  struct Ring {
    void* memory = nullptr;
    size_t frameBytes = 0;
    unsigned int frames = 0;
    bool inUse = false;
    bool stopPending = false;
  };
  std::array<Ring, kPorts> rings_;
  void freeRings();
  std::mutex acquisitionsMutex_;
  std::vector<Acquisition*> acquisitions_;
};

// The applet of this module's installation: <prefix>/lib/libVelmora.so, found from the
// module's own location in the build tree (build/python) or in the installed site folder.
std::string defaultAppletPath();

}  // namespace velmora::python
