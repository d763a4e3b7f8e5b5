// velmora grab: frames from one or both ports into image files, with progress and a summary.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common.h"
#include "velmora_host/configuration.h"
#include "velmora_host/errors.h"
#include "velmora_host/file_checks.h"
#include "velmora_host/file_grab.h"
#include "velmora_host/image_file.h"
#include "velmora_host/parameters.h"
#include "velmora_host/shading_calibration.h"
#include "velmora_params.h"
#include "zefo_hw.h"

namespace velmora::cli {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Defaults: both ports, 10 frames each, folder "out", png, pacing on, 10 s timeout. buffers 0
// leaves the ring size to grabToFiles.
struct GrabArgs {
  std::string port = "both";
  int frames = 10;
  std::string dir = "out";
  std::string format = "png";
  std::string pacing = "on";
  int timeout = 10;
  std::vector<std::string> assignments;
  AcquireOptions acquire;
  std::string config;
  std::vector<std::string> luts;
  std::vector<std::string> darks;
  std::vector<std::string> brights;
  bool overwrite = false;
  bool allowLoss = false;
  std::string frameLog;
  unsigned int buffers = 0;
};

// Written by the signal handler and polled by the grab through stopRequested. It keeps the number
// of the signal for the final message.
volatile std::sig_atomic_t stopSignal = 0;

void onSignal(int sig) { stopSignal = sig; }

// SIGINT and SIGTERM ask the grab to stop cleanly; a second signal acts as usual.
class StopSignals {
 public:
  // The flag is cleared so an earlier signal cannot stop this grab. SA_RESETHAND restores the
  // default action after the first delivery, so a second Ctrl-C terminates as usual. The previous
  // actions are kept for the destructor.
  StopSignals() {
    stopSignal = 0;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
  }
  // The saved handlers are restored on every way out of runGrab.
  ~StopSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  // A copy would restore the handlers twice.
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

double secondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Files written so far, with rate and the time left: a bar redrawn in place on a terminal,
// a plain line per second otherwise (never the same line twice).
class Progress {
 public:
  // shown_ starts at start_, so the first non-final update waits a full interval.
  explicit Progress(int totalFrames)
      : total_(totalFrames), terminal_(isatty(STDERR_FILENO) == 1), start_(Clock::now()),
        shown_(start_) {}

  void update(const std::vector<host::FileGrabPortStats>& stats, bool final = false) {
    const auto now = Clock::now();
    const auto interval = terminal_ ? std::chrono::milliseconds(100) : std::chrono::seconds(1);
    // Redraws at most every 100 ms on a terminal and every second otherwise; the final call always
    // passes.
    if (!final && now - shown_ < interval) return;
    int done = 0;
    std::string ports;
    for (const auto& s : stats) {
      done += s.written;
      ports += std::string("  ") + host::portLetter(s.port) + " " + std::to_string(s.written) +
               "/" + std::to_string(s.requested);
      if (s.lost) ports += " (" + std::to_string(s.lost) + " lost)";
    }
    // A short grab needs no progress lines in a log; a line already shown is not repeated.
    if (!terminal_ && (final ? lastDone_ < 0 || done == lastDone_ : done == lastDone_)) return;
    shown_ = now;
    lastDone_ = done;
    // The 1e-9 floor keeps the rate finite right at the start.
    const double seconds = std::max(secondsOf(now - start_), 1e-9);
    const double rate = done / seconds;
    char tail[64];
    // ETA = (total - done) / rate: 5 of 20 done in 2 s gives 2.5 frames/s and an ETA of 6 s.
    if (final || done >= total_)
      std::snprintf(tail, sizeof tail, "%.1f frames/s  %.1f s", rate, seconds);
    else if (done > 0)
      std::snprintf(tail, sizeof tail, "%.1f frames/s  ETA %.0f s", rate, (total_ - done) / rate);
    else
      std::snprintf(tail, sizeof tail, "starting");
    if (terminal_) {
      constexpr int kWidth = 30;
      // filled = done * 30 / total: 7 of 20 fills 10 cells. min caps the bar at 30, and a total of
      // 0 leaves it empty.
      const int filled = total_ > 0 ? std::min(kWidth, done * kWidth / total_) : 0;
      // \r returns to the start of the line and \033[K clears it, so a shorter line leaves no
      // leftover characters.
      std::fprintf(stderr, "\r\033[K[%s%s] %d/%d written%s  %s",
                   std::string(filled, '#').c_str(), std::string(kWidth - filled, '-').c_str(),
                   done, total_, ports.c_str(), tail);
      // Only the final redraw ends the line, so later output starts on a fresh line.
      if (final) std::fputc('\n', stderr);
    } else {
      std::fprintf(stderr, "grab: %d/%d written%s  %s\n", done, total_, ports.c_str(), tail);
    }
    std::fflush(stderr);
  }

 private:
  int total_;
  bool terminal_;
  Clock::time_point start_;
  Clock::time_point shown_;
  int lastDone_ = -1;
};

// Each port's rate comes from its own elapsed time. The overall rate divides every written frame
// by the slowest port's time: A with 10 frames in 2 s and B with 10 in 4 s give 20/4 = 5 frames/s.
void printSummary(const std::vector<host::FileGrabPortStats>& stats, const std::string& dir,
                  host::ImageFormat format) {
  int written = 0;
  double slowest = 0;
  for (const auto& s : stats) {
    const double seconds = secondsOf(s.elapsed);
    slowest = std::max(slowest, seconds);
    written += s.written;
    std::printf("port %c: %d of %d frames written (%d x %d, %d bit), %d lost, %.1f frames/s\n",
                host::portLetter(s.port), s.written, s.requested, s.geometry.width,
                s.geometry.height, s.geometry.bytesPerPixel * 8, s.lost,
                seconds > 0 ? s.written / seconds : 0.0);
    const host::FrameMetaSummary& m = s.meta;
    // The board line appears only when at least one frame carried metadata.
    if (m.frames > 0) {
      std::string lines = std::to_string(m.minLines);
      // Shows "512" when every frame had the same line count, and "500..512" otherwise.
      if (m.maxLines != m.minLines) lines += ".." + std::to_string(m.maxLines);
      std::printf("        board: camera frames %lld..%lld, first lines at %.6f..%.6f s, "
                  "%s lines per frame, %llu lines lost to overtrigger\n",
                  static_cast<long long>(m.firstCameraFrame),
                  static_cast<long long>(m.lastCameraFrame), m.firstTimeNs * 1e-9,
                  m.lastTimeNs * 1e-9, lines.c_str(),
                  static_cast<unsigned long long>(m.overtriggerLines));
    }
  }
  std::printf("%d frames in %s (%s files), %.1f frames/s in all\n", written, dir.c_str(),
              host::extensionOf(format), slowest > 0 ? written / slowest : 0.0);
}

// Earlier frames in the folder would mix with this grab's; they are refused, or removed
// with --overwrite (only files named like frames, nothing else).
bool prepareFolder(const GrabArgs& args, host::ImageFormat) {
  // A folder that already exists is not an error.
  std::error_code ec;
  fs::create_directories(args.dir, ec);
  if (ec) {
    std::fprintf(stderr, "velmora: cannot create the folder %s: %s\n", args.dir.c_str(),
                 ec.message().c_str());
    return false;
  }
  std::vector<fs::path> earlier;
  for (const auto& entry : fs::directory_iterator(args.dir, ec)) {
    const std::string name = entry.path().filename().string();
    // Matches "port", then A or B, then '_' and at least one more character: "portA_0001.png"
    // matches, while "portC_1.png" and "portA_" do not.
    if (name.size() > 6 && name.rfind("port", 0) == 0 && (name[4] == 'A' || name[4] == 'B') &&
        name[5] == '_')
      earlier.push_back(entry.path());
  }
  // A folder that cannot be opened leaves ec set and the loop empty.
  if (ec) {
    std::fprintf(stderr, "velmora: cannot read the folder %s: %s\n", args.dir.c_str(),
                 ec.message().c_str());
    return false;
  }
  if (earlier.empty()) return true;
  if (!args.overwrite) {
    std::fprintf(stderr,
                 "velmora: %s holds %zu frames of an earlier grab (such as %s); choose another "
                 "folder with -o, or give --overwrite to remove them first\n",
                 args.dir.c_str(), earlier.size(), earlier.front().filename().c_str());
    return false;
  }
  // Stops at the first file that cannot be removed; files removed before it stay removed.
  for (const auto& path : earlier) {
    fs::remove(path, ec);
    if (ec) {
      std::fprintf(stderr, "velmora: cannot remove %s: %s\n", path.c_str(), ec.message().c_str());
      return false;
    }
  }
  return true;
}

// The files of the grab's set-up, each for the ports its "A:"/"B:" prefix names.
bool loadFiles(host::Applet& applet, const std::vector<unsigned int>& ports, const GrabArgs& args) {
  // For each port, every LUT file that applies is checked, then loaded in the order given.
  for (unsigned int port : ports) {
    const char letter = host::portLetter(port);
    for (const auto& scoped : args.luts) {
      const PortScoped lut = portScoped(scoped);
      if (!lut.appliesTo(port)) continue;
      const std::string problem =
          host::fileProblem(host::FileKind::KneeLut, host::FileUse::Read, lut.text);
      if (!problem.empty()) {
        std::fprintf(stderr, "velmora: cannot load the knee LUT %s on port %c: %s\n",
                     lut.text.c_str(), letter, problem.c_str());
        return false;
      }
      // fileProblem runs first, so a missing file is reported before a name that is too long.
      if (!fitsApplet(lut.text)) return false;
      const auto set = applet.exports().Fg_setParameterWithType;
      int32_t load = FG_LOAD_LUT_FROM_FILE;
      // The file name must be set before the load command, which reads it. A failed name skips the
      // load.
      int r = set(applet.fg(), FG_KNEE_LUT_FILE, lut.text.c_str(), port, FG_PARAM_TYPE_CHAR_PTR);
      if (r >= 0)
        r = set(applet.fg(), FG_KNEE_LUT_SAVE_LOAD_FILE, &load, port, FG_PARAM_TYPE_INT32_T);
      if (r < 0) {
        reportFailure("cannot load the knee LUT " + lut.text + " on port " + letter, r);
        return false;
      }
    }
    std::string dark, bright;
    // The last matching entry wins. With "--dark d.tif --dark B:b.tif", port A uses d.tif and port
    // B uses b.tif.
    for (const auto& s : args.darks)
      if (portScoped(s).appliesTo(port)) dark = portScoped(s).text;
    for (const auto& s : args.brights)
      if (portScoped(s).appliesTo(port)) bright = portScoped(s).text;
    // An empty dark or bright name is passed through as it stands; the call is skipped only when
    // both are empty.
    if (!dark.empty() || !bright.empty()) host::loadShadingReferences(applet, port, dark, bright);
  }
  return true;
}

int runGrab(const CommonOptions& options, const GrabArgs& args) {
  // An unknown format exits with the usage code 2.
  const auto format = host::parseImageFormat(args.format);
  if (!format) {
    std::fprintf(stderr, "velmora: unknown image format %s\n", args.format.c_str());
    return kExitUsage;
  }
  std::vector<unsigned int> ports;
  // "both" grabs ports 0 and 1; any other accepted text grabs a single port.
  if (args.port == "both" || args.port == "BOTH") ports = {0, 1};
  else ports = {portIndex(args.port)};

  auto applet = openApplet(options);
  // Pacing is set on the board before any other set-up.
  ZefoSimSetPacing(applet->boardHandle(), args.pacing == "on" ? 1 : 0);
  // A HostError from here is not caught in this function.
  applyAcquireOptions(*applet, args.acquire);

  // Every invocation opens a fresh applet with its defaults: a configuration file first, then
  // the settings, then the tables that depend on them.
  if (!args.config.empty()) {
    // loadConfiguration's list of skipped values is not used here.
    if (!fitsApplet(args.config)) return kExitFailure;
    host::loadConfiguration(*applet, args.config);
  }
  // Unscoped settings go to every grabbed port, and an "A:" or "B:" setting only to its own port.
  for (unsigned int port : ports)
    if (!applySettings(*applet, port, args.assignments)) return kExitFailure;
  if (!loadFiles(*applet, ports, args)) return kExitFailure;
  for (unsigned int port : ports) {
    const host::FrameGeometry g = host::frameGeometry(*applet, port);
    // More than 2 bytes per pixel, such as 3 (printed as 24-bit), is refused before the folder is
    // touched.
    if (g.bytesPerPixel > 2) {
      std::fprintf(stderr, "velmora: port %c delivers %d-bit colour; only grey images are written\n",
                   host::portLetter(port), g.bytesPerPixel * 8);
      return kExitFailure;
    }
  }
  // The folder is checked or cleared only after every set-up step has succeeded.
  if (!prepareFolder(args, *format)) return kExitFailure;

  std::ofstream frameLog;
  if (!args.frameLog.empty()) {
    frameLog.open(args.frameLog);
    if (!frameLog) {
      std::fprintf(stderr, "velmora: cannot create the frame log %s\n", args.frameLog.c_str());
      return kExitFailure;
    }
    // Seven columns, filled per frame by onWritten.
    frameLog << "port,picture,file,first_line_ns,lines,overtrigger_lines,camera_frame\n";
  }

  // The total covers every port: 10 frames on both ports gives 20.
  Progress progress(args.frames * static_cast<int>(ports.size()));
  // The stop handlers are active only from here to the end of runGrab.
  StopSignals signals;
  host::FileGrabRequest request;
  request.ports = ports;
  request.frames = args.frames;
  request.timeoutSeconds = args.timeout;
  request.dir = args.dir;
  request.format = *format;
  request.ringFrames = args.buffers;
  // grabToFiles polls this to end the grab early.
  request.stopRequested = [] { return stopSignal != 0; };
  // Captures by reference; progress and frameLog outlive grabToFiles.
  request.onProgress = [&](const std::vector<host::FileGrabPortStats>& stats) {
    progress.update(stats);
  };
  if (frameLog.is_open())
    request.onWritten = [&](const host::WrittenFrame& w) {
      frameLog << host::portLetter(w.port) << ',' << w.picture << ','
               << fs::path(w.path).filename().string() << ',';
      // A frame without metadata gets four empty fields ("file,,,,"), so every row still has seven
      // columns.
      if (w.hasMeta)
        frameLog << w.meta.firstLineTimeNs << ',' << w.meta.lines << ','
                 << w.meta.overtriggerLines << ',' << w.meta.cameraFrame << '\n';
      else
        frameLog << ",,,\n";
    };

  std::vector<host::FileGrabPortStats> stats;
  host::GrabEnd end;
  try {
    // stats is filled in as the grab runs, so it can hold partial counts when a HostError is
    // thrown.
    end = host::grabToFiles(*applet, request, stats);
  } catch (const host::HostError& e) {
    // The final progress line and any partial summary are still printed before the failure exit.
    progress.update(stats, true);
    std::fprintf(stderr, "velmora: %s\n", e.what());
    if (!stats.empty()) printSummary(stats, args.dir, *format);
    return kExitFailure;
  }
  progress.update(stats, true);
  printSummary(stats, args.dir, *format);
  if (frameLog.is_open()) {
    frameLog.close();
    // close flushes the stream. A failed write or close is reported, but the exit code is
    // unchanged.
    if (!frameLog) std::fprintf(stderr, "velmora: the frame log %s is incomplete\n", args.frameLog.c_str());
  }
  // A grab stopped by a signal exits with 130, before the lost-frame check.
  if (end == host::GrabEnd::Stopped) {
    std::fprintf(stderr, "velmora: stopped by signal %d\n", static_cast<int>(stopSignal));
    return kExitInterrupted;
  }
  int lost = 0;
  for (const auto& s : stats) lost += s.lost;
  std::error_code ec;
  // The absolute path is normalised; an error from fs::absolute is ignored.
  std::printf("Images written to %s\n",
              fs::absolute(args.dir, ec).lexically_normal().string().c_str());
  // Lost frames make the exit 1 unless --allow-loss is given; the summary counts them either way.
  if (lost > 0 && !args.allowLoss) {
    std::fprintf(stderr,
                 "velmora: %d frame%s lost: the files could not be written as fast as the board "
                 "delivered them (--allow-loss accepts that)\n",
                 lost, lost == 1 ? " was" : "s were");
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

void addGrabCommand(CLI::App& app, const CommonOptions& options, int& exitCode) {
  CLI::App* cmd = app.add_subcommand("grab", "Acquire frames into image files");
  auto args = std::make_shared<GrabArgs>();
  cmd->add_option("--port", args->port, "Camera port: A, B or both")
      ->capture_default_str()
      ->check(CLI::IsMember({"A", "B", "a", "b", "0", "1", "both", "BOTH"}));
  cmd->add_option("-n,--frames", args->frames, "Frames per port")
      ->capture_default_str()
      ->check(wholeNumber(1, 1 << 30));
  cmd->add_option("-o,--output", args->dir,
                  "Output folder (created when missing; refused when it holds earlier frames)")
      ->capture_default_str();
  cmd->add_flag("--overwrite", args->overwrite,
                "Remove earlier frames (portA_*, portB_*) from the output folder first");
  cmd->add_option("--format", args->format, "Image file format: png, tiff or pgm")
      ->capture_default_str()
      ->check(CLI::IsMember({"png", "tiff", "tif", "pgm"}, CLI::ignore_case));
  cmd->add_option("--pacing", args->pacing,
                  "on: the simulated camera's line timing; off: as fast as possible")
      ->capture_default_str()
      ->check(CLI::IsMember({"on", "off"}));
  cmd->add_option("--timeout", args->timeout, "Seconds to wait for a picture")
      ->capture_default_str()
      ->check(wholeNumber(1, 1 << 20));
  cmd->add_option("--buffers", args->buffers,
                  "DMA buffers per port (default: one per frame, as far as a quarter of the "
                  "memory allows)")
      ->check(wholeNumber(2, 1 << 16));
  cmd->add_flag("--allow-loss", args->allowLoss,
                "Exit 0 even when frames were lost (they are counted in the summary)");
  cmd->add_option("--frame-log", args->frameLog,
                  "CSV file with a line per written frame: the board's time, lines, overtrigger "
                  "lines and camera frame");
  // The help lists these options under this group, in the order they are applied.
  const char* setup = "Set-up (applied in this order)";
  cmd->add_option("--config", args->config, "Camera configuration file (.mcf) loaded first")
      ->group(setup);
  addSettingsOption(cmd, args->assignments)
      ->description("NAME=VALUE applied to every grabbed port, or A:NAME=VALUE to one "
                    "(repeatable)")
      ->group(setup);
  cmd->add_option("--lut", args->luts, "Knee LUT file (.lut) for every grabbed port, or A:FILE")
      ->group(setup);
  cmd->add_option("--dark", args->darks,
                  "Dark reference image (.tif, .bmp) for the shading offsets, or A:FILE")
      ->group(setup);
  cmd->add_option("--bright", args->brights,
                  "Bright reference image (.tif, .bmp) for the shading gains, or A:FILE")
      ->group(setup);
  addAcquireOptions(cmd, args->acquire);
  // The callback holds args through the shared pointer after this function returns.
  cmd->callback([&options, &exitCode, args] { exitCode = runGrab(options, *args); });
}

}  // namespace velmora::cli
