#include "common.h"

#include <cstdio>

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

CLI::Option* addSettingsOption(CLI::App* cmd, std::vector<std::string>& assignments) {
  return cmd->add_option("-s,--set", assignments,
                         "NAME=VALUE applied to the port before the action (repeatable)");
}

bool applySettings(host::Applet& applet, unsigned int port,
                   const std::vector<std::string>& assignments) {
  if (assignments.empty()) return true;
  const host::ParameterCatalog catalog(applet, port);
  for (const auto& assignment : assignments) {
    const auto eq = assignment.find('=');
    const host::ParameterDescription* p =
        eq == std::string::npos || eq == 0 ? nullptr : catalog.find(assignment.substr(0, eq));
    if (!p) {
      std::fprintf(stderr, "velmora: --set %s names no parameter\n", assignment.c_str());
      return false;
    }
    const host::WriteResult w = host::writeValue(applet, *p, port, assignment.substr(eq + 1));
    if (w.code < 0) {
      std::fprintf(stderr, "velmora: %s refused on port %c: %s; %s: %s\n", assignment.c_str(),
                   host::portLetter(port),
                   (w.problem.empty() ? host::describeAnyError(w.code) : w.problem).c_str(),
                   p->type == host::ParamType::Enum ? "entries" : "limits",
                   host::limitsText(applet, *p, port).c_str());
      return false;
    }
  }
  return true;
}

int reportFailure(const std::string& what, int code) {
  std::fprintf(stderr, "velmora: %s: %s\n", what.c_str(), host::describeAnyError(code).c_str());
  return 1;
}

bool fitsApplet(const std::string& fileName) {
  if (fileName.size() < 512) return true;
  std::fprintf(stderr, "velmora: file name longer than 511 bytes: %.40s...\n", fileName.c_str());
  return false;
}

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
