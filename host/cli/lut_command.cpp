// velmora lut save|load|show: the knee LUT of a port, its files and the table the board holds.
#include <cstdio>
#include <string>
#include <vector>

#include "common.h"
#include "velmora_host/acquisition.h"
#include "velmora_host/board_tables.h"
#include "velmora_host/errors.h"
#include "velmora_host/file_checks.h"
#include "velmora_host/parameters.h"
#include "velmora_knee_lut.h"
#include "velmora_params.h"

namespace velmora::cli {

namespace {

// Options of one lut subcommand. file is unused by show, and all and png are unused by save.
// assignments are applied before the action.
struct LutArgs {
  std::string file;
  std::string port = "A";
  std::vector<std::string> assignments;
  bool all = false;
  std::string png;
};

// Table entry i is the output for the internal 16-bit pixel i * 64.
constexpr int kInputStep = 65536 / (KNEE_LUT_POINTS - 1);
// Without --all, only entries whose index is a multiple of 64 print, plus the last one.
constexpr int kCompactStep = 64;

// Sets the file-name parameter first, then the save/load parameter with the action code, so the
// action has the name it needs. The first negative result is returned and skips the rest.
int fileAction(host::Applet& applet, unsigned int port, const std::string& file, int32_t action) {
  const auto set = applet.exports().Fg_setParameterWithType;
  int r = set(applet.fg(), FG_KNEE_LUT_FILE, file.c_str(), port, FG_PARAM_TYPE_CHAR_PTR);
  if (r < 0) return r;
  r = set(applet.fg(), FG_KNEE_LUT_SAVE_LOAD_FILE, &action, port, FG_PARAM_TYPE_INT32_T);
  return r;
}

int showTable(host::Applet& applet, unsigned int port, const LutArgs& args) {
  // The board table has one entry per channel, and each channel also gets its curve from
  // readKneeCurve for the curve column.
  const auto table = host::captureKneeTable(applet, port);
  const uint32_t fullScale = host::kneeFullScale(applet, port);
  std::vector<std::vector<double>> curves;
  for (size_t c = 0; c < table.size(); ++c)
    curves.push_back(host::readKneeCurve(applet, port, static_cast<unsigned>(c)));

  std::printf("Knee LUT of port %c as downloaded to the board (%d points, outputs 0..%u)\n",
              host::portLetter(port), KNEE_LUT_POINTS, fullScale);
  std::printf("%7s", "input");
  for (size_t c = 0; c < table.size(); ++c) {
    // A single channel gets no suffix. With three channels, channel c gets "RGB"[c], giving the
    // headers curveR outputR curveG outputG curveB outputB.
    const std::string suffix = table.size() == 1 ? "" : std::string(1, "RGB"[c]);
    std::printf("  %10s  %7s", ("curve" + suffix).c_str(), ("output" + suffix).c_str());
  }
  std::printf("\n");
  for (int i = 0; i < KNEE_LUT_POINTS; ++i) {
    // For example, without --all the rows are i = 0, 64, 128 and so on, then i = KNEE_LUT_POINTS -
    // 1, even when that index is not a multiple of 64.
    if (!args.all && i % kCompactStep != 0 && i != KNEE_LUT_POINTS - 1) continue;
    std::printf("%7d", i * kInputStep);
    for (size_t c = 0; c < table.size(); ++c) {
      // A curve shorter than the table prints "-" for the entries it lacks, while the table output
      // for those entries still prints.
      if (static_cast<size_t>(i) < curves[c].size())
        std::printf("  %10.6f", curves[c][i]);
      else
        std::printf("  %10s", "-");
      std::printf("  %7u", table[c][i]);
    }
    std::printf("\n");
  }

  if (!args.png.empty()) {
    // Each channel is plotted against fullScale as its top value, so every channel shares one
    // vertical scale.
    std::vector<host::PlotCurve> plots;
    for (const auto& channel : table)
      plots.push_back({std::vector<double>(channel.begin(), channel.end()),
                       static_cast<double>(fullScale)});
    host::writePlot(args.png, 256, 256, plots);
    std::printf("plot written to %s\n", args.png.c_str());
  }
  return 0;
}

int runLut(const CommonOptions& options, const LutArgs& args, const std::string& action) {
  const unsigned int port = portIndex(args.port);
  // The file argument is checked before the applet is opened; for show it is empty.
  if (!fitsApplet(args.file)) return 1;
  auto applet = openApplet(options);
  // Settings are applied before save, load or show, so the saved file and the shown table reflect
  // them.
  if (!applySettings(*applet, port, args.assignments)) return 1;
  const char letter = host::portLetter(port);
  if (action == "save") {
    const int r = fileAction(*applet, port, args.file, FG_SAVE_LUT_TO_FILE);
    // The write-side file check goes to reportFailure as extra explanation of why saving failed.
    if (r < 0)
      return reportFailure("cannot save the knee LUT to " + args.file, r,
                           host::fileProblem(host::FileKind::KneeLut, host::FileUse::Write,
                                             args.file));
    std::printf("saved the knee LUT curve of port %c to %s\n", letter, args.file.c_str());
    return 0;
  }
  // After a successful load, control falls through to showTable; save returns without showing
  // anything.
  if (action == "load") {
    // The applet takes any .lut file and fills the points it misses with 0; a file that
    // would lose points is refused here, with the line at fault.
    const std::string problem =
        host::fileProblem(host::FileKind::KneeLut, host::FileUse::Read, args.file);
    if (!problem.empty()) {
      std::fprintf(stderr, "velmora: cannot load the knee LUT from %s: %s\n", args.file.c_str(),
                   problem.c_str());
      return kExitFailure;
    }
    const int r = fileAction(*applet, port, args.file, FG_LOAD_LUT_FROM_FILE);
    if (r < 0) return reportFailure("cannot load the knee LUT from " + args.file, r);
    std::printf("loaded the knee LUT curve of port %c from %s\n", letter, args.file.c_str());
  }
  // Reached by a successful load and by show.
  return showTable(*applet, port, args);
}

void addShowOptions(CLI::App* cmd, LutArgs& args) {
  cmd->add_flag("--all", args.all, "Every table entry (default: every 64th and the last)");
  cmd->add_option("--png", args.png, "Also plot the table into a 256 x 256 grey PNG file");
}

}  // namespace

void addLutCommand(CLI::App& app, const CommonOptions& options, int& exitCode) {
  CLI::App* cmd = app.add_subcommand("lut", "Knee LUT of a port: save, load or show");
  cmd->require_subcommand(1);
  struct Action {
    const char* name;
    const char* help;
  };
  for (const Action a :
       {Action{"save", "Save the port's knee LUT curve to FILE (the curve the point operations "
                       "-s FG_KNEE_LUT_OFFSET, _SCALE, _GAMMA, _INVERT apply to)"},
        Action{"load", "Load FILE as the port's knee LUT curve and show the resulting table"},
        Action{"show", "Show the table the port downloads to the board: input -> output"}}) {
    CLI::App* sub = cmd->add_subcommand(a.name, a.help);
    // Each subcommand gets its own LutArgs. The callback's copy of the shared pointer keeps the
    // option bindings alive after this loop iteration.
    auto args = std::make_shared<LutArgs>();
    // Only show takes no file, and only save takes none of the show options.
    if (std::string(a.name) != "show")
      sub->add_option("file", args->file, "LUT file (.lut)")->required();
    if (std::string(a.name) != "save") addShowOptions(sub, *args);
    addPortOption(sub, args->port);
    addSettingsOption(sub, args->assignments);
    const std::string action = a.name;
    sub->callback([&options, &exitCode, args, action] {
      exitCode = runLut(options, *args, action);
    });
  }
}

}  // namespace velmora::cli
