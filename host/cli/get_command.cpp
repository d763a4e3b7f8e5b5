// velmora get NAME|ID...: values of parameters on one port.
#include <cstdio>
#include <string>
#include <vector>

#include "common.h"
#include "velmora_host/acquisition.h"
#include "velmora_host/parameters.h"

namespace velmora::cli {

namespace {

struct GetArgs {
  std::string port = "A";
  std::vector<std::string> names;
};

// Names are resolved through the catalog of the chosen port. A failure is reported and the loop
// goes on, so the other values still print, but any failure makes the exit code 1.
int runGet(const CommonOptions& options, const GetArgs& args) {
  const unsigned int port = portIndex(args.port);
  auto applet = openApplet(options);
  const host::ParameterCatalog catalog(*applet, port);
  int exitCode = 0;
  for (const auto& name : args.names) {
    // catalog.find takes an FG name or a numeric id, as in the option's help.
    const host::ParameterDescription* p = catalog.find(name);
    if (!p) {
      std::fprintf(stderr, "velmora: no parameter %s\n", name.c_str());
      exitCode = 1;
      continue;
    }
    std::string value;
    // readValue formats the value as text; a negative result is an error code.
    const int r = host::readValue(*applet, *p, port, value);
    if (r < 0) {
      std::fprintf(stderr, "velmora: get %s on port %c failed: %s\n", p->fgName.c_str(),
                   host::portLetter(port), host::describeAnyError(r).c_str());
      exitCode = 1;
      continue;
    }
    std::printf("%s = %s\n", p->fgName.c_str(), value.c_str());
  }
  return exitCode;
}

}  // namespace

void addGetCommand(CLI::App& app, const CommonOptions& options, int& exitCode) {
  CLI::App* cmd = app.add_subcommand("get", "Read parameters of a port by FG name or id");
  auto args = std::make_shared<GetArgs>();
  // At least one name is required.
  cmd->add_option("names", args->names, "FG names (FG_WIDTH) or ids (100)")->required();
  addPortOption(cmd, args->port);
  cmd->callback([&options, &exitCode, args] { exitCode = runGet(options, *args); });
}

}  // namespace velmora::cli
