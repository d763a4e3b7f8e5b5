// Options and helpers shared by every velmora subcommand.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "velmora_host/applet.h"

namespace velmora::cli {

struct CommonOptions {
  unsigned int board = 0;
  std::string appletPath;  // empty: the installed applet next to this executable
};

// Declared once on the top-level app; subcommands see them through fallthrough, so
// both "velmora --board 1 info" and "velmora info --board 1" work.
void addCommonOptions(CLI::App& app, CommonOptions& options);

std::shared_ptr<host::AppletLibrary> loadApplet(const CommonOptions& options);

// Each subcommand registers itself and sets its own callback; the callback's exit code
// is stored in exitCode.
void addInfoCommand(CLI::App& app, const CommonOptions& options, int& exitCode);

}  // namespace velmora::cli
