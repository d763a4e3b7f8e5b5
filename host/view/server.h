// The web server of velmora view: the page, an HTTP API over one opened applet, and a
// WebSocket that pushes pictures and state. The concerns live in their own files: who gets in
// (admission.cpp), the transport (http_server.cpp), the API (api.cpp), the push
// (streaming.cpp) and the page (static_files.cpp); this class holds them together.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "admission.h"
#include "http_server.h"
#include "live_port.h"
#include "streaming.h"
#include "velmora_host/applet.h"
#include "velmora_host/board_tables.h"
#include "velmora_host/parameters.h"

namespace velmora::view {

struct ViewOptions {
  std::string address = "127.0.0.1";
  int port = 8080;                     // 0: any free port
  std::vector<unsigned int> startPorts{0, 1};
  size_t maxBody = size_t{1} << 20;    // larger request bodies are refused with 413
  std::string files;                   // --files: the folder file names must lie in; empty: none
  HttpLimits limits;                   // maxBody above wins over limits.maxBody
};

// "[ADDR:]PORT": "8080", "0.0.0.0:8080", "[::1]:8080", "localhost:8080". The address defaults
// to 127.0.0.1. False for anything else.
bool parseListen(const std::string& text, std::string& address, int& port);

// 127.0.0.0/8, ::1 and "localhost".
bool isLoopback(const std::string& address);

// A port's counters as /api/state and the pushed state carry them.
nlohmann::json statusJson(const PortStatus& s);

// Ordered key=value pairs, the newest value of each key: the camera's and the trigger board's
// settings as they stand, however often they were changed.
class SettingsState {
 public:
  void apply(const std::string& text);
  std::string text() const;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

class ViewServer : private StreamSource {
 public:
  // Starts the acquisition of options.startPorts; throws HostError when one is refused or
  // the --files folder is missing.
  ViewServer(host::Applet& applet, ViewOptions options);
  ~ViewServer() override;
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;

  // Binds the listening socket; throws HostError when the address cannot be bound.
  void bind();
  int port() const { return boundPort_; }
  // The URL with the launch token, to be printed for the user.
  std::string url() const;
  // The change token the page sends in X-Velmora-Token.
  const std::string& token() const { return admission_.changeToken(); }
  const std::string& launchToken() const { return admission_.launchToken(); }
  // "NAME=VALUE" for a Cookie header of an admitted client.
  std::string cookie() const;

  // Serves until stop() is called from another thread.
  void serve();
  void stop();

 private:
  using Request = HttpRequest;
  using Response = HttpResponse;
  using Handler = void (ViewServer::*)(const Request&, Response&);
  using AppletLock = std::unique_lock<std::timed_mutex>;

  void handle(const Request& req, Response& res);
  bool upgrade(Request& req, Response& res, boost::beast::tcp_stream& stream);

  // static_files.cpp
  void servePage(const Request& req, Response& res);
  void serveAsset(const Request& req, Response& res);

  // StreamSource
  std::shared_ptr<const Frame> latestFrame(unsigned int port) override;
  std::shared_ptr<const std::string> stateMessage() override;
  nlohmann::json stateJson();
  // Tells every tab to read parameters and plots again.
  void changed();

  // The applet lock, or a 409 naming the long job that holds it.
  AppletLock lockApplet(Response& res);

  // Runs an applet action with the board's write trace on, and keeps the knee tables and
  // shading coefficients that it downloaded for the plots.
  void tracked(const std::function<void()>& action);
  // Stops the running ones of ports around the action and starts them again; the messages of
  // failed restarts are returned.
  std::vector<std::string> withStopped(const std::vector<unsigned int>& ports,
                                       const std::function<void()>& action);
  // The port's file-naming parameters whose names lie outside --files; empty when none.
  std::string fileProblem(const host::ParameterCatalog& catalog, unsigned int port);

  // api.cpp
  void getState(const Request& req, Response& res);
  void getParameters(const Request& req, Response& res);
  void postParameter(const Request& req, Response& res);
  void getFrame(const Request& req, Response& res);
  void getStats(const Request& req, Response& res);
  void getSnapshot(const Request& req, Response& res);
  void getLut(const Request& req, Response& res);
  void getShading(const Request& req, Response& res);
  void postAcquisition(const Request& req, Response& res);
  void postConfigSave(const Request& req, Response& res);
  void postConfigLoad(const Request& req, Response& res);
  void postCamera(const Request& req, Response& res);
  void postSignals(const Request& req, Response& res);
  void postCalibrate(const Request& req, Response& res);
  void postRecord(const Request& req, Response& res);

  host::Applet& applet_;
  ViewOptions options_;
  Admission admission_;
  FileAccess files_;
  // A private folder for the files the applet reads and writes; removed with the server.
  struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
  };
  TempDir tempDir_;
  std::atomic<bool> stopRequested_{false};
  int boundPort_ = 0;
  std::atomic<uint64_t> scratch_{0};  // numbers the temporary files of concurrent requests

  // Every applet call and the knee tables, shading and settings below. Timed: a request
  // waiting behind a calibration or a recording gets a 409 instead of hanging.
  std::timed_mutex appletMutex_;
  std::array<std::unique_ptr<LivePort>, 2> live_;
  std::array<std::vector<std::vector<uint32_t>>, 2> kneeTables_;
  std::array<std::optional<host::ShadingCoefficients>, 2> shading_;

  // The long job (a calibration or a recording) and what the page shows of it.
  struct Job {
    std::string kind;  // "calibrate", "record"; empty: none yet
    unsigned int port = 0;
    bool running = false;
    int requested = 0;
    int done = 0;
    std::string folder;
    std::string error;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point ended;
  };
  std::mutex stateMutex_;  // everything below
  Job job_;
  std::array<SettingsState, 2> camera_;
  SettingsState signals_;
  uint64_t revision_ = 1;
  std::shared_ptr<const std::string> stateMessage_;
  std::chrono::steady_clock::time_point stateBuilt_;

  std::thread recorder_;
  std::atomic<bool> cancelRecording_{false};

  // Last: it goes first, so no handler or stream runs on the members above.
  std::unique_ptr<HttpServer> http_;
};

}  // namespace velmora::view
