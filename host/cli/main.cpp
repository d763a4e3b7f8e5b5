// velmora: command-line host of the applet.
#include <cstdio>

#include "common.h"
#include "velmora_host/errors.h"

int main(int argc, char** argv) {
  CLI::App app{"Velmora applet host: acquire, inspect and configure the applet"};
  app.require_subcommand(1);
  app.fallthrough();

  velmora::cli::CommonOptions options;
  velmora::cli::addCommonOptions(app, options);

  int exitCode = 0;
  velmora::cli::addInfoCommand(app, options, exitCode);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const velmora::host::HostError& e) {
    std::fprintf(stderr, "velmora: %s\n", e.what());
    return 1;
  }
  return exitCode;
}
