/*
 * Registers the options that the subcommands share and carries out the work behind them: loading
 * and opening the applet, checking whole numbers, applying NAME=VALUE settings that may carry a
 * port prefix, setting up the simulated board, and turning error codes into text. applySettings
 * builds one ParameterCatalog per call and resolves each assignment against it in order.
 * applyAcquireOptions configures the cameras first, then the raw signals, then each encoder or
 * gate scan's signals followed by its settings.
 */
#include "common.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "velmora_host/acquisition.h"
#include "velmora_host/errors.h"
#include "velmora_host/parameters.h"
#include "velmora_host/sim_options.h"

namespace velmora::cli {

namespace {

// Every level binds the same CommonOptions fields, so a --board given before or after the
// subcommand name lands in the same place.
void addCommonOptionsTo(CLI::App& app, CommonOptions& options) {
  const char* group = "Common options";
  app.add_option("--board", options.board, "Index of the simulated board (see: velmora boards)")
      ->capture_default_str()
      ->group(group);
  app.add_option("--applet", options.appletPath,
                 "Path of the applet library (default: ../lib/libVelmora.so beside this program)")
      ->group(group);
  // The empty filter lists every subcommand, and the recursion reaches nested ones such as "config
  // save".
  for (CLI::App* sub : app.get_subcommands({})) addCommonOptionsTo(*sub, options);
}

}  // namespace

void addCommonOptions(CLI::App& app, CommonOptions& options) { addCommonOptionsTo(app, options); }

std::shared_ptr<host::AppletLibrary> loadApplet(const CommonOptions& options) {
  // An empty --applet path falls back to the default location.
  return host::AppletLibrary::load(options.appletPath.empty() ? host::AppletLibrary::defaultPath()
                                                              : options.appletPath);
}

std::unique_ptr<host::Applet> openApplet(const CommonOptions& options) {
  return std::make_unique<host::Applet>(loadApplet(options), options.board);
}

CLI::Option* addPortOption(CLI::App* cmd, std::string& port) {
  // The text is kept as given; IsMember accepts either letter case and the digits 0 and 1.
  return cmd->add_option("--port", port, "Camera port: A or B")
      ->capture_default_str()
      ->check(CLI::IsMember({"A", "B", "a", "b", "0", "1"}));
}

// Text that parsePort cannot read maps to port 0.
unsigned int portIndex(const std::string& port) { return host::parsePort(port).value_or(0); }

CLI::Validator wholeNumber(long long lo, long long hi) {
  return CLI::Validator(
      [lo, hi](std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        // Base 10, with leading whitespace skipped by strtoll. Rejected are empty text, text
        // without digits, trailing characters such as "12x", and values that overflow long long.
        const long long v = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || end == text.c_str() || *end != '\0' || errno == ERANGE)
          return "\"" + text + "\" is not a whole number";
        // For example, wholeNumber(1, 10) on "0" gives "0 is out of range 1..10".
        if (v < lo || v > hi)
          return text + " is out of range " + std::to_string(lo) + ".." + std::to_string(hi);
        // CLI11 treats an empty message as a value that passed.
        return {};
      },
      std::to_string(lo) + ".." + std::to_string(hi));
}

CLI::Option* addSettingsOption(CLI::App* cmd, std::vector<std::string>& assignments) {
  return cmd->add_option("-s,--set", assignments,
                         "NAME=VALUE applied to the port before the action (repeatable)");
}

PortScoped portScoped(const std::string& text) {
  // One port letter and a colon; FG names, values and file names rarely start so.
  if (text.size() > 2 && text[1] == ':')
    if (const auto port = host::parsePort(text.substr(0, 1)))
      return {port, text.substr(2)};
  return {std::nullopt, text};
}

bool applySettings(host::Applet& applet, unsigned int port,
                   const std::vector<std::string>& assignments) {
  // With no assignments, no catalog is built.
  if (assignments.empty()) return true;
  const host::ParameterCatalog catalog(applet, port);
  for (const auto& scoped : assignments) {
    const PortScoped s = portScoped(scoped);
    // An assignment scoped to the other port is skipped without a message.
    if (!s.appliesTo(port)) continue;
    const std::string& assignment = s.text;
    const auto eq = assignment.find('=');
    // A missing '=' or an empty name ("=5") yields nullptr and is reported as naming no parameter.
    // The value is everything after the first '=', so "X=a=b" writes "a=b".
    const host::ParameterDescription* p =
        eq == std::string::npos || eq == 0 ? nullptr : catalog.find(assignment.substr(0, eq));
    if (!p) {
      std::fprintf(stderr, "velmora: --set %s names no parameter\n", assignment.c_str());
      return false;
    }
    // Assignments applied before a refusal stay applied; the function returns at the first
    // refusal.
    const host::WriteResult w = host::writeValue(applet, *p, port, assignment.substr(eq + 1));
    if (w.code < 0) {
      std::fprintf(stderr, "velmora: %s\n",
                   host::refusalText(applet, *p, port, assignment, w).c_str());
      return false;
    }
  }
  return true;
}

void addAcquireOptions(CLI::App* cmd, AcquireOptions& options) {
  const char* group = "Simulated board";
  cmd->add_option("--camera", options.cameras,
                  "PORT:key=value,... the port's simulated camera (PORT A, B or both; keys such "
                  "as scene=ramp|flat|web|file, level, light, depth, readout, dsnu, prnu, "
                  "falloff, noise, seed; repeatable)")
      ->group(group);
  cmd->add_option("--signals", options.signals,
                  "key=value,... the trigger board's inputs: inN=0|1|pulses/PERIOD_US/HIGH_US[/"
                  "COUNT][/START_US], encoder=A/B/TICKS_PER_S[/T_US@TICKS_PER_S...] (repeatable)")
      ->group(group);
  cmd->add_option("--encoder", options.encoders,
                  "PORT:speed=TICKS_PER_S[,inputs=A/B][,downscale=N] lines triggered by a shaft "
                  "encoder on inputs A/B (default 0/1) at that speed")
      ->group(group);
  cmd->add_option("--gate", options.gates,
                  "PORT:input=N,period=US,length=US[,count=N][,start=US][,delay=LINES] frames "
                  "gated by a pulse train on input N")
      ->group(group);
}

void applyAcquireOptions(host::Applet& applet, const AcquireOptions& options) {
  // Cameras come first, then the --signals inputs. The scans follow, with encoders ahead of gates
  // because of the order they are pushed.
  for (const auto& text : options.cameras)
    host::configureCamera(applet, host::parseCameraOption(text));
  for (const auto& text : options.signals) host::configureSignals(applet, text);
  std::vector<host::ScanSetup> scans;
  for (const auto& text : options.encoders) scans.push_back(host::parseEncoderOption(text));
  for (const auto& text : options.gates) scans.push_back(host::parseGateOption(text));
  for (const auto& scan : scans) {
    // Each scan's inputs are wired before its settings are written to every port it names. The
    // first refusal throws and leaves the remaining scans unapplied.
    host::configureSignals(applet, scan.signals);
    for (unsigned int port : scan.ports)
      if (!applySettings(applet, port, scan.assignments))
        throw host::HostError("the scan set-up is refused on port " +
                              std::string(1, host::portLetter(port)));
  }
}

int reportFailure(const std::string& what, int code, const std::string& cause) {
  // Without a cause: "velmora: what: <code text>". With one, the cause comes first and the code
  // text follows in parentheses.
  if (cause.empty())
    std::fprintf(stderr, "velmora: %s: %s\n", what.c_str(), host::describeAnyError(code).c_str());
  else
    std::fprintf(stderr, "velmora: %s: %s (%s)\n", what.c_str(), cause.c_str(),
                 host::describeAnyError(code).c_str());
  return kExitFailure;
}

bool fitsApplet(const std::string& fileName) {
  // At most 511 bytes, which leaves room for the terminator in a 512-byte field. The message shows
  // only the first 40 bytes.
  if (fileName.size() < 512) return true;
  std::fprintf(stderr, "velmora: file name longer than 511 bytes: %.40s...\n", fileName.c_str());
  return false;
}

std::string errorName(int code) {
  // "-7080 ERR_NOT_ON_STEP: meaning" -> "ERR_NOT_ON_STEP"
  const std::string text = host::describeAnyError(code);
  // For "-7080 ERR_NOT_ON_STEP: meaning", the space is at 5 and the colon at 21, so substr(6, 15)
  // is "ERR_NOT_ON_STEP". A missing space or colon, or a colon before the space, gives the bare
  // number.
  const auto space = text.find(' ');
  const auto colon = text.find(':');
  if (space == std::string::npos || colon == std::string::npos || colon < space)
    return std::to_string(code);
  return text.substr(space + 1, colon - space - 1);
}

}  // namespace velmora::cli
