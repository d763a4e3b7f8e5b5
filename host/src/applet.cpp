/*
 * Loads an applet shared library, resolves its exports by name and opens a board with it.
 * AppletLibrary owns the loader handle and fills an export table from VELMORA_EXPORT_LIST,
 * recording missing names instead of failing. Applet keeps a shared pointer to the library so the
 * library outlives it. It opens the board, gets a grabber handle from Std_entry, and undoes both
 * in reverse order when destroyed.
 */
#include "velmora_host/applet.h"

#include <dlfcn.h>

#include <utility>

#include "velmora_host/errors.h"
#include "velmora_os/os.h"
#include "zefo_hw.h"

namespace velmora::host {

// Built once, from the same list that fills the export table, so the names follow the table's
// order.
const std::vector<std::string>& exportNames() {
  static const std::vector<std::string> names = {
#define VELMORA_HOST_EXPORT_NAME(name) #name,
      VELMORA_EXPORT_LIST(VELMORA_HOST_EXPORT_NAME)
#undef VELMORA_HOST_EXPORT_NAME
  };
  return names;
}

// Looks for the library in ../lib beside the executable's directory, and falls back to the bare
// name for the loader's own search. Example: /opt/app/bin/tool gives
// /opt/app/bin/../lib/libVelmora.so.
std::string AppletLibrary::defaultPath() {
  char self[4096];
  // Any address inside the running executable: this library is linked into it statically.
  if (os::moduleFileName(reinterpret_cast<const void*>(&AppletLibrary::defaultPath), self,
                         sizeof self) < 0)
    return "libVelmora.so";
  std::string dir(self);
  const auto slash = dir.find_last_of('/');
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
  return dir + "/../lib/libVelmora.so";
}

std::shared_ptr<AppletLibrary> AppletLibrary::load(const std::string& path) {
  // dlopen directly rather than through the os layer: the loader's own message is the
  // most useful thing to show when the file is missing or unusable.
  dlerror();
  // With RTLD_NOW, unresolved symbols fail here rather than at a later call.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = dlerror();
    throw HostError("cannot load the applet " + path + ": " +
                    (reason ? reason : "unknown loader error"));
  }
  return std::shared_ptr<AppletLibrary>(new AppletLibrary(module, path));
}

AppletLibrary::AppletLibrary(void* module, std::string path)
    : module_(module), path_(std::move(path)) {
// A missing export leaves a null slot; info and appletId check their slot before calling it.
#define VELMORA_HOST_RESOLVE(name)                                               \
  exports_.name = reinterpret_cast<name##_t>(dlsym(module_, #name));             \
  if (exports_.name == nullptr) missing_.push_back(#name);
  VELMORA_EXPORT_LIST(VELMORA_HOST_RESOLVE)
#undef VELMORA_HOST_RESOLVE
}

AppletLibrary::~AppletLibrary() { dlclose(module_); }

void* AppletLibrary::symbol(const char* name) const { return dlsym(module_, name); }

int AppletLibrary::info(int query, int arg1, int arg2, intptr_t* out1, intptr_t* out2) const {
  if (exports_.Info == nullptr) throw HostError("the applet " + path_ + " has no Info export");
  return exports_.Info(query, arg1, arg2, out1, out2);
}

// Opens the board first. A failing Std_entry closes the board again, since the destructor will not
// run.
Applet::Applet(std::shared_ptr<const AppletLibrary> library, unsigned int boardIndex,
               int slaveMode)
    : library_(std::move(library)), boardIndex_(boardIndex) {
  const ExportTable& ex = library_->exports();
  if (ex.Std_entry == nullptr || ex.Fg_FreeGrabber == nullptr)
    throw HostError("the applet " + library_->path() + " lacks Std_entry or Fg_FreeGrabber");

  const int opened = ZefoOpenBoard(boardIndex, &boardHandle_);
  if (opened < 0) {
    boardHandle_ = 0;
    throw HostError("cannot open board " + std::to_string(boardIndex) + ": " +
                        describeBoardError(opened),
                    opened);
  }
  int err = 0;
  grabber_.appletHandle = ex.Std_entry(boardHandle_, &err, slaveMode);
  if (grabber_.appletHandle == nullptr) {
    ZefoCloseBoard(boardHandle_);
    boardHandle_ = 0;
    // A null handle with no code would still be a failure; say so rather than show 0.
    throw HostError("cannot open the applet on board " + std::to_string(boardIndex) + ": " +
                        (err < 0 ? describeError(err) : std::string("no applet handle returned")),
                    err);
  }
}

// Frees the grabber before closing the board it was opened on.
Applet::~Applet() {
  library_->exports().Fg_FreeGrabber(&grabber_);
  grabber_.appletHandle = nullptr;
  ZefoCloseBoard(boardHandle_);
}

int Applet::appletId() {
  if (exports().Fg_getAppletId == nullptr)
    throw HostError("the applet " + library_->path() + " has no Fg_getAppletId export");
  return exports().Fg_getAppletId(&grabber_);
}

}  // namespace velmora::host
