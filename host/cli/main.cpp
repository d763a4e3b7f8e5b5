// velmora: command-line host of the applet.
#include <cstdio>
#include <exception>

#include "common.h"
#include "velmora_host/errors.h"

int main(int argc, char** argv) {
  // Results on stdout and errors on stderr stay in order when both go to one pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  CLI::App app{"Velmora applet host: acquire, inspect and configure the applet"};
  app.require_subcommand(1);
  app.fallthrough();

  velmora::cli::CommonOptions options;
  velmora::cli::addCommonOptions(app, options);

  int exitCode = 0;
  // Listed in the help in this order.
  for (velmora::cli::AddCommand add :
       {velmora::cli::addInfoCommand, velmora::cli::addParamsCommand,
        velmora::cli::addGetCommand, velmora::cli::addSetCommand, velmora::cli::addGrabCommand,
        velmora::cli::addConfigCommand, velmora::cli::addLutCommand,
        velmora::cli::addShadingCommand, velmora::cli::addXmlCommand,
        velmora::cli::addViewCommand})
    add(app, options, exitCode);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const velmora::host::HostError& e) {
    std::fprintf(stderr, "velmora: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora: %s\n", e.what());
    return 1;
  }
  return exitCode;
}
