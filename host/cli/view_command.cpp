// velmora view: one applet kept open, both ports live in the browser, served by this process.
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common.h"
#include "server.h"
#include "velmora_host/errors.h"
#include "zefo_hw.h"

namespace velmora::cli {

namespace {

struct ViewArgs {
  std::string listen = "127.0.0.1:8080";
  std::string port = "both";
  std::string pacing = "on";
  std::string files;
  std::vector<std::string> assignments;
};

// SIGINT and SIGTERM end the server cleanly: they are blocked in every thread and taken by
// one waiting thread, which stops the server.
class StopOnSignal {
 public:
  StopOnSignal() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~StopOnSignal() {
    finish();
    // A signal that came in meanwhile is taken here rather than delivered on unblocking.
    timespec zero{};
    while (sigtimedwait(&set_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

  // Ends the waiting thread; called before the server it stops goes away.
  void finish() {
    if (!waiter_.joinable()) return;
    finishing_ = true;
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
  }

  void onSignal(view::ViewServer& server) {
    waiter_ = std::thread([this, &server] {
      int sig = 0;
      sigwait(&set_, &sig);
      if (!finishing_) server.stop();
    });
  }

 private:
  sigset_t set_{};
  sigset_t old_{};
  std::thread waiter_;
  std::atomic<bool> finishing_{false};
};

int runView(const CommonOptions& options, const ViewArgs& args) {
  view::ViewOptions viewOptions;
  if (!view::parseListen(args.listen, viewOptions.address, viewOptions.port)) {
    std::fprintf(stderr, "velmora: --listen takes [ADDRESS:]PORT, not %s\n", args.listen.c_str());
    return 1;
  }
  viewOptions.files = args.files;
  viewOptions.startPorts.clear();
  if (args.port == "both" || args.port == "BOTH") viewOptions.startPorts = {0, 1};
  else viewOptions.startPorts = {portIndex(args.port)};

  // Blocked before any thread starts, so every thread inherits the mask.
  StopOnSignal signals;
  auto applet = openApplet(options);
  ZefoSimSetPacing(applet->boardHandle(), args.pacing == "on" ? 1 : 0);
  for (unsigned int port : viewOptions.startPorts)
    if (!applySettings(*applet, port, args.assignments)) return 1;

  view::ViewServer server(*applet, viewOptions);
  server.bind();
  signals.onSignal(server);
  if (!view::isLoopback(viewOptions.address))
    std::fprintf(stderr,
                 "velmora: warning: listening on %s: the link's token travels unencrypted; anyone "
                 "who sees it on the network can control the board\n",
                 viewOptions.address.c_str());
  // The launch token is the access: only who sees this line can open the view.
  std::printf("velmora: view at %s\n", server.url().c_str());
  std::printf("Board %u. Ctrl+C stops it.\n", options.board);
  std::fflush(stdout);
  server.serve();
  signals.finish();
  std::printf("velmora view stopped\n");
  return 0;
}

}  // namespace

void addViewCommand(CLI::App& app, const CommonOptions& options, int& exitCode) {
  CLI::App* cmd = app.add_subcommand(
      "view", "Serve a live view of both ports with the parameters in the browser");
  auto args = std::make_shared<ViewArgs>();
  cmd->add_option("--listen", args->listen,
                  "[ADDRESS:]PORT to serve on (loopback unless an address is given; port 0: any "
                  "free port)")
      ->capture_default_str();
  cmd->add_option("--port", args->port, "Camera ports acquiring from the start: A, B or both")
      ->capture_default_str()
      ->check(CLI::IsMember({"A", "B", "a", "b", "0", "1", "both", "BOTH"}));
  cmd->add_option("--pacing", args->pacing,
                  "on: the simulated camera's line timing; off: as fast as possible")
      ->capture_default_str()
      ->check(CLI::IsMember({"on", "off"}));
  cmd->add_option("--files", args->files,
                  "Folder that file names given through the view (LUT files, shading references, "
                  "recordings) must lie in; without it the view refuses every file name")
      ->check(CLI::ExistingDirectory);
  addSettingsOption(cmd, args->assignments)
      ->description("NAME=VALUE applied to the started ports before the view opens (repeatable)");
  cmd->callback([&options, &exitCode, args] { exitCode = runView(options, *args); });
}

}  // namespace velmora::cli
