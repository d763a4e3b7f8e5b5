// The web server of velmora view: the page, and an HTTP API over one opened applet.
//
// Security for a local server that drives hardware: requests whose Host or Origin is not this
// server's own are refused (DNS rebinding, cross-site pages); state changes are POSTs that
// carry the per-process token in X-Velmora-Token, which the page receives in a meta element.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "live_port.h"
#include "velmora_host/applet.h"
#include "velmora_host/board_tables.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace velmora::view {

struct ViewOptions {
  std::string address = "127.0.0.1";
  int port = 8080;                     // 0: any free port
  std::vector<unsigned int> startPorts{0, 1};
  size_t maxBody = size_t{1} << 20;    // larger request bodies are refused with 413
};

// "[ADDR:]PORT": "8080", "0.0.0.0:8080", "[::1]:8080", "localhost:8080". The address defaults
// to 127.0.0.1. False for anything else.
bool parseListen(const std::string& text, std::string& address, int& port);

// 127.0.0.0/8, ::1 and "localhost".
bool isLoopback(const std::string& address);

class ViewServer {
 public:
  // Starts the acquisition of options.startPorts; throws HostError when one is refused.
  ViewServer(host::Applet& applet, ViewOptions options);
  ~ViewServer();
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;

  // Binds the listening socket; throws HostError when the address cannot be bound.
  void bind();
  int port() const { return boundPort_; }
  std::string url() const;
  const std::string& token() const { return token_; }

  // Serves until stop() is called from another thread.
  void serve();
  void stop();

 private:
  using Request = httplib::Request;
  using Response = httplib::Response;

  void routes();
  bool admitted(const Request& req, Response& res) const;
  bool hostAllowed(const std::string& host) const;

  // Runs an applet action with the board's write trace on, and keeps the knee tables and
  // shading coefficients that it downloaded for the plots.
  void tracked(const std::function<void()>& action);
  // Stops the running ones of ports around the action and starts them again; the messages of
  // failed restarts are returned.
  std::vector<std::string> withStopped(const std::vector<unsigned int>& ports,
                                       const std::function<void()>& action);

  void getState(const Request& req, Response& res);
  void getParameters(const Request& req, Response& res);
  void postParameter(const Request& req, Response& res);
  void getFrame(const Request& req, Response& res);
  void getStats(const Request& req, Response& res);
  void getLut(const Request& req, Response& res);
  void getShading(const Request& req, Response& res);
  void postAcquisition(const Request& req, Response& res);
  void postConfigSave(const Request& req, Response& res);
  void postConfigLoad(const Request& req, Response& res);
  void postCamera(const Request& req, Response& res);
  void postSignals(const Request& req, Response& res);
  void postCalibrate(const Request& req, Response& res);

  host::Applet& applet_;
  ViewOptions options_;
  std::string token_;
  // A private folder for the files the applet reads and writes; removed with the server.
  struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
  };
  TempDir tempDir_;
  std::unique_ptr<httplib::Server> http_;
  std::atomic<bool> serving_{false};
  std::atomic<bool> stopRequested_{false};
  int boundPort_ = 0;
  std::set<std::string> allowedHosts_;  // "host:port" forms, lower case

  std::mutex appletMutex_;  // every applet call and everything below
  std::array<std::unique_ptr<LivePort>, 2> live_;
  std::array<std::vector<std::vector<uint32_t>>, 2> kneeTables_;
  std::array<std::optional<host::ShadingCoefficients>, 2> shading_;
  std::array<std::string, 2> cameraSettings_;
  std::string signalSettings_;
};

}  // namespace velmora::view
