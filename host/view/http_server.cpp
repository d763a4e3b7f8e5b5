/*
 * Serves HTTP on one Boost.Beast I/O thread: the acceptor loop turns each accepted socket into an
 * HttpSession, which keeps itself alive by capturing its own shared_ptr in every pending
 * completion. A session reads one request under the head, body and time limits, hands WebSocket
 * upgrades to the upgrade callback on the I/O thread, and sends other requests to the worker pool,
 * whose answer is posted back to the session's executor for writing. Refusals close the send side
 * and then drain the client's input for a bounded time, and sessions count themselves in the
 * server's atomic connection counter.
 */
#include "http_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <array>
#include <cctype>
#include <exception>
#include <optional>

namespace velmora::view {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// How long and how many bytes drain() keeps reading after a refusal before the socket is closed.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr size_t kLingerBytes = size_t{16} << 20;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes query text: '+' becomes a space and %XY becomes one byte, so "x%20y+z" gives "x y z"; a
// '%' without two hex digits after it fails the whole decode.
bool decode(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      out += ' ';
    } else if (in[i] == '%') {
      if (i + 2 >= in.size()) return false;
      const int hi = hexDigit(in[i + 1]), lo = hexDigit(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += in[i];
    }
  }
  return true;
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, HttpServer& server)
      : stream_(std::move(socket)), server_(server) {
    ++server_.connections();
  }
  ~HttpSession() { --server_.connections(); }

  void start() { read(); }

 private:
  // A fresh parser for every request, since a Beast request_parser parses only one message; the
  // limits are set on it before reading begins.
  void read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits().maxHead));
    parser_->body_limit(server_.limits().maxBody);
    // One deadline covers the whole request, head and body, as well as the idle wait before it.
    stream_.expires_after(server_.limits().readTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    // A closed, reset, timed-out or aborted connection is ended quietly, without an answer.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == net::error::operation_aborted || ec == net::error::connection_reset ||
        ec == net::error::eof) {
      close();
      return;
    }
    if (ec == http::error::header_limit) {
      refuse(431, "the request head is larger than " + std::to_string(server_.limits().maxHead) + " bytes");
      return;
    }
    if (ec == http::error::body_limit) {
      refuse(413, "the request body is larger than " + std::to_string(server_.limits().maxBody) + " bytes");
      return;
    }
    if (ec) {
      refuse(400, "the request is not well-formed HTTP");
      return;
    }
    // Counts requests on this connection, checked against requestsPerConnection below.
    ++served_;
    auto request = std::make_shared<HttpRequest>();
    request->message = parser_->release();
    parser_.reset();
    request->method = std::string(request->message.method_string());
    const std::string target(request->message.target());
    const auto q = target.find('?');
    // With no '?', substr(0, npos) keeps the whole target as the path.
    request->path = target.substr(0, q);
    if (q != std::string::npos && !parseQuery(target.substr(q + 1), request->params)) {
      refuse(400, "the query is not well-formed");
      return;
    }
    if (beast::websocket::is_upgrade(request->message)) {
      HttpResponse refusal;
      // The read deadline is dropped before the stream is handed over, so a taken-over connection
      // is not cut by this session's timer.
      stream_.expires_never();
      if (server_.upgrade()(*request, refusal, stream_)) return;  // the stream moved on
      // A refused upgrade gets the callback's answer and the connection is then closed.
      write(request->message.version(), false, std::move(refusal), request->method == "HEAD");
      return;
    }
    // With the default limit of 200, the 200th request is answered and the connection then closes.
    const bool keep = request->message.keep_alive() && served_ < server_.limits().requestsPerConnection;
    const unsigned version = request->message.version();
    // The handler may wait on the applet: it runs on a worker, the answer comes back here.
    server_.dispatch([self = shared_from_this(), request, keep, version] {
      HttpResponse res;
      try {
        self->server_.handler()(*request, res);
      } catch (const std::exception&) {
        // The partly filled response is discarded so no header or body from the failed handler
        // leaks into the 500.
        res = HttpResponse{};
        res.status = 500;
        res.set_content(R"({"error":{"message":"the request failed inside the server"}})", "application/json");
      }
      // The write is posted back to the stream's executor, because a Beast stream must not be used
      // from two threads at once; the session's shared_ptr keeps it alive across the hop.
      net::post(self->stream_.get_executor(), [self, keep, version, head = request->method == "HEAD",
                                               res = std::move(res)]() mutable {
        self->write(version, keep, std::move(res), head);
      });
    });
  }

  void refuse(int status, const std::string& message) {
    HttpResponse res;
    res.status = status;
    // The message is placed into the JSON text as it is, without escaping.
    res.set_content("{\"error\":{\"message\":\"" + message + "\"}}", "application/json");
    // Makes close() drain the rest of the client's input instead of closing at once.
    lingering_ = true;
    // HTTP/1.1 is used since a failed parse may leave no request version to answer in.
    write(11, false, std::move(res), false);
  }

  // After a refusal the client may still be sending: what it sends is read and dropped for a
  // while, so that it reads the answer instead of a reset. Bounded in bytes and time.
  void drain() {
    stream_.expires_after(kLinger);
    // Read bytes land in sink_ and are dropped; the deadline set above ends the loop with an error
    // after kLinger.
    stream_.async_read_some(net::buffer(sink_), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > kLingerBytes) {
        self->stream_.close();
        return;
      }
      self->drain();
    });
  }

  void write(unsigned version, bool keep, HttpResponse res, bool head) {
    // Decoration runs first, so its headers go out on every answer, refusals included.
    server_.decorate()(res);
    // The message is kept in a shared_ptr captured by the completion, so it outlives the
    // asynchronous write.
    auto msg = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(res.status), version);
    for (const auto& [name, value] : res.headers) msg->insert(name, value);
    if (!res.contentType.empty()) msg->set(http::field::content_type, res.contentType);
    msg->keep_alive(keep);
    if (head) {
      // A HEAD answer carries the length the body would have, but no body.
      msg->content_length(res.body.size());
    } else {
      msg->body() = std::move(res.body);
      msg->prepare_payload();
    }
    stream_.expires_after(server_.limits().writeTimeout);
    http::async_write(stream_, *msg, [self = shared_from_this(), msg, keep](beast::error_code ec, size_t) {
      // A failed write or a connection not kept alive ends here; otherwise the session waits for
      // the next request.
      if (ec || !keep) {
        self->close();
        return;
      }
      self->read();
    });
  }

  void close() {
    beast::error_code ignored;
    // Shutting down only the send side tells the client the answer is complete while its input can
    // still be read.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (lingering_) {
      lingering_ = false;
      drain();
      return;
    }
    stream_.close();
  }

  beast::tcp_stream stream_;
  HttpServer& server_;
  // Bounded: a head larger than the limit ends in 431 before the buffer grows past it.
  beast::flat_buffer buffer_{64 * 1024};
  // Empty between release() in onRead and the next read().
  std::optional<http::request_parser<http::string_body>> parser_;
  // Requests read on this connection so far.
  unsigned int served_ = 0;
  // Set by refuse() and cleared once draining starts, so close() drains at most once.
  bool lingering_ = false;
  // Bytes dropped while draining, compared with kLingerBytes.
  size_t drained_ = 0;
  std::array<char, 16 * 1024> sink_;
};

}  // namespace

bool HttpRequest::has_header(const std::string& name) const {
  return message.find(name) != message.end();
}

std::string HttpRequest::get_header_value(const std::string& name) const {
  const auto it = message.find(name);
  return it == message.end() ? std::string() : std::string(it->value());
}

std::string HttpRequest::get_param_value(const std::string& name) const {
  const auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

std::string HttpRequest::cookie(const std::string& name) const {
  // Walks every Cookie header line; within each, pairs are split at ';' and leading spaces
  // removed, so for "a=1; b=2" the name b gives "2". The first match is returned, without
  // decoding.
  for (auto it = message.find(http::field::cookie); it != message.end() && it->name() == http::field::cookie; ++it) {
    const std::string text(it->value());
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = std::min(text.find(';', at), text.size());
      std::string pair = text.substr(at, end - at);
      const size_t first = pair.find_first_not_of(' ');
      pair = first == std::string::npos ? "" : pair.substr(first);
      if (const auto eq = pair.find('='); eq != std::string::npos && pair.substr(0, eq) == name)
        return pair.substr(eq + 1);
      at = end + 1;
    }
  }
  return {};
}

bool parseQuery(const std::string& query, std::map<std::string, std::string>& params) {
  size_t at = 0;
  // The <= lets the text after the last '&' be handled; an empty query ends after one empty pair.
  while (at <= query.size()) {
    const size_t end = std::min(query.find('&', at), query.size());
    const std::string pair = query.substr(at, end - at);
    // Empty pairs, as in "a=1&&b=2", are skipped.
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      std::string name, value;
      // Without '=', the whole pair is the name and the value stays empty, so "flag" gives
      // flag="".
      if (!decode(pair.substr(0, eq), name)) return false;
      if (eq != std::string::npos && !decode(pair.substr(eq + 1), value)) return false;
      // emplace leaves an existing name untouched, so the first of a repeated name wins; on a
      // false return, pairs before the bad one are already in params.
      params.emplace(std::move(name), std::move(value));
    }
    at = end + 1;
  }
  return true;
}

HttpServer::HttpServer(HttpLimits limits, Handler handler, Upgrade upgrade, Decorate decorate)
    : limits_(limits), handler_(std::move(handler)), upgrade_(std::move(upgrade)),
      decorate_(std::move(decorate)), workers_(limits.workers) {}

HttpServer::~HttpServer() {
  stop();
  // Handlers still running finish before the sessions they answer go away with io_.
  workers_.join();
}

int HttpServer::bind(const std::string& address, int port) {
  beast::error_code ec;
  tcp::resolver resolver(io_);
  // The port is taken as a number and the passive flag makes an empty address bind to every
  // interface.
  const auto results = resolver.resolve(address, std::to_string(port),
                                        tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) return -1;
  const tcp::endpoint endpoint = results.begin()->endpoint();
  acceptor_.open(endpoint.protocol(), ec);
  if (ec) return -1;
  // Lets the port be bound again while old connections to it are still closing.
  acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  acceptor_.bind(endpoint, ec);
  if (ec) {
    acceptor_.close(ec);
    return -1;
  }
  acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return -1;
  accept();
  // For port 0 this is the port the system picked.
  return acceptor_.local_endpoint().port();
}

void HttpServer::accept() {
  acceptor_.async_accept(io_, [this](beast::error_code ec, tcp::socket socket) {
    // Aborted or closed means the server is stopping, so the loop is not re-armed.
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) {
      // Over the cap the socket is closed at once, without an answer; other accept errors just
      // re-arm the loop.
      if (connections_ >= limits_.maxConnections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<HttpSession>(std::move(socket), *this)->start();
      }
    }
    accept();
  });
}

// Blocks on the single-threaded io_context until stop() or until no work is left.
void HttpServer::run() { io_.run(); }

void HttpServer::stop() { io_.stop(); }

// Handlers run on the worker pool, off the I/O thread.
void HttpServer::dispatch(std::function<void()> work) { net::post(workers_, std::move(work)); }

}  // namespace velmora::view
