// Loads the applet library the way a host acquisition library does and opens it on a
// simulated board.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmora.h"

namespace velmora::host {

// One typed pointer per export; null when the library lacks that export.
struct ExportTable {
#define VELMORA_HOST_EXPORT_FIELD(name) name##_t name = nullptr;
  VELMORA_EXPORT_LIST(VELMORA_HOST_EXPORT_FIELD)
#undef VELMORA_HOST_EXPORT_FIELD
};

// Names of every export the applet is expected to have, in declaration order.
const std::vector<std::string>& exportNames();

// The loaded applet library (dlopen by path) and its resolved exports.
class AppletLibrary {
 public:
  // <directory of the running executable>/../lib/libVelmora.so
  static std::string defaultPath();

  // Throws HostError when the file cannot be loaded. Missing exports do not throw;
  // they are left null and listed by missingExports().
  static std::shared_ptr<AppletLibrary> load(const std::string& path = defaultPath());

  ~AppletLibrary();
  AppletLibrary(const AppletLibrary&) = delete;
  AppletLibrary& operator=(const AppletLibrary&) = delete;

  const std::string& path() const { return path_; }
  const ExportTable& exports() const { return exports_; }
  const std::vector<std::string>& missingExports() const { return missing_; }

  // The address of an export outside VELMORA_EXPORT_LIST; null when the applet lacks it.
  void* symbol(const char* name) const;

  // Info(query, arg1, arg2, out1, out2); throws HostError when Info is missing.
  int info(int query, int arg1, int arg2, intptr_t* out1, intptr_t* out2) const;

 private:
  AppletLibrary(void* module, std::string path);

  void* module_;
  std::string path_;
  ExportTable exports_;
  std::vector<std::string> missing_;
};

// The applet opened on one simulated board: the board is opened through the board's host
// API, Std_entry builds the applet, and the grabber structure holds the applet handle in
// its first word. The destructor frees the grabber and closes the board.
class Applet {
 public:
  // Throws HostError with the board's or the applet's error code on failure.
  Applet(std::shared_ptr<const AppletLibrary> library, unsigned int boardIndex,
         int slaveMode = 0);
  ~Applet();
  Applet(const Applet&) = delete;
  Applet& operator=(const Applet&) = delete;

  const AppletLibrary& library() const { return *library_; }
  const ExportTable& exports() const { return library_->exports(); }
  Fg_Struct* fg() { return &grabber_; }
  uint32_t boardHandle() const { return boardHandle_; }
  unsigned int boardIndex() const { return boardIndex_; }

  // Fg_getAppletId; throws HostError when the export is missing.
  int appletId();

 private:
  std::shared_ptr<const AppletLibrary> library_;
  Fg_Struct grabber_{};
  uint32_t boardHandle_ = 0;
  unsigned int boardIndex_;
};

}  // namespace velmora::host
