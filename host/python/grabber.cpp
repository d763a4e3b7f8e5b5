#include "grabber.h"

#include <algorithm>
#include <filesystem>

#include "acquisition.h"
#include "velmora_os/os.h"

namespace py = pybind11;

namespace velmora::python {

namespace {

// Std_entry writes process-wide values without synchronisation: opening and freeing
// applets is serialised across all grabbers.
std::mutex& entryMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

WithoutGil::WithoutGil() {
  if (PyGILState_Check()) state_ = PyEval_SaveThread();
}

WithoutGil::~WithoutGil() {
  if (state_) PyEval_RestoreThread(state_);
}

std::string defaultAppletPath() {
  char self[4096];
  if (os::moduleFileName(reinterpret_cast<const void*>(&defaultAppletPath), self, sizeof self) < 0)
    return "libVelmora.so";
  const std::filesystem::path dir = std::filesystem::path(self).parent_path();
  // The same file serves the build tree and, copied, the installation.
  const std::filesystem::path candidates[] = {dir / VELMORA_PYTHON_BUILD_APPLET,
                                              dir / VELMORA_PYTHON_INSTALL_APPLET};
  for (const auto& c : candidates) {
    std::error_code ec;
    if (std::filesystem::exists(c, ec)) return c.lexically_normal().string();
  }
  return candidates[0].lexically_normal().string();
}

Grabber::Grabber(unsigned int board, const std::string& appletPath)
    : board_(board), appletPath_(appletPath.empty() ? defaultAppletPath() : appletPath) {
  WithoutGil released;
  std::lock_guard entry(entryMutex());
  library_ = host::AppletLibrary::load(appletPath_);
  applet_ = std::make_unique<host::Applet>(library_, board);
}

Grabber::~Grabber() { close(); }

void Grabber::close() {
  requestStop(std::nullopt);
  WithoutGil released;
  std::lock_guard lock(mutex_);
  if (closed_) return;
  {
    std::lock_guard guard(acquisitionsMutex_);
    for (Acquisition* a : acquisitions_) a->release();
  }
  for (auto& c : catalogs_) c.reset();
  std::lock_guard entry(entryMutex());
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
  return call([&](host::Applet& applet) {
    auto& c = catalogs_.at(port);
    if (!c) c = std::make_shared<const host::ParameterCatalog>(applet, port);
    return c;
  });
}

std::optional<host::ParameterDescription> Grabber::find(unsigned int port,
                                                        const std::string& name) {
  const auto c = catalog(port);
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
  acquisitions_.erase(std::remove(acquisitions_.begin(), acquisitions_.end(), acquisition),
                      acquisitions_.end());
}

void Grabber::requestStop(std::optional<unsigned int> port) {
  std::lock_guard guard(acquisitionsMutex_);
  for (Acquisition* a : acquisitions_)
    if (!port || a->uses(*port)) a->requestStop();
}

}  // namespace velmora::python
