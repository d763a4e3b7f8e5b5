/*
 * Admission decides which HTTP requests the view serves. Its constructor draws three separate
 * 64-hex-digit tokens, and listenOn must then run to fill the set of Host values a browser may
 * send. admit and admitStream both pass through sameOrigin, which checks Host and any Origin,
 * before checking the session cookie and, for a POST under /api/, the change token. Every refusal
 * goes out as a JSON error body through refuse. FileAccess canonicalizes the --files folder once,
 * and resolve accepts a name only when its resolved path lies strictly below that folder.
 */
#include "admission.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include <nlohmann/json.hpp>

#include "velmora_host/errors.h"

namespace velmora::view {

namespace fs = std::filesystem;

namespace {

// Writes the status and a body shaped {"error":{"message":...}}, the shape the API's own errors
// use.
void refuse(HttpResponse& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(nlohmann::json{{"error", {{"message", message}}}}.dump(), "application/json");
}

}  // namespace

// The cast to unsigned char keeps std::tolower defined for bytes above 127, which a plain char
// would pass as negative.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string hostForm(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

bool isWildcard(const std::string& address) {
  return address == "0.0.0.0" || address == "::" || address.empty();
}

bool sameSecret(const std::string& a, const std::string& b) {
  // Only a length difference returns early, and every token from randomToken has 64 characters.
  // With equal lengths, each byte's XOR is ORed into diff, so all bytes are visited whatever they
  // hold.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string randomToken() {
  unsigned char bytes[32];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop keeps filling from the first
  // unfilled byte until all 32 are set. A negative return throws.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) throw host::HostError("no random bytes for the access token");
    got += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string token;
  // Each byte becomes two lowercase hex digits, high nibble first: 0xa7 gives "a7", so 32 bytes
  // give 64 characters.
  for (unsigned char b : bytes) {
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return token;
}

// Each token is drawn on its own, so knowing one reveals nothing about the others.
Admission::Admission() : launch_(randomToken()), change_(randomToken()), session_(randomToken()) {}

void Admission::listenOn(const std::string& address, int port) {
  // Called with port 8080, the cookie is named velmora_view_8080, replacing the default name
  // velmora_view.
  cookieName_ = "velmora_view_" + std::to_string(port);
  std::set<std::string> names{lower(hostForm(address))};
  if (isWildcard(address) || lower(address) == "localhost" || address == "::1" ||
      address.rfind("127.", 0) == 0)
    names.insert({"localhost", "127.0.0.1", "[::1]"});
  // A wildcard listener is reachable through every interface, so each interface's IPv4 or IPv6
  // address becomes an allowed name. If getifaddrs fails, only the names above remain.
  if (isWildcard(address)) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
      for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr) continue;
        char buf[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET)
          inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
        else if (a->ifa_addr->sa_family == AF_INET6)
          inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, buf, sizeof buf);
        // buf stays empty for address families other than IPv4 and IPv6, so those entries add
        // nothing.
        if (buf[0]) names.insert(lower(hostForm(buf)));
      }
      freeifaddrs(list);
    }
  }
  // Clearing first makes a second call replace the earlier names rather than add to them.
  allowedHosts_.clear();
  for (const auto& name : names) {
    allowedHosts_.insert(name + ":" + std::to_string(port));
    // Browsers leave the default port out of Host, so on port 80 both "localhost" and
    // "localhost:80" are accepted.
    if (port == 80) allowedHosts_.insert(name);
  }
}

std::string Admission::sessionCookie() const {
  return cookieName_ + "=" + session_ + "; Path=/; HttpOnly; SameSite=Strict";
}

bool Admission::hasSession(const HttpRequest& req) const {
  return sameSecret(req.cookie(cookieName_), session_);
}

bool Admission::launchTokenGiven(const HttpRequest& req) const {
  // A request without a token parameter is never compared and yields false.
  return req.has_param("token") && sameSecret(req.get_param_value("token"), launch_);
}

bool Admission::hostAllowed(const std::string& host) const {
  // The host is lowercased before lookup because allowedHosts_ holds lowercase entries only.
  return allowedHosts_.count(lower(host)) > 0;
}

bool Admission::sameOrigin(const HttpRequest& req, HttpResponse& res) const {
  if (!hostAllowed(req.get_header_value("Host"))) {
    refuse(res, 403, "the Host header does not name this server");
    return false;
  }
  if (req.has_header("Origin")) {
    const std::string origin = lower(req.get_header_value("Origin"));
    if (origin.rfind("http://", 0) != 0 || !hostAllowed(origin.substr(7))) {
      refuse(res, 403, "requests from other origins are refused");
      return false;
    }
  }
  return true;
}

bool Admission::admit(const HttpRequest& req, HttpResponse& res) const {
  if (!sameOrigin(req, res)) return false;
  // HEAD is admitted along with GET and POST; any other method gets 405 before the path is looked
  // at.
  if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
    refuse(res, 405, "only GET and POST are served");
    return false;
  }
  // Paths outside /api/ need neither the cookie nor the change token here.
  if (req.path.rfind("/api/", 0) != 0) return true;
  if (!hasSession(req)) {
    refuse(res, 401, "open the link that velmora view printed when it started (it carries the access token)");
    return false;
  }
  // A GET under /api/ needs only the session cookie; a POST also needs the change token in
  // X-Velmora-Token.
  if (req.method == "POST" && !sameSecret(req.get_header_value("X-Velmora-Token"), change_)) {
    refuse(res, 403, "a change needs the page's token in the X-Velmora-Token header");
    return false;
  }
  return true;
}

bool Admission::admitStream(const HttpRequest& req, HttpResponse& res) const {
  // No method or path check here: Host, Origin and the session cookie are all a stream needs.
  if (!sameOrigin(req, res)) return false;
  if (!hasSession(req)) {
    refuse(res, 401, "open the link that velmora view printed when it started");
    return false;
  }
  return true;
}

FileAccess::FileAccess(const std::string& folder) {
  // An empty folder leaves root_ empty, so configured() is false and resolve refuses every name.
  if (folder.empty()) return;
  std::error_code ec;
  // canonical fails on a path that does not exist and sets ec; a path that exists but is not a
  // directory is refused as well.
  root_ = fs::canonical(folder, ec);
  if (ec || !fs::is_directory(root_, ec))
    throw host::HostError("--files " + folder + ": not a folder");
}

std::optional<fs::path> FileAccess::resolve(const std::string& name, std::string& why) const {
  if (root_.empty()) {
    why = "file names are refused: velmora view was started without --files DIR";
    return std::nullopt;
  }
  // A name holding a NUL byte is refused as though no name had been given.
  if (name.empty() || name.find('\0') != std::string::npos) {
    why = "no file name given";
    return std::nullopt;
  }
  std::error_code ec;
  // Symlinks in the existing part resolve; ".." in the rest folds lexically.
  const fs::path resolved = fs::weakly_canonical(fs::absolute(name, ec), ec);
  if (ec) {
    why = "cannot resolve " + name;
    return std::nullopt;
  }
  // The comparison goes component by component. With root /data/img, /data/img/a.tif consumes the
  // whole root and is accepted, while /data/images/a.tif differs at "images" and is refused even
  // though the string starts with "/data/im". The root itself is refused too.
  const auto [rootEnd, at] = std::mismatch(root_.begin(), root_.end(), resolved.begin(), resolved.end());
  if (rootEnd != root_.end() || resolved == root_) {
    why = name + " lies outside " + root_.string() + ", the folder given with --files";
    return std::nullopt;
  }
  return resolved;
}

}  // namespace velmora::view
