#include "common.h"

#include "velmora_host/acquisition.h"
#include "velmora_host/parameters.h"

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

std::unique_ptr<host::Applet> openApplet(const CommonOptions& options) {
  return std::make_unique<host::Applet>(loadApplet(options), options.board);
}

CLI::Option* addPortOption(CLI::App* cmd, std::string& port) {
  return cmd->add_option("--port", port, "Camera port: A or B")
      ->capture_default_str()
      ->check(CLI::IsMember({"A", "B", "a", "b", "0", "1"}));
}

unsigned int portIndex(const std::string& port) { return host::parsePort(port).value_or(0); }

std::string errorName(int code) {
  // "-7080 ERR_NOT_ON_STEP: meaning" -> "ERR_NOT_ON_STEP"
  const std::string text = host::describeAnyError(code);
  const auto space = text.find(' ');
  const auto colon = text.find(':');
  if (space == std::string::npos || colon == std::string::npos || colon < space)
    return std::to_string(code);
  return text.substr(space + 1, colon - space - 1);
}

}  // namespace velmora::cli
