// The view's HTTP transport on Boost.Beast: one I/O thread reads and writes every connection
// asynchronously, so a slow or idle client costs a socket and a small buffer, never a thread;
// handlers run on a few worker threads, since an applet call may take seconds.
//
// cpp-httplib (0.11, as Debian ships it) holds a pool thread per connection while it reads the
// request head and has no cap on the number of header lines: a handful of slow clients
// blocked everyone and one request could take hundreds of megabytes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace velmora::view {

using RawRequest = boost::beast::http::request<boost::beast::http::string_body>;

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  std::map<std::string, std::string> params;  // the query, decoded; the first of a repeated name
  RawRequest message;

  std::string body() const { return message.body(); }
  bool has_header(const std::string& name) const;
  std::string get_header_value(const std::string& name) const;
  bool has_param(const std::string& name) const { return params.count(name) > 0; }
  std::string get_param_value(const std::string& name) const;
  // The value of a cookie of the Cookie header; empty when it is not there.
  std::string cookie(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;

  void set_content(std::string content, const std::string& type) {
    body = std::move(content);
    contentType = type;
  }
  void set_header(const std::string& name, const std::string& value) { headers.emplace_back(name, value); }
};

struct HttpLimits {
  size_t maxBody = size_t{1} << 20;    // 413 beyond
  size_t maxHead = 16 * 1024;          // request line and header lines together; 431 beyond
  // One request, head and body, must arrive within this; it also ends an idle keep-alive.
  std::chrono::milliseconds readTimeout{10000};
  std::chrono::milliseconds writeTimeout{60000};
  unsigned int requestsPerConnection = 200;  // then the connection closes
  unsigned int maxConnections = 256;         // further ones are closed at once
  unsigned int workers = 4;
};

// Parses "a=1&b=x%20y" into decoded pairs; false for a malformed escape.
bool parseQuery(const std::string& query, std::map<std::string, std::string>& params);

class HttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;
  // A WebSocket upgrade, on the I/O thread: takes the connection and returns true, or fills
  // the refusal and returns false.
  using Upgrade = std::function<bool(HttpRequest&, HttpResponse&, boost::beast::tcp_stream&)>;
  // Headers every answer carries.
  using Decorate = std::function<void(HttpResponse&)>;

  HttpServer(HttpLimits limits, Handler handler, Upgrade upgrade, Decorate decorate);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; port 0 takes a free one. Returns the bound port, -1 on failure.
  int bind(const std::string& address, int port);
  // Runs the I/O thread's loop here until stop().
  void run();
  // From any thread, also before run(): run() then returns at once.
  void stop();
  boost::asio::io_context& context() { return io_; }
  const HttpLimits& limits() const { return limits_; }

  // Sessions count themselves in and out, for the connection cap.
  std::atomic<unsigned int>& connections() { return connections_; }
  void dispatch(std::function<void()> work);
  const Handler& handler() const { return handler_; }
  const Upgrade& upgrade() const { return upgrade_; }
  const Decorate& decorate() const { return decorate_; }

 private:
  void accept();

  HttpLimits limits_;
  Handler handler_;
  Upgrade upgrade_;
  Decorate decorate_;
  std::atomic<unsigned int> connections_{0};  // before io_: its sessions count out on its end
  boost::asio::io_context io_{1};
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  boost::asio::thread_pool workers_;
};

}  // namespace velmora::view
