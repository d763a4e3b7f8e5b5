// Options and helpers shared by every velmora subcommand.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora_host/applet.h"

namespace velmora::cli {

// Query codes of the applet's Info export.
constexpr int kQueryIcon = 0x411;
constexpr int kQueryGuid = 0x413;
constexpr int kQueryDesignType = 0x880;
constexpr int kQueryDescription = 0x1000;
constexpr int kQueryTags = 0x1020;
constexpr int kQueryDesignHandle = 0x1040;
constexpr int kQueryDisplayName = 0x1050;

// Exit codes of the program.
enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitInterrupted = 130 };

struct CommonOptions {
  unsigned int board = 0;
  std::string appletPath;  // empty: the installed applet next to this executable
};

// --board and --applet on the top-level app and on every subcommand below it (so each
// subcommand's help lists them, and "velmora --board 1 info" and "velmora info --board 1"
// both work). Called once after every command is registered.
void addCommonOptions(CLI::App& app, CommonOptions& options);

std::shared_ptr<host::AppletLibrary> loadApplet(const CommonOptions& options);

// The applet opened on the chosen board; throws HostError.
std::unique_ptr<host::Applet> openApplet(const CommonOptions& options);

// --port A|B (also 0|1), stored as given; portIndex() turns it into 0 or 1.
CLI::Option* addPortOption(CLI::App* cmd, std::string& port);
unsigned int portIndex(const std::string& port);

// A whole number within lo..hi; names what is wrong ("not a whole number", "out of range").
CLI::Validator wholeNumber(long long lo, long long hi);

// -s/--set NAME=VALUE (repeatable), applied by applySettings before a command's action.
CLI::Option* addSettingsOption(CLI::App* cmd, std::vector<std::string>& assignments);

// Sets each NAME=VALUE on the port in order; the first refusal is reported on stderr and
// ends it with false. An assignment written "A:NAME=VALUE" or "B:NAME=VALUE" is applied only
// when `port` is that port.
bool applySettings(host::Applet& applet, unsigned int port,
                   const std::vector<std::string>& assignments);

// "A:text" / "B:text": the port and the text; any other text applies to every port.
struct PortScoped {
  std::optional<unsigned int> port;
  std::string text;
  bool appliesTo(unsigned int p) const { return !port || *port == p; }
};
PortScoped portScoped(const std::string& text);

// Simulated-board options of the commands that acquire: --camera, --signals, --encoder and
// --gate. applyAcquireOptions sets them up on the opened board; throws HostError.
struct AcquireOptions {
  std::vector<std::string> cameras;
  std::vector<std::string> signals;
  std::vector<std::string> encoders;
  std::vector<std::string> gates;
};
void addAcquireOptions(CLI::App* cmd, AcquireOptions& options);
void applyAcquireOptions(host::Applet& applet, const AcquireOptions& options);

// "velmora: <what>: -5000 ERR_CONFIG_FILE: <meaning>" on stderr, and the cause when given;
// returns kExitFailure.
int reportFailure(const std::string& what, int code, const std::string& cause = {});

// File names the applet keeps in fixed 512-byte fields; a longer one would be cut short
// silently, so it is refused here (with a message on stderr).
bool fitsApplet(const std::string& fileName);

// "ERR_NOT_ON_STEP" for -7080; the board's name for its codes; the number otherwise.
std::string errorName(int code);

// Each subcommand lives in its own <name>_command.cpp, registers itself here and sets its
// callback; the callback's exit code is stored in exitCode.
using AddCommand = void (*)(CLI::App& app, const CommonOptions& options, int& exitCode);
void addInfoCommand(CLI::App& app, const CommonOptions& options, int& exitCode);
void addBoardsCommand(CLI::App& app, const CommonOptions& options, int& exitCode);
void addParamsCommand(CLI::App& app, const CommonOptions& options, int& exitCode);
void addGetCommand(CLI::App& app, const CommonOptions& options, int& exitCode);
void addSetCommand(CLI::App& app, const CommonOptions& options, int& exitCode);
void addGrabCommand(CLI::App& app, const CommonOptions& options, int& exitCode);
void addConfigCommand(CLI::App& app, const CommonOptions& options, int& exitCode);
void addLutCommand(CLI::App& app, const CommonOptions& options, int& exitCode);
void addShadingCommand(CLI::App& app, const CommonOptions& options, int& exitCode);
void addXmlCommand(CLI::App& app, const CommonOptions& options, int& exitCode);
void addViewCommand(CLI::App& app, const CommonOptions& options, int& exitCode);
void addMontageCommand(CLI::App& app, const CommonOptions& options, int& exitCode);

}  // namespace velmora::cli
