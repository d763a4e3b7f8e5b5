// The page and its script and style, compiled into the program; and the page for a browser
// that came without the launch token.
#include <nlohmann/json.hpp>

#include "assets.h"
#include "server.h"

namespace velmora::view {

namespace {

constexpr const char* kPolicy =
    "default-src 'self'; img-src 'self' blob: data:; style-src 'self'; script-src 'self'; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

// Says what to do and carries nothing a visitor could use.
constexpr const char* kLockedPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Velmora view</title>
<link rel="stylesheet" href="/view.css"></head>
<body class="locked"><main class="locked-note">
<h1>Velmora view</h1>
<p>This view opens only with the link that <code>velmora view</code> printed when it started:
<code>velmora: view at http://ADDRESS:PORT/?token=&hellip;</code></p>
<p>Open that link in this browser; it remembers the access until the view stops.</p>
</main></body></html>
)";

}  // namespace

void ViewServer::servePage(const Request& req, Response& res) {
  res.set_header("Content-Security-Policy", kPolicy);
  if (admission_.launchTokenGiven(req)) {
    // The token leaves the address bar and the history at once; the cookie carries on.
    res.status = 303;
    res.set_header("Set-Cookie", admission_.sessionCookie());
    res.set_header("Location", "/");
    res.set_content("", "text/plain");
    return;
  }
  if (!admission_.hasSession(req)) {
    res.set_content(kLockedPage, "text/html; charset=utf-8");
    return;
  }
  const Asset* index = findAsset("/index.html");
  std::string html(index->content);
  const std::string mark = "{{VELMORA_TOKEN}}";
  if (const auto at = html.find(mark); at != std::string::npos)
    html.replace(at, mark.size(), admission_.changeToken());
  res.set_content(html, std::string(index->contentType));
}

void ViewServer::serveAsset(const Request& req, Response& res) {
  if (req.path == "/favicon.ico") {
    res.status = 204;
    return;
  }
  const Asset* asset = req.path == "/index.html" ? nullptr : findAsset(req.path);
  if (!asset) {
    res.status = 404;
    res.set_content(nlohmann::json{{"error", {{"message", "no such page"}}}}.dump(), "application/json");
    return;
  }
  res.set_content(std::string(asset->content), std::string(asset->contentType));
}

}  // namespace velmora::view
