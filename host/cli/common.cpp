#include "common.h"

namespace velmora::cli {

void addCommonOptions(CLI::App& app, CommonOptions& options) {
  app.add_option("--board", options.board, "Index of the simulated board")
      ->capture_default_str();
  app.add_option("--applet", options.appletPath,
                 "Path of the applet library (default: ../lib/libVelmora.so beside this program)");
}

std::shared_ptr<host::AppletLibrary> loadApplet(const CommonOptions& options) {
  return host::AppletLibrary::load(options.appletPath.empty() ? host::AppletLibrary::defaultPath()
                                                              : options.appletPath);
}

}  // namespace velmora::cli
