// velmora set NAME=VALUE...: typed assignments on one port, each read back.
#include <cstdio>
#include <string>
#include <vector>

#include "common.h"
#include "velmora_host/acquisition.h"
#include "velmora_host/parameters.h"

namespace velmora::cli {

namespace {

// Port defaults to A; assignments are applied in the order given.
struct SetArgs {
  std::string port = "A";
  std::vector<std::string> assignments;
};

int runSet(const CommonOptions& options, const SetArgs& args) {
  const unsigned int port = portIndex(args.port);
  auto applet = openApplet(options);
  const host::ParameterCatalog catalog(*applet, port);
  const char letter = host::portLetter(port);
  for (const auto& assignment : args.assignments) {
    const auto eq = assignment.find('=');
    // eq == 0 rejects an empty name such as "=5". An empty value such as "GAIN=" passes on to
    // writeValue.
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "velmora: %s is no NAME=VALUE assignment\n", assignment.c_str());
      return 1;
    }
    // Only the first '=' splits the text, so "X=a=b" gives the name X and the value "a=b".
    const std::string name = assignment.substr(0, eq);
    const std::string text = assignment.substr(eq + 1);
    const host::ParameterDescription* p = catalog.find(name);
    // An unknown name ends the command with 1; assignments made earlier in this run stay applied.
    if (!p) {
      std::fprintf(stderr, "velmora: no parameter %s\n", name.c_str());
      return 1;
    }
    const host::WriteResult w = host::writeValue(*applet, *p, port, text);
    // Later assignments may rely on earlier ones, so the first refusal ends the command.
    if (w.code < 0) {
      // The problem text from writeValue is preferred, with the code's description as a fallback.
      // An enumeration lists its entries, and any other type lists its limits.
      const std::string why = w.problem.empty() ? host::describeAnyError(w.code) : w.problem;
      std::fprintf(stderr, "velmora: %s=%s refused on port %c: %s; %s: %s\n", p->fgName.c_str(),
                   text.c_str(), letter, why.c_str(),
                   p->type == host::ParamType::Enum ? "entries" : "limits",
                   host::limitsText(*applet, *p, port).c_str());
      return 1;
    }
    std::string value;
    // A failed read-back is only printed and does not stop the remaining assignments.
    const int r = host::readValue(*applet, *p, port, value);
    std::printf("%s = %s\n", p->fgName.c_str(),
                r < 0 ? ("(read back failed: " + errorName(r) + ")").c_str() : value.c_str());
  }
  return 0;
}

}  // namespace

void addSetCommand(CLI::App& app, const CommonOptions& options, int& exitCode) {
  CLI::App* cmd = app.add_subcommand(
      "set", "Set parameters of a port in order (each invocation opens a fresh applet)");
  auto args = std::make_shared<SetArgs>();
  cmd->add_option("assignments", args->assignments,
                  "NAME=VALUE; enumerations by entry name or value")
      ->required();
  addPortOption(cmd, args->port);
  // runSet opens its own applet on each run, so values set here do not carry over to a later
  // invocation.
  cmd->callback([&options, &exitCode, args] { exitCode = runSet(options, *args); });
}

}  // namespace velmora::cli
