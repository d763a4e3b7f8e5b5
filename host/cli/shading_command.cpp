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
#include "velmora_host/file_checks.h"
#include "velmora_host/parameters.h"
#include "velmora_host/shading_calibration.h"
#include "velmora_params.h"
#include "velmora_host/sim_options.h"
#include "zefo_hw.h"

namespace velmora::cli {

namespace {

// Implements the shading subcommands, which work on a freshly opened applet. load and show both
// run runLoad. It sets the dark and bright image names as text parameters on the port, then
// triggers the load with the board's writes traced, so downloadOf can decode the coefficients that
// reached the board. show adds a per-pixel list and a plot. clear triggers the clear parameter
// through the same traced path. calibrate builds a request for calibrateShading on a flat
// simulated scene and prints the column uniformity of the references and of a grey field before
// and after.
struct ShadingArgs {
  std::string port = "A";
  std::string dark;
  std::string bright;
  std::vector<std::string> assignments;
  bool all = false;
  std::string png;
};

// Extremes keep the index of their first occurrence, and every field stays zero for an empty
// vector.
struct Summary {
  double min = 0, max = 0, mean = 0;
  size_t minAt = 0, maxAt = 0;
};

// For {0.5, 0.2, 0.2}, min_element returns the first 0.2, so this gives min 0.2 at pixel 1, max
// 0.5 at pixel 0 and mean 0.3.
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

// The pixel numbers printed are the first positions of the minimum and the maximum, so later ties
// are not shown.
void printSummary(const char* what, const std::vector<double>& v) {
  const Summary s = summarise(v);
  std::printf("  %-7s min %.6f (pixel %zu)  max %.6f (pixel %zu)  mean %.6f\n", what, s.min,
              s.minAt, s.max, s.maxAt, s.mean);
}

// Passes the string's characters typed as a char pointer; runLoad sends even an empty name this
// way.
int setText(host::Applet& applet, int id, unsigned int port, const std::string& text) {
  return applet.exports().Fg_setParameterWithType(applet.fg(), id, text.c_str(), port,
                                                  FG_PARAM_TYPE_CHAR_PTR);
}

// The value is passed by the address of this local copy, typed as a 32-bit integer.
int setInt(host::Applet& applet, int id, unsigned int port, int32_t value) {
  return applet.exports().Fg_setParameterWithType(applet.fg(), id, &value, port,
                                                  FG_PARAM_TYPE_INT32_T);
}

// Runs the action with the trace on and decodes the coefficient download it made.
int downloadOf(host::Applet& applet, unsigned int port, int id,
               host::ShadingCoefficients& coefficients, bool& seen) {
  // The action's return code leaves the lambda through this variable, because traceWrites returns
  // the trace.
  int result = 0;
  const host::TraceEntries trace =
      host::traceWrites(applet, [&] { result = setInt(applet, id, port, 1); });
  // seen stays false when the trace holds no coefficient download for this port.
  seen = host::decodeShadingDownload(trace, port, coefficients);
  // A design without port B's own registers serves port B through port A's.
  if (!seen && port == 1) seen = host::decodeShadingDownload(trace, 0, coefficients);
  return result;
}

// show only changes the output, and whether a missing download counts as failure: load then
// returns 0 and show returns 1.
int runLoad(const CommonOptions& options, const ShadingArgs& args, bool show) {
  const unsigned int port = portIndex(args.port);
  if (args.dark.empty() && args.bright.empty()) {
    std::fprintf(stderr, "velmora: give a --dark or a --bright reference image (or both)\n");
    return 1;
  }
  // Both names are checked before the applet opens, so a refused name never costs an applet.
  if (!fitsApplet(args.dark) || !fitsApplet(args.bright)) return 1;
  auto applet = openApplet(options);
  if (!applySettings(*applet, port, args.assignments)) return 1;
  const char letter = host::portLetter(port);

  // Both names are set, even an empty one, so the load uses exactly the references given on this
  // command line.
  int r = setText(*applet, FG_LINESHADING_SUB_FILENAME, port, args.dark);
  if (r < 0) return reportFailure("the dark image name is refused on port " + std::string(1, letter), r);
  r = setText(*applet, FG_LINESHADING_MULT_FILENAME, port, args.bright);
  if (r < 0) return reportFailure("the bright image name is refused on port " + std::string(1, letter), r);

  host::ShadingCoefficients c;
  bool seen = false;
  // Writing 1 to the load parameter computes and downloads the coefficients under the trace.
  r = downloadOf(*applet, port, FG_LINESHADING_LOAD_FROM_FILE, c, seen);
  if (r < 0) {
    // The applet answers every unusable image alike; the host names the cause.
    std::string cause;
    // Dark is tried before bright, and empty names are skipped; once a cause is found, later
    // images are not examined.
    for (const auto& [name, what] : {std::pair{&args.dark, "dark"}, std::pair{&args.bright, "bright"}}) {
      if (name->empty() || !cause.empty()) continue;
      const std::string problem =
          host::fileProblem(host::FileKind::ReferenceImage, host::FileUse::Read, *name);
      if (!problem.empty()) cause = std::string("the ") + what + " image " + *name + ": " + problem;
    }
    // This code replaces any file problem found above as the cause.
    if (r == ERR_NOT_HANDLED)
      // The load computed coefficients the board's 16-bit gain memory cannot hold.
      cause = "the bright image " + args.bright + " has columns so dark that their gain "
              "exceeds 7.9998, the largest the board holds; take it with more light";
    return reportFailure("cannot load the shading reference images on port " +
                             std::string(1, letter), r, cause);
  }
  std::printf("port %c: shading coefficients loaded (dark: %s, bright: %s)\n", letter,
              args.dark.empty() ? "none" : args.dark.c_str(),
              args.bright.empty() ? "none" : args.bright.c_str());
  // A load that succeeds without a decoded download still exits 0 for load, but show has nothing
  // to report.
  if (!seen) {
    std::printf("  no coefficient download reached the board\n");
    return show ? 1 : 0;
  }
  // The pixel count is the length of the decoded offsets.
  std::printf("  %zu pixels downloaded, gain shift %d\n", c.offsets.size(), c.shift);
  printSummary("offset", c.offsets);
  printSummary("gain", c.gains);
  if (!show) return 0;

  // The list stops at the shorter of the two vectors, so a length mismatch never reads past either
  // one.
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

// No image names are needed. A run that decodes no download still succeeds and just omits the
// pixel count.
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

// light and check stay text because they are pasted into "light=" camera options for the bright
// frames and the grey check field.
struct CalibrateArgs {
  std::string port = "A";
  int frames = 16;
  std::string dark = "dark.tif";
  std::string bright = "bright.tif";
  std::string light = "1";
  std::string check = "0.5";
  std::string pacing = "off";
  std::vector<std::string> assignments;
  AcquireOptions acquire;
};

void printUniformity(const char* what, const host::ColumnUniformity& u) {
  std::printf("  %-7s column means %.1f..%.1f (mean %.1f): spread %.3f %%, %.2f LSB of 8 bit "
              "(peak to peak %.2f LSB)\n",
              what, u.minimum, u.maximum, u.mean, u.sigmaPercent, u.sigmaLsb8, u.peakToPeakLsb8);
}

// The order is pacing, then the flat scene, then acquire options, then settings, then the
// calibration, so settings and --camera choices apply on top of the flat default. Once
// calibrateShading returns, the result is always kExitOk.
int runCalibrate(const CommonOptions& options, const CalibrateArgs& args) {
  const unsigned int port = portIndex(args.port);
  auto applet = openApplet(options);
  // Any value but "on" turns pacing off; the option's check allows only on and off.
  ZefoSimSetPacing(applet->boardHandle(), args.pacing == "on" ? 1 : 0);
  // A flat white target under the camera unless the --camera options choose another scene.
  host::configureCamera(*applet, host::CameraSettings{{port}, "scene=flat"});
  applyAcquireOptions(*applet, args.acquire);
  if (!applySettings(*applet, port, args.assignments)) return kExitFailure;

  host::ShadingCalibrationRequest request;
  request.port = port;
  request.frames = args.frames;
  request.darkPath = args.dark;
  request.brightPath = args.bright;
  request.brightCamera = "light=" + args.light;
  request.checkCamera = "light=" + args.check;
  const host::ShadingCalibrationResult r = host::calibrateShading(*applet, request);
  const char letter = host::portLetter(port);
  std::printf("port %c: %d dark frames averaged into %s, %d bright frames (light %s) into %s\n",
              letter, args.frames, args.dark.c_str(), args.frames, args.light.c_str(),
              args.bright.c_str());
  printUniformity("dark", r.dark);
  printUniformity("bright", r.bright);
  std::printf("port %c: grey flat field (light %s), %zu columns\n", letter, args.check.c_str(),
              r.before.columns);
  printUniformity("before", r.before);
  printUniformity("after", r.after);
  std::printf("Reference images loaded on port %c: use them with velmora grab --dark %s "
              "--bright %s\n",
              letter, args.dark.c_str(), args.bright.c_str());
  return kExitOk;
}

// Shared by load and show, so both take the same image options; clear takes none.
void addImageOptions(CLI::App* cmd, ShadingArgs& args) {
  cmd->add_option("--dark", args.dark, "Dark reference image for the offsets (.bmp, .tif)");
  cmd->add_option("--bright", args.bright, "Bright flat-field image for the gains (.bmp, .tif)");
}

}  // namespace

// The callbacks hold options and exitCode by reference, so the caller's objects must outlive the
// parse that runs them. Each argument set lives in a shared_ptr owned by its callback.
void addShadingCommand(CLI::App& app, const CommonOptions& options, int& exitCode) {
  CLI::App* cmd = app.add_subcommand("shading", "Line shading of a port: load, clear or show");
  cmd->require_subcommand(1);

  CLI::App* load = cmd->add_subcommand(
      "load", "Compute offsets and gains from reference images and download them");
  auto loadArgs = std::make_shared<ShadingArgs>();
  addImageOptions(load, *loadArgs);
  addPortOption(load, loadArgs->port);
  addSettingsOption(load, loadArgs->assignments);
  // The false selects plain load output, and success without a decoded download still exits 0.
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
  // Runs the same load as load, so the board ends up holding these coefficients too.
  show->callback([&options, &exitCode, showArgs] { exitCode = runLoad(options, *showArgs, true); });

  CLI::App* calibrate = cmd->add_subcommand(
      "calibrate",
      "Flat-field calibration on the simulated camera: average N dark (light=0) and N bright "
      "frames into 16-bit TIFF reference images, load them, and measure the column "
      "non-uniformity of a grey flat field before and after");
  auto calArgs = std::make_shared<CalibrateArgs>();
  addPortOption(calibrate, calArgs->port);
  // The frame count is limited to 1..4096 before runCalibrate sees it.
  calibrate->add_option("-n,--frames", calArgs->frames, "Frames per average")
      ->capture_default_str()
      ->check(wholeNumber(1, 4096));
  calibrate->add_option("--dark-out", calArgs->dark, "Dark reference image to write (.tif)")
      ->capture_default_str();
  calibrate->add_option("--bright-out", calArgs->bright, "Bright reference image to write (.tif)")
      ->capture_default_str();
  calibrate->add_option("--light", calArgs->light, "Illumination of the bright frames (0..1)")
      ->capture_default_str();
  calibrate->add_option("--check-light", calArgs->check,
                        "Illumination of the grey flat field measured before and after (0..1)")
      ->capture_default_str();
  calibrate->add_option("--pacing", calArgs->pacing,
                        "on: the simulated camera's line timing; off: as fast as possible")
      ->capture_default_str()
      ->check(CLI::IsMember({"on", "off"}));
  addSettingsOption(calibrate, calArgs->assignments);
  addAcquireOptions(calibrate, calArgs->acquire);
  calibrate->callback([&options, &exitCode, calArgs] {
    exitCode = runCalibrate(options, *calArgs);
  });
}

}  // namespace velmora::cli
