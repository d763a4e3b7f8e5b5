/*
 * Holds ViewServer together: the constructor creates a LivePort for each of the two ports,
 * captures each port's knee table, starts the requested ports, and builds the HttpServer last with
 * callbacks for requests, upgrades and common headers. handle lets admission decide first, then
 * routes to the page, an asset, or an API handler picked by path and method from a fixed table.
 * Two locks split the shared state: appletMutex_ serialises applet calls and the plot tables, and
 * stateMutex_ guards the job, the settings and the cached state message that changed()
 * invalidates. Also parses the listen address and merges settings texts.
 */
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "parameter_json.h"
#include "velmora_host/errors.h"

namespace velmora::view {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The state goes to the pages this often while nothing changes; a change goes at once.
constexpr auto kStateInterval = std::chrono::milliseconds(250);
// A request that meets a calibration or a recording waits this long for the applet.
constexpr auto kBusyWait = std::chrono::milliseconds(500);

std::string trim(const std::string& s) {
  // Only spaces and tabs are stripped; a blank or all-whitespace string gives "".
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

nlohmann::json statusJson(const PortStatus& s) {
  return {{"port", s.port},           {"running", s.running}, {"picture", s.picture},
          {"rate", s.rate},           {"lost", s.lost},       {"skipped", s.skipped},
          {"overtriggered", s.overtriggered}, {"starts", s.starts},
          {"width", s.width},         {"height", s.height},   {"bytesPerPixel", s.bytesPerPixel},
          {"fullScale", s.fullScale}, {"error", s.error}};
}

bool parseListen(const std::string& text, std::string& address, int& port) {
  std::string addr = "127.0.0.1", digits = text;
  if (!text.empty() && text[0] == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    addr = text.substr(1, close - 1);
    digits = text.substr(close + 2);
  } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    addr = text.substr(0, colon);
    digits = text.substr(colon + 1);
    if (addr.find(':') != std::string::npos) return false;  // IPv6 needs brackets
  }
  // At most five digits keeps atoi inside int range; 99999 passes here and is refused by the 65535
  // check, while 0 is accepted.
  if (addr.empty() || digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int value = std::atoi(digits.c_str());
  if (value > 65535) return false;
  address = addr;
  port = value;
  return true;
}

bool isLoopback(const std::string& address) {
  if (lower(address) == "localhost" || address == "::1") return true;
  in_addr v4{};
  return inet_pton(AF_INET, address.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// Splits on commas and takes each piece's key before its first '='; a piece without '=' stores an
// empty value and blank pieces are skipped. A known key keeps its first position with the new
// value, so "a=1,b=2" followed by "b=3, c" gives a=1,b=3,c=.
void SettingsState::apply(const std::string& text) {
  size_t at = 0;
  while (at <= text.size()) {
    // The last piece ends at the string's end and moves at past it, which ends the loop; empty
    // text runs once with a blank piece.
    const size_t end = std::min(text.find(',', at), text.size());
    const std::string pair = trim(text.substr(at, end - at));
    at = end + 1;
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string key = trim(pair.substr(0, eq));
    const std::string value = eq == std::string::npos ? "" : trim(pair.substr(eq + 1));
    const auto it = std::find_if(pairs_.begin(), pairs_.end(), [&](const auto& p) { return p.first == key; });
    if (it != pairs_.end()) it->second = value;
    else pairs_.emplace_back(key, value);
  }
}

std::string SettingsState::text() const {
  std::string all;
  // Joined again with bare commas and no spaces, whatever spacing the applied texts had.
  for (const auto& [key, value] : pairs_) all += (all.empty() ? "" : ",") + key + "=" + value;
  return all;
}

ViewServer::TempDir::TempDir() {
  std::error_code ec;
  // mkdtemp rewrites the XXXXXX in place, so the buffer itself is passed and copied to path
  // afterwards; it creates the folder with owner-only permissions.
  std::string pattern = (fs::temp_directory_path(ec) / "velmora-view-XXXXXX").string();
  if (ec || !mkdtemp(pattern.data()))
    throw host::HostError("cannot create a private temporary folder");
  path = pattern;
}

ViewServer::TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path, ec);
}

ViewServer::ViewServer(host::Applet& applet, ViewOptions options)
    : applet_(applet), options_(std::move(options)), files_(options_.files) {
  // Copies the top-level body limit into the transport limits, which is why it wins over
  // limits.maxBody.
  options_.limits.maxBody = options_.maxBody;
  // Nothing else can call the applet yet since http_ does not exist, but every applet call is made
  // under this lock.
  std::lock_guard lock(appletMutex_);
  for (unsigned int port : {0u, 1u}) {
    live_[port] = std::make_unique<LivePort>(applet_, port);
    // The table the board holds at the start; later ones come from the traced writes.
    try {
      kneeTables_[port] = host::captureKneeTable(applet_, port);
    } catch (const host::HostError&) {
      // A port whose table cannot be captured starts with an empty table rather than failing the
      // server.
      kneeTables_[port].clear();
    }
  }
  for (unsigned int port : options_.startPorts)
    if (port < 2) live_[port]->start();
  http_ = std::make_unique<HttpServer>(
      options_.limits, [this](const Request& req, Response& res) { handle(req, res); },
      [this](Request& req, Response& res, boost::beast::tcp_stream& stream) {
        return upgrade(req, res, stream);
      },
      [](Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("X-Frame-Options", "DENY");
      });
}

// Stopping the transport first keeps new requests out; the recorder thread is cancelled and joined
// before http_ is destroyed, and the ports stop last under the applet lock.
ViewServer::~ViewServer() {
  stop();
  cancelRecording_ = true;
  if (recorder_.joinable()) recorder_.join();
  http_.reset();
  std::lock_guard lock(appletMutex_);
  for (auto& live : live_)
    if (live) live->stop();
}

void ViewServer::bind() {
  boundPort_ = http_->bind(options_.address, options_.port);
  if (boundPort_ <= 0)
    throw host::HostError("cannot listen on " + hostForm(options_.address) + ":" +
                          std::to_string(options_.port));
  // With port 0 the socket gets a free port, so admission is told the port actually bound, not the
  // one asked for.
  admission_.listenOn(options_.address, boundPort_);
}

std::string ViewServer::url() const {
  const std::string host = isWildcard(options_.address) ? "127.0.0.1" : hostForm(options_.address);
  return "http://" + host + ":" + std::to_string(boundPort_) + "/?token=" + admission_.launchToken();
}

std::string ViewServer::cookie() const {
  const std::string set = admission_.sessionCookie();
  // Keeps only the name=value part before the first ';', dropping the cookie attributes.
  return set.substr(0, set.find(';'));
}

void ViewServer::serve() {
  // A stop that came before serve keeps the transport from running at all.
  if (!stopRequested_) http_->run();
}

void ViewServer::stop() {
  stopRequested_ = true;
  if (http_) http_->stop();
}

void ViewServer::handle(const Request& req, Response& res) {
  if (!admission_.admit(req, res)) return;
  if (req.path.rfind("/api/", 0) != 0) {
    if (req.path == "/" || req.path == "/index.html") servePage(req, res);
    else serveAsset(req, res);
    return;
  }
  // Built once on first use; each path maps to its GET and POST handlers, with null for a method
  // the path does not take.
  static const std::map<std::string, std::pair<Handler, Handler>> routes = {
      // path: GET, POST
      {"/api/state", {&ViewServer::getState, nullptr}},
      {"/api/parameters", {&ViewServer::getParameters, &ViewServer::postParameter}},
      {"/api/frame", {&ViewServer::getFrame, nullptr}},
      {"/api/stats", {&ViewServer::getStats, nullptr}},
      {"/api/snapshot", {&ViewServer::getSnapshot, nullptr}},
      {"/api/lut", {&ViewServer::getLut, nullptr}},
      {"/api/shading", {&ViewServer::getShading, nullptr}},
      {"/api/acquisition", {nullptr, &ViewServer::postAcquisition}},
      {"/api/config/save", {nullptr, &ViewServer::postConfigSave}},
      {"/api/config/load", {nullptr, &ViewServer::postConfigLoad}},
      {"/api/camera", {nullptr, &ViewServer::postCamera}},
      {"/api/signals", {nullptr, &ViewServer::postSignals}},
      {"/api/calibrate", {nullptr, &ViewServer::postCalibrate}},
      {"/api/record", {nullptr, &ViewServer::postRecord}},
  };
  const auto route = routes.find(req.path);
  if (route == routes.end()) {
    res.status = 404;
    res.set_content(json{{"error", {{"message", "no such page"}}}}.dump(), "application/json");
    return;
  }
  // Every method other than POST selects the GET slot.
  const Handler handler = req.method == "POST" ? route->second.second : route->second.first;
  if (!handler) {
    res.status = 405;
    res.set_content(json{{"error", {{"message", req.path + " takes a " +
                                                    (req.method == "POST" ? "GET" : "POST")}}}}
                        .dump(),
                    "application/json");
    return;
  }
  (this->*handler)(req, res);
}

bool ViewServer::upgrade(Request& req, Response& res, boost::beast::tcp_stream& stream) {
  if (!admission_.admitStream(req, res)) return false;
  if (req.path != "/api/stream") {
    res.status = 404;
    res.set_content(json{{"error", {{"message", "the pictures stream from /api/stream"}}}}.dump(),
                    "application/json");
    return false;
  }
  // The stream and request are moved out, so returning true tells the transport the connection now
  // belongs to the stream.
  startStream(std::move(stream), std::move(req.message), *this);
  return true;
}

std::shared_ptr<const Frame> ViewServer::latestFrame(unsigned int port) {
  return port < 2 ? live_[port]->latest() : nullptr;
}

json ViewServer::stateJson() {
  json ports = json::array();
  // Port statuses are read before stateMutex_ is taken; each LivePort guards its own fields.
  for (const auto& live : live_) ports.push_back(statusJson(live->status()));
  json state = {{"board", applet_.boardIndex()}, {"ports", ports}};
  state["files"] = files_.configured() ? json(files_.root().string()) : json(nullptr);
  std::lock_guard lock(stateMutex_);
  state["camera"] = {camera_[0].text(), camera_[1].text()};
  state["signals"] = signals_.text();
  state["revision"] = revision_;
  if (job_.kind.empty()) {
    state["job"] = nullptr;
  } else {
    // A running job counts seconds up to now; a finished one stays fixed at its end time.
    const auto end = job_.running ? Clock::now() : job_.ended;
    state["job"] = {{"kind", job_.kind},
                    {"port", job_.port},
                    {"running", job_.running},
                    {"requested", job_.requested},
                    {"done", job_.done},
                    {"seconds", std::chrono::duration<double>(end - job_.started).count()},
                    {"folder", job_.folder},
                    {"error", job_.error}};
  }
  return state;
}

std::shared_ptr<const std::string> ViewServer::stateMessage() {
  {
    std::lock_guard lock(stateMutex_);
    // A cached message younger than kStateInterval is reused, so frequent pushes share one JSON
    // build.
    if (stateMessage_ && Clock::now() - stateBuilt_ < kStateInterval) return stateMessage_;
  }
  // Built outside the lock because stateJson takes stateMutex_ itself and std::mutex is not
  // recursive; two callers may both build, and the later one's message is cached.
  auto message = std::make_shared<const std::string>(stateJson().dump());
  std::lock_guard lock(stateMutex_);
  stateMessage_ = message;
  stateBuilt_ = Clock::now();
  return message;
}

void ViewServer::changed() {
  std::lock_guard lock(stateMutex_);
  // Dropping the cache makes the next stateMessage rebuild at once instead of waiting out the
  // interval.
  ++revision_;
  stateMessage_.reset();
}

ViewServer::AppletLock ViewServer::lockApplet(Response& res) {
  AppletLock lock(appletMutex_, std::defer_lock);
  bool busy = false;
  std::string what;
  {
    // The job is read under stateMutex_ and released before waiting for the applet, so a long wait
    // never holds the state lock.
    std::lock_guard state(stateMutex_);
    busy = job_.running;
    what = (job_.kind == "record" ? "a recording of port " : "a calibration of port ") +
           std::string(1, host::portLetter(job_.port));
  }
  // With no job running the lock blocks until the applet is free.
  if (!busy) {
    lock.lock();
    return lock;
  }
  // On a timeout the returned lock does not own the mutex and res already holds the 409; callers
  // must check owns_lock before touching the applet.
  if (!lock.try_lock_for(kBusyWait)) {
    res.status = 409;
    res.set_content(json{{"error", {{"message", "the board is busy: " + what + " is running"}}}}.dump(),
                    "application/json");
  }
  return lock;
}

// The caller holds appletMutex_, since this replaces the knee tables and shading it guards.
void ViewServer::tracked(const std::function<void()>& action) {
  host::TraceEntries trace;
  bool ran = false;
  try {
    trace = host::traceWrites(applet_, [&] {
      ran = true;
      action();
    });
  } catch (const host::HostError&) {
    // Without the trace the action still runs; the plots then keep what they had.
    if (!ran) action();
    return;
  }
  for (unsigned int port : {0u, 1u}) {
    // An empty decode or a failed shading decode leaves the port's previous table or coefficients
    // in place.
    if (auto table = host::decodeKneeTable(trace, port); !table.empty())
      kneeTables_[port] = std::move(table);
    host::ShadingCoefficients c;
    if (host::decodeShadingDownload(trace, port, c)) shading_[port] = std::move(c);
  }
}

std::vector<std::string> ViewServer::withStopped(const std::vector<unsigned int>& ports,
                                                 const std::function<void()>& action) {
  // Only ports that were running are stopped and later restarted; with ports {0, 1} and only port
  // 1 running, port 0 is left alone.
  std::vector<unsigned int> stopped;
  for (unsigned int port : ports)
    if (live_[port]->running()) {
      live_[port]->stop();
      stopped.push_back(port);
    }
  action();
  std::vector<std::string> problems;
  for (unsigned int port : stopped) {
    try {
      // A failed restart is collected rather than thrown, so the remaining ports still get their
      // restart.
      live_[port]->start();
    } catch (const host::HostError& e) {
      problems.push_back(std::string("port ") + host::portLetter(port) +
                         " did not start again: " + e.what());
    }
  }
  return problems;
}

}  // namespace velmora::view
