// Who may use the view, and which files it may name.
//
// The server drives hardware and writes files as its user, so only that user gets in:
// - the printed URL carries a random launch token; GET /?token=... sets a session cookie
//   (HttpOnly, SameSite=Strict) and redirects to /. The page and every /api/ request need the
//   cookie; without it GET / answers with a page that says to open the printed link.
// - Host must name this server (DNS rebinding) and an Origin, when sent, must be its own.
// - Changes are POSTs carrying the page's change token in X-Velmora-Token (the page holds it
//   in a meta element; other sites cannot read the page).
// - File names reach the applet only when they lie inside the folder of --files, checked
//   after resolving symlinks and "..".
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "http_server.h"

namespace velmora::view {

// Compares without an early exit, so the time taken tells nothing about the secret.
bool sameSecret(const std::string& a, const std::string& b);

std::string lower(std::string s);
// An IPv6 literal goes into brackets in a Host header and a URL.
std::string hostForm(const std::string& address);
bool isWildcard(const std::string& address);

// 64 hex digits from the kernel's random source; throws HostError without one.
std::string randomToken();

class Admission {
 public:
  Admission();

  // The names a browser may put into Host for a server listening on address:port.
  void listenOn(const std::string& address, int port);

  const std::string& launchToken() const { return launch_; }
  const std::string& changeToken() const { return change_; }
  // "velmora_view_PORT": cookies ignore the port, so two views on one host keep their own.
  const std::string& cookieName() const { return cookieName_; }
  // The Set-Cookie value handed out for the launch token.
  std::string sessionCookie() const;

  bool hasSession(const HttpRequest& req) const;
  bool launchTokenGiven(const HttpRequest& req) const;

  // Host, Origin, method, then for /api/ the session cookie and, for a POST, the change
  // token. Fills res and returns false when the request is refused.
  bool admit(const HttpRequest& req, HttpResponse& res) const;
  // A WebSocket upgrade: Host, Origin and the session cookie.
  bool admitStream(const HttpRequest& req, HttpResponse& res) const;

 private:
  bool hostAllowed(const std::string& host) const;
  bool sameOrigin(const HttpRequest& req, HttpResponse& res) const;

  std::string launch_;
  std::string change_;
  std::string session_;
  std::string cookieName_ = "velmora_view";
  std::set<std::string> allowedHosts_;  // "host:port" forms, lower case
};

class FileAccess {
 public:
  // Without a folder every file name is refused; throws HostError when the folder is missing.
  explicit FileAccess(const std::string& folder);

  bool configured() const { return !root_.empty(); }
  const std::filesystem::path& root() const { return root_; }
  // The file's absolute, resolved path when it lies inside the folder (relative names count
  // from the working folder, as the applet opens them); otherwise nullopt and why.
  std::optional<std::filesystem::path> resolve(const std::string& name, std::string& why) const;

 private:
  std::filesystem::path root_;
};

}  // namespace velmora::view
