#include "server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "assets.h"
#include "frame.h"
#include "parameter_json.h"
#include "velmora.h"
#include "velmora_host/errors.h"
#include "velmora_host/parameters.h"
#include "velmora_host/shading_calibration.h"
#include "zefo_hw.h"

namespace velmora::view {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using httplib::Request;
using httplib::Response;

constexpr int kDefaultMaxSide = 2048;
constexpr size_t kMaxSettingsText = 4096;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string randomToken() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) throw host::HostError("no random bytes for the access token");
    got += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return token;
}

// Compares without an early exit, so the time taken tells nothing about the token.
bool sameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// An IPv6 literal goes into brackets in a Host header and a URL.
std::string hostForm(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

bool isWildcard(const std::string& address) {
  return address == "0.0.0.0" || address == "::" || address.empty();
}

void reply(Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// {"error": {"message": ...}}; with an applet's error, its code, name and message, and the
// text as "detail".
void fail(Response& res, int status, const std::string& message, json error = nullptr) {
  json e = error.is_object() ? std::move(error) : json::object();
  e[e.contains("message") ? "detail" : "message"] = message;
  reply(res, status, {{"error", e}});
}

// The applet's refusal: its code, name and message.
void refuse(Response& res, int code, json extra = json::object()) {
  extra["error"] = errorJson(code);
  reply(res, 422, extra);
}

std::optional<json> jsonBody(const Request& req, Response& res) {
  json j = json::parse(req.body, nullptr, false);
  if (j.is_discarded()) {
    fail(res, 400, "the request body is not valid JSON");
    return std::nullopt;
  }
  if (!j.is_object()) {
    fail(res, 400, "the request body must be a JSON object");
    return std::nullopt;
  }
  return j;
}

std::optional<unsigned int> portOfBody(const json& j, Response& res) {
  const auto it = j.find("port");
  if (it == j.end() || !(it->is_number_unsigned() || it->is_number_integer()) ||
      it->get<int64_t>() < 0 || it->get<int64_t>() > 1) {
    fail(res, 400, "\"port\" must be 0 (port A) or 1 (port B)");
    return std::nullopt;
  }
  return static_cast<unsigned int>(it->get<int64_t>());
}

std::optional<unsigned int> portOfQuery(const Request& req, Response& res) {
  const auto port = host::parsePort(req.get_param_value("port"));
  if (!port) fail(res, 400, "the query needs port=0 or port=1 (or A, B)");
  return port;
}

std::optional<std::string> settingsOfBody(const json& j, Response& res) {
  const auto it = j.find("settings");
  if (it == j.end() || !it->is_string() || it->get_ref<const std::string&>().size() > kMaxSettingsText) {
    fail(res, 400, "\"settings\" must be a text of key=value pairs of at most 4096 bytes");
    return std::nullopt;
  }
  return it->get<std::string>();
}

json statusJson(const PortStatus& s) {
  json j = {{"port", s.port},           {"running", s.running}, {"picture", s.picture},
            {"rate", s.rate},           {"lost", s.lost},       {"skipped", s.skipped},
            {"overtriggered", s.overtriggered},
            {"width", s.width},         {"height", s.height},   {"bytesPerPixel", s.bytesPerPixel},
            {"fullScale", s.fullScale}, {"error", s.error}};
  return j;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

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

ViewServer::TempDir::TempDir() {
  std::error_code ec;
  std::string pattern = (fs::temp_directory_path(ec) / "velmora-view-XXXXXX").string();
  if (ec || !mkdtemp(pattern.data()))
    throw host::HostError("cannot create a private temporary folder");
  path = pattern;
}

ViewServer::TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

ViewServer::ViewServer(host::Applet& applet, ViewOptions options)
    : applet_(applet), options_(std::move(options)), token_(randomToken()),
      http_(std::make_unique<httplib::Server>()) {
  std::lock_guard lock(appletMutex_);
  for (unsigned int port : {0u, 1u}) {
    live_[port] = std::make_unique<LivePort>(applet_, port);
    // The table the board holds at the start; later ones come from the traced writes.
    try {
      kneeTables_[port] = host::captureKneeTable(applet_, port);
    } catch (const host::HostError&) {
      kneeTables_[port].clear();
    }
  }
  for (unsigned int port : options_.startPorts)
    if (port < 2) live_[port]->start();
  routes();
}

ViewServer::~ViewServer() {
  stop();
  std::lock_guard lock(appletMutex_);
  for (auto& live : live_)
    if (live) live->stop();
}

void ViewServer::bind() {
  if (options_.port == 0) {
    boundPort_ = http_->bind_to_any_port(options_.address);
  } else if (http_->bind_to_port(options_.address, options_.port)) {
    boundPort_ = options_.port;
  } else {
    boundPort_ = -1;
  }
  if (boundPort_ <= 0)
    throw host::HostError("cannot listen on " + hostForm(options_.address) + ":" +
                          std::to_string(options_.port));

  // The names a browser may put into Host for this server.
  std::set<std::string> names{lower(hostForm(options_.address))};
  if (isLoopback(options_.address) || isWildcard(options_.address))
    names.insert({"localhost", "127.0.0.1", "[::1]"});
  if (isWildcard(options_.address)) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
      for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr) continue;
        char buf[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET)
          inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
        else if (a->ifa_addr->sa_family == AF_INET6)
          inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, buf, sizeof buf);
        if (buf[0]) names.insert(lower(hostForm(buf)));
      }
      freeifaddrs(list);
    }
  }
  for (const auto& name : names) {
    allowedHosts_.insert(name + ":" + std::to_string(boundPort_));
    if (boundPort_ == 80) allowedHosts_.insert(name);
  }
}

std::string ViewServer::url() const {
  const std::string host = isWildcard(options_.address) ? "127.0.0.1" : hostForm(options_.address);
  return "http://" + host + ":" + std::to_string(boundPort_) + "/";
}

void ViewServer::serve() {
  serving_ = true;
  if (!stopRequested_) http_->listen_after_bind();
  serving_ = false;
}

void ViewServer::stop() {
  // A stop may come before or while serve() starts: serve() sees the request, or this waits
  // until there is a loop to end.
  stopRequested_ = true;
  while (serving_ && !http_->is_running()) std::this_thread::yield();
  http_->stop();
}

bool ViewServer::hostAllowed(const std::string& host) const {
  return allowedHosts_.count(lower(host)) > 0;
}

bool ViewServer::admitted(const Request& req, Response& res) const {
  if (!hostAllowed(req.get_header_value("Host"))) {
    fail(res, 403, "the Host header does not name this server");
    return false;
  }
  if (req.has_header("Origin")) {
    const std::string origin = lower(req.get_header_value("Origin"));
    if (origin.rfind("http://", 0) != 0 || !hostAllowed(origin.substr(7))) {
      fail(res, 403, "requests from other origins are refused");
      return false;
    }
  }
  if (req.method == "GET" || req.method == "HEAD") return true;
  if (req.method != "POST") {
    fail(res, 405, "only GET and POST are served");
    return false;
  }
  if (!sameSecret(req.get_header_value("X-Velmora-Token"), token_)) {
    fail(res, 403, "a change needs the page's token in the X-Velmora-Token header");
    return false;
  }
  return true;
}

void ViewServer::routes() {
  httplib::Server& s = *http_;
  s.set_payload_max_length(options_.maxBody);
  s.set_pre_routing_handler([this](const Request& req, Response& res) {
    return admitted(req, res) ? httplib::Server::HandlerResponse::Unhandled
                              : httplib::Server::HandlerResponse::Handled;
  });
  s.set_post_routing_handler([](const Request&, Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Frame-Options", "DENY");
  });
  // Statuses raised by the library itself (unknown path, body too large) get a JSON body too.
  s.set_error_handler(httplib::Server::HandlerWithResponse([this](const Request&, Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    std::string message = "request refused (HTTP " + std::to_string(res.status) + ")";
    if (res.status == 413)
      message = "the request body is larger than " + std::to_string(options_.maxBody) + " bytes";
    if (res.status == 404) message = "no such page";
    if (res.status == 400) message = "malformed request";
    fail(res, res.status, message);
    return httplib::Server::HandlerResponse::Handled;
  }));
  s.set_exception_handler([](const Request&, Response& res, std::exception_ptr ep) {
    std::string message = "internal error";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
    fail(res, 500, message);
  });

  auto page = [this](const Request&, Response& res) {
    const Asset* index = findAsset("/index.html");
    std::string html(index->content);
    const std::string mark = "{{VELMORA_TOKEN}}";
    if (const auto at = html.find(mark); at != std::string::npos) html.replace(at, mark.size(), token_);
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' blob: data:; style-src 'self'; "
                   "script-src 'self'; connect-src 'self'; frame-ancestors 'none'; "
                   "base-uri 'none'; form-action 'none'");
    res.set_content(html, std::string(index->contentType).c_str());
  };
  s.Get("/favicon.ico", [](const Request&, Response& res) { res.status = 204; });
  s.Get("/", page);
  s.Get("/index.html", page);
  s.Get(R"(/([a-z_]+\.(js|css)))", [](const Request& req, Response& res) {
    const Asset* asset = findAsset(req.path);
    if (!asset) {
      fail(res, 404, "no such page");
      return;
    }
    res.set_content(std::string(asset->content), std::string(asset->contentType).c_str());
  });

  auto bindHandler = [this](void (ViewServer::*handler)(const Request&, Response&)) {
    return [this, handler](const Request& req, Response& res) { (this->*handler)(req, res); };
  };
  s.Get("/api/state", bindHandler(&ViewServer::getState));
  s.Get("/api/parameters", bindHandler(&ViewServer::getParameters));
  s.Post("/api/parameters", bindHandler(&ViewServer::postParameter));
  s.Get("/api/frame", bindHandler(&ViewServer::getFrame));
  s.Get("/api/stats", bindHandler(&ViewServer::getStats));
  s.Get("/api/lut", bindHandler(&ViewServer::getLut));
  s.Get("/api/shading", bindHandler(&ViewServer::getShading));
  s.Post("/api/acquisition", bindHandler(&ViewServer::postAcquisition));
  s.Post("/api/config/save", bindHandler(&ViewServer::postConfigSave));
  s.Post("/api/config/load", bindHandler(&ViewServer::postConfigLoad));
  s.Post("/api/camera", bindHandler(&ViewServer::postCamera));
  s.Post("/api/signals", bindHandler(&ViewServer::postSignals));
  s.Post("/api/calibrate", bindHandler(&ViewServer::postCalibrate));
}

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
    if (auto table = host::decodeKneeTable(trace, port); !table.empty())
      kneeTables_[port] = std::move(table);
    host::ShadingCoefficients c;
    if (host::decodeShadingDownload(trace, port, c)) shading_[port] = std::move(c);
  }
}

std::vector<std::string> ViewServer::withStopped(const std::vector<unsigned int>& ports,
                                                 const std::function<void()>& action) {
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
      live_[port]->start();
    } catch (const host::HostError& e) {
      problems.push_back(std::string("port ") + host::portLetter(port) +
                         " did not start again: " + e.what());
    }
  }
  return problems;
}

void ViewServer::getState(const Request&, Response& res) {
  std::lock_guard lock(appletMutex_);
  json ports = json::array();
  for (const auto& live : live_) ports.push_back(statusJson(live->status()));
  reply(res, 200,
        {{"board", applet_.boardIndex()},
         {"ports", ports},
         {"camera", cameraSettings_},
         {"signals", signalSettings_}});
}

void ViewServer::getParameters(const Request& req, Response& res) {
  const auto port = portOfQuery(req, res);
  if (!port) return;
  std::lock_guard lock(appletMutex_);
  const host::ParameterCatalog catalog(applet_, *port);
  json list = json::array();
  for (const auto& p : catalog.all()) list.push_back(parameterJson(applet_, p, *port));
  reply(res, 200, list);
}

void ViewServer::postParameter(const Request& req, Response& res) {
  const auto body = jsonBody(req, res);
  if (!body) return;
  const auto port = portOfBody(*body, res);
  if (!port) return;
  const auto name = body->find("name");
  if (name == body->end() || !name->is_string()) {
    fail(res, 400, "\"name\" must be a parameter name such as \"FG_WIDTH\"");
    return;
  }
  const auto value = body->find("value");
  if (value == body->end()) {
    fail(res, 400, "\"value\" is missing");
    return;
  }
  std::lock_guard lock(appletMutex_);
  const host::ParameterCatalog catalog(applet_, *port);
  const host::ParameterDescription* p = nullptr;
  for (const auto& candidate : catalog.all())
    if (candidate.fgName == name->get_ref<const std::string&>()) p = &candidate;
  if (!p) {
    fail(res, 400, "no parameter named \"" + name->get<std::string>() + "\" on port " +
                       host::portLetter(*port));
    return;
  }
  std::string text, problem;
  if (!valueText(*p, *value, text, problem)) {
    fail(res, 400, problem);
    return;
  }
  // A parameter that cannot change while the port acquires is written between a stop and a
  // restart, so the view does not make the user stop the port by hand for it; the restart
  // also picks up a new geometry.
  const int32_t access = host::queryAccess(applet_, p->id, *port);
  std::vector<unsigned int> pause;
  if (access >= 0 && !(access & FG_PARAMETER_ACCESS_WRITE_WHILE_ACQUIRING)) pause.push_back(*port);
  host::WriteResult written;
  const auto problems = withStopped(pause, [&] {
    tracked([&] { written = host::writeValue(applet_, *p, *port, text); });
  });
  json answer = {{"port", *port}, {"name", p->fgName}, {"value", valueJson(applet_, *p, *port)}};
  if (!problems.empty()) answer["warnings"] = problems;
  if (!written.problem.empty()) {
    answer["error"] = {{"message", p->fgName + ": " + written.problem}};
    reply(res, 400, answer);
    return;
  }
  if (written.code < 0) {
    refuse(res, written.code, answer);
    return;
  }
  reply(res, 200, answer);
}

void ViewServer::getFrame(const Request& req, Response& res) {
  const auto port = portOfQuery(req, res);
  if (!port) return;
  int maxSide = kDefaultMaxSide;
  if (req.has_param("maxSide")) maxSide = std::clamp(std::atoi(req.get_param_value("maxSide").c_str()), 16, 8192);
  int64_t picture = 0;
  const auto jpeg = live_[*port]->latestJpeg(maxSide, picture);
  if (!jpeg) {
    fail(res, 404, std::string("no picture yet on port ") + host::portLetter(*port));
    return;
  }
  res.set_header("X-Velmora-Picture", std::to_string(picture));
  res.set_content(*jpeg, "image/jpeg");
}

void ViewServer::getStats(const Request& req, Response& res) {
  const auto port = portOfQuery(req, res);
  if (!port) return;
  const auto frame = live_[*port]->latest();
  if (!frame) {
    fail(res, 404, std::string("no picture yet on port ") + host::portLetter(*port));
    return;
  }
  int line = frame->height / 2;
  if (req.has_param("line")) {
    const std::string text = req.get_param_value("line");
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      fail(res, 400, "line must be a line number of the picture");
      return;
    }
    // A line beyond a picture that became shorter shows the last one.
    line = std::min(std::atoi(text.c_str()), frame->height - 1);
  }
  const FrameStats stats = frameStats(*frame);
  reply(res, 200,
        {{"port", *port},
         {"picture", frame->picture},
         {"width", frame->width},
         {"height", frame->height},
         {"bytesPerPixel", frame->bytesPerPixel},
         {"fullScale", frame->fullScale},
         {"min", stats.min},
         {"max", stats.max},
         {"mean", stats.mean},
         {"histogram", stats.histogram},
         {"line", line},
         {"profile", lineProfile(*frame, line)}});
}

void ViewServer::getLut(const Request& req, Response& res) {
  const auto port = portOfQuery(req, res);
  if (!port) return;
  std::lock_guard lock(appletMutex_);
  json answer = {{"port", *port},
                 {"fullScale", host::kneeFullScale(applet_, *port)},
                 {"table", kneeTables_[*port]}};
  try {
    answer["curve"] = host::readKneeCurve(applet_, *port, 0);
  } catch (const host::HostError& e) {
    answer["curve"] = json::array();
    answer["curveError"] = errorJson(e.code());
  }
  reply(res, 200, answer);
}

void ViewServer::getShading(const Request& req, Response& res) {
  const auto port = portOfQuery(req, res);
  if (!port) return;
  std::lock_guard lock(appletMutex_);
  const auto& c = shading_[*port];
  if (!c) {
    reply(res, 200, {{"port", *port}, {"downloaded", false}});
    return;
  }
  reply(res, 200,
        {{"port", *port},
         {"downloaded", true},
         {"shift", c->shift},
         {"offsets", c->offsets},
         {"gains", c->gains}});
}

void ViewServer::postAcquisition(const Request& req, Response& res) {
  const auto body = jsonBody(req, res);
  if (!body) return;
  const auto port = portOfBody(*body, res);
  if (!port) return;
  const auto run = body->find("run");
  if (run == body->end() || !run->is_boolean()) {
    fail(res, 400, "\"run\" must be true (start) or false (stop)");
    return;
  }
  std::lock_guard lock(appletMutex_);
  LivePort& live = *live_[*port];
  if (run->get<bool>()) {
    try {
      live.start();
    } catch (const host::HostError& e) {
      fail(res, 422, e.what(), e.code() < 0 ? errorJson(e.code()) : json::object());
      return;
    }
  } else {
    live.stop();
  }
  reply(res, 200, statusJson(live.status()));
}

void ViewServer::postConfigSave(const Request&, Response& res) {
  const fs::path file = fs::path(tempDir_.path) / "save.mcf";
  std::lock_guard lock(appletMutex_);
  const int r = applet_.exports().Fg_saveConfig(applet_.fg(), file.c_str());
  std::string content;
  if (r >= 0) content = readFile(file);
  std::error_code ec;
  fs::remove(file, ec);
  if (r < 0) {
    refuse(res, r);
    return;
  }
  res.set_header("Content-Disposition", "attachment; filename=\"velmora.mcf\"");
  res.set_content(content, "application/octet-stream");
}

void ViewServer::postConfigLoad(const Request& req, Response& res) {
  if (req.body.empty()) {
    fail(res, 400, "the request body must be the configuration file (.mcf)");
    return;
  }
  const fs::path file = fs::path(tempDir_.path) / "load.mcf";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(req.body.data(), static_cast<std::streamsize>(req.body.size()));
    if (!out.flush()) {
      fail(res, 500, "cannot store the uploaded file");
      return;
    }
  }
  std::lock_guard lock(appletMutex_);
  int r = 0;
  const auto problems = withStopped({0, 1}, [&] {
    tracked([&] { r = applet_.exports().Fg_loadConfig(applet_.fg(), file.c_str()); });
  });
  std::error_code ec;
  fs::remove(file, ec);
  json answer = {{"loaded", r >= 0}};
  if (!problems.empty()) answer["warnings"] = problems;
  if (r < 0) {
    refuse(res, r, answer);
    return;
  }
  reply(res, 200, answer);
}

void ViewServer::postCamera(const Request& req, Response& res) {
  const auto body = jsonBody(req, res);
  if (!body) return;
  const auto port = portOfBody(*body, res);
  if (!port) return;
  const auto settings = settingsOfBody(*body, res);
  if (!settings) return;
  std::lock_guard lock(appletMutex_);
  const int r = ZefoSimConfigureCamera(applet_.boardHandle(), *port, settings->c_str());
  if (r < 0) {
    json answer = {{"port", *port}, {"settings", cameraSettings_[*port]}};
    answer["error"] = errorJson(r);
    // The board's own reason (the key or value it refused), from this thread's last call.
    if (const char* why = ZefoSimCameraMessage(); why && *why) answer["error"]["detail"] = why;
    reply(res, 422, answer);
    return;
  }
  // The board applies settings on top of the camera's current ones; so does this record.
  std::string& all = cameraSettings_[*port];
  if (!settings->empty()) all += (all.empty() ? "" : ",") + *settings;
  reply(res, 200, {{"port", *port}, {"settings", all}});
}

void ViewServer::postSignals(const Request& req, Response& res) {
  const auto body = jsonBody(req, res);
  if (!body) return;
  const auto settings = settingsOfBody(*body, res);
  if (!settings) return;
  std::lock_guard lock(appletMutex_);
  const int r = ZefoSimConfigureSignals(applet_.boardHandle(), settings->c_str());
  if (r < 0) {
    refuse(res, r, {{"settings", signalSettings_}});
    return;
  }
  if (!settings->empty()) signalSettings_ += (signalSettings_.empty() ? "" : ",") + *settings;
  reply(res, 200, {{"settings", signalSettings_}});
}

namespace {

json uniformityJson(const host::ColumnUniformity& u) {
  return {{"columns", u.columns},         {"mean", u.mean},
          {"minimum", u.minimum},         {"maximum", u.maximum},
          {"sigmaPercent", u.sigmaPercent}, {"sigmaLsb8", u.sigmaLsb8},
          {"peakToPeakLsb8", u.peakToPeakLsb8}};
}

}  // namespace

void ViewServer::postCalibrate(const Request& req, Response& res) {
  const auto body = jsonBody(req, res);
  if (!body) return;
  const auto port = portOfBody(*body, res);
  if (!port) return;
  host::ShadingCalibrationRequest request;
  request.port = *port;
  request.frames = 8;
  if (const auto frames = body->find("frames"); frames != body->end()) {
    if (!frames->is_number_integer() || frames->get<int64_t>() < 1 || frames->get<int64_t>() > 64) {
      fail(res, 400, "\"frames\" must be a count of 1 to 64 pictures per average");
      return;
    }
    request.frames = frames->get<int>();
  }
  // The references stay in the private folder: the applet's shading names point at them.
  const std::string letter(1, host::portLetter(*port));
  request.darkPath = (fs::path(tempDir_.path) / ("dark" + letter + ".tif")).string();
  request.brightPath = (fs::path(tempDir_.path) / ("bright" + letter + ".tif")).string();
  std::lock_guard lock(appletMutex_);
  host::ShadingCalibrationResult result;
  std::string failure;
  int code = 0;
  // The calibration grabs on its own: the port's live acquisition pauses meanwhile.
  const auto problems = withStopped({*port}, [&] {
    tracked([&] {
      try {
        result = host::calibrateShading(applet_, request);
      } catch (const host::HostError& e) {
        failure = e.what();
        code = e.code();
      }
    });
  });
  json answer = {{"port", *port}};
  if (!problems.empty()) answer["warnings"] = problems;
  if (!failure.empty()) {
    answer["error"] = code < 0 ? errorJson(code) : json::object();
    answer["error"][code < 0 ? "detail" : "message"] = failure;
    reply(res, 422, answer);
    return;
  }
  std::string& camera = cameraSettings_[*port];
  camera += (camera.empty() ? "" : ",") + request.checkCamera;
  answer["dark"] = uniformityJson(result.dark);
  answer["bright"] = uniformityJson(result.bright);
  answer["before"] = uniformityJson(result.before);
  answer["after"] = uniformityJson(result.after);
  reply(res, 200, answer);
}

}  // namespace velmora::view
