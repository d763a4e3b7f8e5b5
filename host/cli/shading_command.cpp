// velmora shading load|clear|show: line shading coefficients of a port from reference images.
//
// The applet has no export that reads coefficients back, and each run opens a fresh applet
// that holds none. So "show" loads the given reference images like "load" and reports the
// coefficients the applet sends to the board, decoded from the simulated board's write trace:
// exactly what the hardware would hold after that load.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common.h"
#include "velmora_host/acquisition.h"
#include "velmora_host/board_tables.h"
#include "velmora_host/errors.h"
#include "velmora_host/parameters.h"
#include "velmora_params.h"

namespace velmora::cli {

namespace {

struct ShadingArgs {
  std::string port = "A";
  std::string dark;
  std::string bright;
  std::vector<std::string> assignments;
  bool all = false;
  std::string png;
};

struct Summary {
  double min = 0, max = 0, mean = 0;
  size_t minAt = 0, maxAt = 0;
};

Summary summarise(const std::vector<double>& v) {
  Summary s;
  if (v.empty()) return s;
  const auto lo = std::min_element(v.begin(), v.end());
  const auto hi = std::max_element(v.begin(), v.end());
  s.min = *lo;
  s.max = *hi;
  s.minAt = static_cast<size_t>(lo - v.begin());
  s.maxAt = static_cast<size_t>(hi - v.begin());
  double sum = 0;
  for (double x : v) sum += x;
  s.mean = sum / static_cast<double>(v.size());
  return s;
}

void printSummary(const char* what, const std::vector<double>& v) {
  const Summary s = summarise(v);
  std::printf("  %-7s min %.6f (pixel %zu)  max %.6f (pixel %zu)  mean %.6f\n", what, s.min,
              s.minAt, s.max, s.maxAt, s.mean);
}

int setText(host::Applet& applet, int id, unsigned int port, const std::string& text) {
  return applet.exports().Fg_setParameterWithType(applet.fg(), id, text.c_str(), port,
                                                  FG_PARAM_TYPE_CHAR_PTR);
}

int setInt(host::Applet& applet, int id, unsigned int port, int32_t value) {
  return applet.exports().Fg_setParameterWithType(applet.fg(), id, &value, port,
                                                  FG_PARAM_TYPE_INT32_T);
}

// Runs the action with the trace on and decodes the coefficient download it made.
int downloadOf(host::Applet& applet, unsigned int port, int id,
               host::ShadingCoefficients& coefficients, bool& seen) {
  int result = 0;
  const host::TraceEntries trace =
      host::traceWrites(applet, [&] { result = setInt(applet, id, port, 1); });
  seen = host::decodeShadingDownload(trace, port, coefficients);
  // A design without port B's own registers serves port B through port A's.
  if (!seen && port == 1) seen = host::decodeShadingDownload(trace, 0, coefficients);
  return result;
}

int runLoad(const CommonOptions& options, const ShadingArgs& args, bool show) {
  const unsigned int port = portIndex(args.port);
  if (args.dark.empty() && args.bright.empty()) {
    std::fprintf(stderr, "velmora: give a --dark or a --bright reference image (or both)\n");
    return 1;
  }
  if (!fitsApplet(args.dark) || !fitsApplet(args.bright)) return 1;
  auto applet = openApplet(options);
  if (!applySettings(*applet, port, args.assignments)) return 1;
  const char letter = host::portLetter(port);

  int r = setText(*applet, FG_LINESHADING_SUB_FILENAME, port, args.dark);
  if (r < 0) return reportFailure("the dark image name is refused on port " + std::string(1, letter), r);
  r = setText(*applet, FG_LINESHADING_MULT_FILENAME, port, args.bright);
  if (r < 0) return reportFailure("the bright image name is refused on port " + std::string(1, letter), r);

  host::ShadingCoefficients c;
  bool seen = false;
  r = downloadOf(*applet, port, FG_LINESHADING_LOAD_FROM_FILE, c, seen);
  if (r < 0) {
    reportFailure("cannot load the shading reference images on port " + std::string(1, letter), r);
    if (r == ERR_REFERENCE_IMAGE)
      std::fprintf(stderr, "velmora: reference images are 8- or 16-bit grey .bmp, .tif or .tiff files\n");
    return 1;
  }
  std::printf("port %c: shading coefficients loaded (dark: %s, bright: %s)\n", letter,
              args.dark.empty() ? "none" : args.dark.c_str(),
              args.bright.empty() ? "none" : args.bright.c_str());
  if (!seen) {
    std::printf("  no coefficient download reached the board\n");
    return show ? 1 : 0;
  }
  std::printf("  %zu pixels downloaded, gain shift %d\n", c.offsets.size(), c.shift);
  printSummary("offset", c.offsets);
  printSummary("gain", c.gains);
  if (!show) return 0;

  if (args.all) {
    std::printf("  pixel    offset      gain\n");
    for (size_t x = 0; x < c.offsets.size() && x < c.gains.size(); ++x)
      std::printf("  %5zu  %.6f  %.6f\n", x, c.offsets[x], c.gains[x]);
  }
  if (!args.png.empty()) {
    // Each band from 0 to a little above its largest value, so small offsets stay visible.
    const double offsetScale = std::max(summarise(c.offsets).max * 1.25, 1.0 / 256);
    const double gainScale = std::max(summarise(c.gains).max * 1.25, 1.0);
    host::writePlot(args.png, 512, 128, {{c.offsets, offsetScale}, {c.gains, gainScale}});
    std::printf("plot written to %s (top: offsets 0..%.4g, bottom: gains 0..%.4g)\n",
                args.png.c_str(), offsetScale, gainScale);
  }
  return 0;
}

int runClear(const CommonOptions& options, const ShadingArgs& args) {
  const unsigned int port = portIndex(args.port);
  auto applet = openApplet(options);
  if (!applySettings(*applet, port, args.assignments)) return 1;
  host::ShadingCoefficients c;
  bool seen = false;
  const int r = downloadOf(*applet, port, FG_CLEAR_SHADINGDATA, c, seen);
  if (r < 0)
    return reportFailure("cannot clear the shading of port " +
                             std::string(1, host::portLetter(port)), r);
  std::printf("port %c: shading coefficients cleared (offset 0, gain 1", host::portLetter(port));
  if (seen) std::printf(" on %zu pixels", c.offsets.size());
  std::printf(")\n");
  return 0;
}

void addImageOptions(CLI::App* cmd, ShadingArgs& args) {
  cmd->add_option("--dark", args.dark, "Dark reference image for the offsets (.bmp, .tif)");
  cmd->add_option("--bright", args.bright, "Bright flat-field image for the gains (.bmp, .tif)");
}

}  // namespace

void addShadingCommand(CLI::App& app, const CommonOptions& options, int& exitCode) {
  CLI::App* cmd = app.add_subcommand("shading", "Line shading of a port: load, clear or show");
  cmd->require_subcommand(1);

  CLI::App* load = cmd->add_subcommand(
      "load", "Compute offsets and gains from reference images and download them");
  auto loadArgs = std::make_shared<ShadingArgs>();
  addImageOptions(load, *loadArgs);
  addPortOption(load, loadArgs->port);
  addSettingsOption(load, loadArgs->assignments);
  load->callback([&options, &exitCode, loadArgs] {
    exitCode = runLoad(options, *loadArgs, false);
  });

  CLI::App* clear = cmd->add_subcommand("clear", "Download neutral coefficients (offset 0, gain 1)");
  auto clearArgs = std::make_shared<ShadingArgs>();
  addPortOption(clear, clearArgs->port);
  addSettingsOption(clear, clearArgs->assignments);
  clear->callback([&options, &exitCode, clearArgs] { exitCode = runClear(options, *clearArgs); });

  CLI::App* show = cmd->add_subcommand(
      "show", "Show the coefficients the port downloads for reference images (a fresh applet "
              "holds none of its own)");
  auto showArgs = std::make_shared<ShadingArgs>();
  addImageOptions(show, *showArgs);
  show->add_flag("--all", showArgs->all, "List the offset and gain of every pixel");
  show->add_option("--png", showArgs->png, "Plot offsets and gains into a 512 x 256 grey PNG");
  addPortOption(show, showArgs->port);
  addSettingsOption(show, showArgs->assignments);
  show->callback([&options, &exitCode, showArgs] { exitCode = runLoad(options, *showArgs, true); });
}

}  // namespace velmora::cli
