// Options and helpers shared by every velmora subcommand.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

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

// The applet opened on the chosen board; throws HostError.
std::unique_ptr<host::Applet> openApplet(const CommonOptions& options);

// --port A|B (also 0|1), stored as given; portIndex() turns it into 0 or 1.
CLI::Option* addPortOption(CLI::App* cmd, std::string& port);
unsigned int portIndex(const std::string& port);

// -s/--set NAME=VALUE (repeatable), applied by applySettings before a command's action.
CLI::Option* addSettingsOption(CLI::App* cmd, std::vector<std::string>& assignments);

// Sets each NAME=VALUE on the port in order; the first refusal is reported on stderr and
// ends it with false.
bool applySettings(host::Applet& applet, unsigned int port,
                   const std::vector<std::string>& assignments);

// "velmora: <what>: -5000 ERR_CONFIG_FILE: <meaning>" on stderr; returns 1 (the exit code).
int reportFailure(const std::string& what, int code);

// File names the applet keeps in fixed 512-byte fields; a longer one would be cut short
// silently, so it is refused here (with a message on stderr).
bool fitsApplet(const std::string& fileName);

// "ERR_NOT_ON_STEP" for -7080; the board's name for its codes; the number otherwise.
std::string errorName(int code);

// Each subcommand lives in its own <name>_command.cpp, registers itself here and sets its
// callback; the callback's exit code is stored in exitCode.
using AddCommand = void (*)(CLI::App& app, const CommonOptions& options, int& exitCode);
void addInfoCommand(CLI::App& app, const CommonOptions& options, int& exitCode);
void addParamsCommand(CLI::App& app, const CommonOptions& options, int& exitCode);
void addGetCommand(CLI::App& app, const CommonOptions& options, int& exitCode);
void addSetCommand(CLI::App& app, const CommonOptions& options, int& exitCode);
void addGrabCommand(CLI::App& app, const CommonOptions& options, int& exitCode);
void addConfigCommand(CLI::App& app, const CommonOptions& options, int& exitCode);
void addLutCommand(CLI::App& app, const CommonOptions& options, int& exitCode);
void addShadingCommand(CLI::App& app, const CommonOptions& options, int& exitCode);
void addXmlCommand(CLI::App& app, const CommonOptions& options, int& exitCode);
void addViewCommand(CLI::App& app, const CommonOptions& options, int& exitCode);

}  // namespace velmora::cli
