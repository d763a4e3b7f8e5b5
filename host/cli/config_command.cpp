// velmora config save|load FILE: the camera configuration file of both ports.
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common.h"
#include "velmora_host/acquisition.h"
#include "velmora_host/board_tables.h"
#include "velmora_host/configuration.h"
#include "velmora_host/errors.h"
#include "velmora_host/file_checks.h"
#include "velmora_host/parameters.h"
#include "velmora_params.h"

namespace velmora::cli {

namespace {

// port only chooses where the -s settings go; save and load always cover both ports.
struct ConfigArgs {
  std::string file;
  std::string port = "A";
  std::vector<std::string> assignments;
};

// Every readable value of both ports by (port, name), as text; direct-register parameters
// are left out: they are never part of a configuration file.
using Snapshot = std::vector<std::pair<std::pair<unsigned int, std::string>, std::string>>;

// A read that fails is stored as its error name. A value that starts or stops failing therefore
// counts as a change too.
Snapshot snapshot(host::Applet& applet) {
  Snapshot values;
  for (unsigned int port : {0u, 1u}) {
    const host::ParameterCatalog catalog(applet, port);
    for (const auto& p : catalog.all()) {
      // Direct-register parameters are skipped.
      if (p.type == host::ParamType::Register) continue;
      std::string text;
      if (p.id == FG_KNEE_LUT) {
        // The curve has no short text; a digest of its points shows whether it changed.
        try {
          double sum = 0;
          const auto curve = host::readKneeCurve(applet, port, 0);
          // Each point is weighted by its 1-based index, so reordering the points changes the
          // digest: {1,2} gives 1+4=5 and {2,1} gives 2+2=4.
          for (size_t i = 0; i < curve.size(); ++i) sum += curve[i] * static_cast<double>(i + 1);
          char buf[64];
          std::snprintf(buf, sizeof buf, "curve of %zu points (digest %.9g)", curve.size(), sum);
          text = buf;
        } catch (const host::HostError& e) {
          // A failing curve read is shown the same way as any other failed read.
          text = errorName(e.code());
        }
      } else {
        const int r = host::readValue(applet, p, port, text);
        if (r < 0) text = errorName(r);
      }
      values.push_back({{port, p.fgName}, text});
    }
  }
  return values;
}

int runSave(const CommonOptions& options, const ConfigArgs& args) {
  const unsigned int port = portIndex(args.port);
  auto applet = openApplet(options);
  // The settings are applied before saving, so they end up in the file. A refusal exits with 1.
  if (!applySettings(*applet, port, args.assignments)) return 1;
  const int r = applet->exports().Fg_saveConfig(applet->fg(), args.file.c_str());
  // fileProblem adds what is wrong with the path for writing, such as a folder that is missing.
  if (r < 0)
    return reportFailure("cannot save " + args.file, r,
                         host::fileProblem(host::FileKind::Configuration, host::FileUse::Write,
                                           args.file));
  std::printf("saved the configuration of both ports to %s\n", args.file.c_str());
  return 0;
}

int runLoad(const CommonOptions& options, const ConfigArgs& args) {
  const unsigned int port = portIndex(args.port);
  auto applet = openApplet(options);
  if (!applySettings(*applet, port, args.assignments)) return 1;
  // Both snapshots come from the same fresh applet, so the difference is exactly what
  // loadConfiguration changed. It also returns lines for values it left out.
  const Snapshot before = snapshot(*applet);
  const std::vector<std::string> skipped = host::loadConfiguration(*applet, args.file);
  const Snapshot after = snapshot(*applet);

  // The map only serves lookups; printing follows the order of `after`, port A before port B.
  std::map<std::pair<unsigned int, std::string>, std::string> old(before.begin(), before.end());
  int changed = 0;
  for (const auto& [key, value] : after) {
    const auto it = old.find(key);
    // Only new or changed keys are counted and printed; a key seen only before the load is not
    // listed. A key that is new shows "-" as its old value.
    if (it != old.end() && it->second == value) continue;
    ++changed;
    std::printf("port %c  %s: %s -> %s\n", host::portLetter(key.first), key.second.c_str(),
                it == old.end() ? "-" : it->second.c_str(), value.c_str());
  }
  std::printf("loaded %s: %d value%s changed\n", args.file.c_str(), changed,
              changed == 1 ? "" : "s");
  // Values the parameters would not take from a host stay out; they are named here.
  for (const std::string& line : skipped) std::printf("skipped %s\n", line.c_str());
  return 0;
}

}  // namespace

void addConfigCommand(CLI::App& app, const CommonOptions& options, int& exitCode) {
  CLI::App* cmd = app.add_subcommand(
      "config", "Save or load the camera configuration file (.mcf) of both ports");
  // Exactly one of save or load must be given.
  cmd->require_subcommand(1);

  CLI::App* save = cmd->add_subcommand("save", "Save both ports' settings to FILE");
  // Each callback holds its own shared ConfigArgs. options and exitCode are captured by reference
  // and must outlive parsing and the callback.
  auto saveArgs = std::make_shared<ConfigArgs>();
  save->add_option("file", saveArgs->file, "Configuration file (name containing .mcf)")
      ->required();
  addPortOption(save, saveArgs->port)->description("Port the -s settings apply to");
  addSettingsOption(save, saveArgs->assignments);
  save->callback([&options, &exitCode, saveArgs] { exitCode = runSave(options, *saveArgs); });

  CLI::App* load = cmd->add_subcommand(
      "load", "Load FILE into a fresh applet and print every value it changed");
  auto loadArgs = std::make_shared<ConfigArgs>();
  load->add_option("file", loadArgs->file, "Configuration file (name containing .mcf)")
      ->required();
  addPortOption(load, loadArgs->port)->description("Port the -s settings apply to");
  addSettingsOption(load, loadArgs->assignments);
  load->callback([&options, &exitCode, loadArgs] { exitCode = runLoad(options, *loadArgs); });
}

}  // namespace velmora::cli
