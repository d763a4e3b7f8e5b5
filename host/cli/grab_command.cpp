// velmora grab: frames from one or both ports into image files, with progress and a summary.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common.h"
#include "velmora_host/acquisition.h"
#include "velmora_host/errors.h"
#include "velmora_host/image_file.h"
#include "velmora_host/parameters.h"
#include "zefo_hw.h"

namespace velmora::cli {

namespace {

using Clock = std::chrono::steady_clock;

struct GrabArgs {
  std::string port = "both";
  int frames = 10;
  std::string dir = "out";
  std::string format = "png";
  std::string pacing = "on";
  int timeout = 10;
  std::vector<std::string> assignments;
};

volatile std::sig_atomic_t stopSignal = 0;

void onSignal(int sig) { stopSignal = sig; }

// SIGINT and SIGTERM ask the grab to stop cleanly; a second signal acts as usual.
class StopSignals {
 public:
  StopSignals() {
    stopSignal = 0;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

double secondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string fileName(unsigned int port, int64_t picNr, host::ImageFormat format) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "port%c_%04lld.%s", host::portLetter(port),
                static_cast<long long>(picNr), host::extensionOf(format));
  return buf;
}

// A bar redrawn in place on a terminal; a plain line per second otherwise.
class Progress {
 public:
  explicit Progress(int totalFrames)
      : total_(totalFrames), terminal_(isatty(STDERR_FILENO) == 1), start_(Clock::now()),
        shown_(start_) {}

  void update(const std::vector<host::PortStats>& stats, bool final = false) {
    const auto now = Clock::now();
    const auto interval = terminal_ ? std::chrono::milliseconds(100) : std::chrono::seconds(1);
    if (!final && now - shown_ < interval) return;
    if (final && !terminal_ && !shownOnce_) return;  // short grabs need no progress lines
    shown_ = now;
    shownOnce_ = true;
    int done = 0;
    std::string ports;
    for (const auto& s : stats) {
      done += static_cast<int>(s.lastPicture);
      ports += std::string("  port ") + host::portLetter(s.port) + " " +
               std::to_string(s.lastPicture) + "/" + std::to_string(s.requested);
    }
    const double seconds = std::max(secondsOf(now - start_), 1e-9);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f fps", done / seconds);
    if (terminal_) {
      constexpr int kWidth = 30;
      const int filled = total_ > 0 ? std::min(kWidth, done * kWidth / total_) : 0;
      std::fprintf(stderr, "\r[%s%s] %d/%d%s  %s   ", std::string(filled, '#').c_str(),
                   std::string(kWidth - filled, '-').c_str(), done, total_, ports.c_str(), rate);
      if (final) std::fputc('\n', stderr);
    } else {
      std::fprintf(stderr, "grab: %d/%d frames%s  %s\n", done, total_, ports.c_str(), rate);
    }
    std::fflush(stderr);
  }

 private:
  int total_;
  bool terminal_;
  Clock::time_point start_;
  Clock::time_point shown_;
  bool shownOnce_ = false;
};

void printSummary(const std::vector<host::PortStats>& stats, const std::string& dir,
                  host::ImageFormat format) {
  int written = 0;
  double slowest = 0;
  for (const auto& s : stats) {
    const double seconds = secondsOf(s.elapsed);
    slowest = std::max(slowest, seconds);
    written += s.delivered;
    std::printf("port %c: %d of %d frames written (%d x %d, %d bit), %d lost, %.1f frames/s\n",
                host::portLetter(s.port), s.delivered, s.requested, s.geometry.width,
                s.geometry.height, s.geometry.bytesPerPixel * 8, s.lost,
                seconds > 0 ? s.delivered / seconds : 0.0);
  }
  std::printf("%d frames in %s (%s files), %.1f frames/s in all\n", written, dir.c_str(),
              host::extensionOf(format), slowest > 0 ? written / slowest : 0.0);
}

int runGrab(const CommonOptions& options, const GrabArgs& args) {
  const auto format = host::parseImageFormat(args.format);
  if (!format) {
    std::fprintf(stderr, "velmora: unknown image format %s\n", args.format.c_str());
    return 1;
  }
  std::vector<unsigned int> ports;
  if (args.port == "both" || args.port == "BOTH") ports = {0, 1};
  else ports = {portIndex(args.port)};

  auto applet = openApplet(options);
  ZefoSimSetPacing(applet->boardHandle(), args.pacing == "on" ? 1 : 0);

  // Settings for this grab: every invocation opens a fresh applet with its defaults.
  for (unsigned int port : ports)
    if (!applySettings(*applet, port, args.assignments)) return 1;
  for (unsigned int port : ports) {
    const host::FrameGeometry g = host::frameGeometry(*applet, port);
    if (g.bytesPerPixel > 2) {
      std::fprintf(stderr, "velmora: port %c delivers %d-bit colour; only grey images are written\n",
                   host::portLetter(port), g.bytesPerPixel * 8);
      return 1;
    }
  }

  std::error_code ec;
  std::filesystem::create_directories(args.dir, ec);
  if (ec) {
    std::fprintf(stderr, "velmora: cannot create %s: %s\n", args.dir.c_str(), ec.message().c_str());
    return 1;
  }

  Progress progress(args.frames * static_cast<int>(ports.size()));
  StopSignals signals;
  host::GrabRequest request;
  request.ports = ports;
  request.frames = args.frames;
  request.timeoutSeconds = args.timeout;
  request.stopRequested = [] { return stopSignal != 0; };
  request.onFrame = [&](const host::PortStats& s, int64_t picNr, const std::vector<uint8_t>& data) {
    const std::string path = (std::filesystem::path(args.dir) / fileName(s.port, picNr, *format)).string();
    host::writeGreyImage(path, *format, s.geometry.width, s.geometry.height,
                         s.geometry.bytesPerPixel, data.data());
  };
  request.onProgress = [&](const std::vector<host::PortStats>& stats) { progress.update(stats); };

  std::vector<host::PortStats> stats;
  host::GrabEnd end;
  try {
    end = host::grab(*applet, request, stats);
  } catch (const host::HostError& e) {
    progress.update(stats, true);
    std::fprintf(stderr, "velmora: %s\n", e.what());
    if (!stats.empty()) printSummary(stats, args.dir, *format);
    return 1;
  }
  progress.update(stats, true);
  printSummary(stats, args.dir, *format);
  if (end == host::GrabEnd::Stopped) {
    std::fprintf(stderr, "velmora: stopped by signal %d\n", static_cast<int>(stopSignal));
    return 130;
  }
  std::printf("Images written to %s\n",
              std::filesystem::absolute(args.dir, ec).lexically_normal().string().c_str());
  return 0;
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
      ->check(CLI::Range(1, 1 << 30));
  cmd->add_option("-o,--output", args->dir, "Output folder (created when missing)")
      ->capture_default_str();
  cmd->add_option("--format", args->format, "Image file format: png, tiff or pgm")
      ->capture_default_str()
      ->check(CLI::IsMember({"png", "tiff", "tif", "pgm"}, CLI::ignore_case));
  cmd->add_option("--pacing", args->pacing,
                  "on: the simulated camera's line timing; off: as fast as possible")
      ->capture_default_str()
      ->check(CLI::IsMember({"on", "off"}));
  cmd->add_option("--timeout", args->timeout, "Seconds to wait for a picture")
      ->capture_default_str()
      ->check(CLI::Range(1, 1 << 20));
  addSettingsOption(cmd, args->assignments)
      ->description("NAME=VALUE applied to every grabbed port before the start (repeatable)");
  cmd->callback([&options, &exitCode, args] { exitCode = runGrab(options, *args); });
}

}  // namespace velmora::cli
