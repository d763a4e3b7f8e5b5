#include "streaming.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <chrono>

namespace velmora::view {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

// How often a session looks for a new picture or state; well below a picture's interval.
constexpr auto kTick = std::chrono::milliseconds(4);
constexpr auto kMinInterval = std::chrono::microseconds(1000000 / kMaxPicturesPerSecond);
// Pictures of a port on their way or being drawn: two, so that the page draws one while the
// next travels.
constexpr unsigned int kWindow = 2;
// A page that never says it drew (a bug, a frozen tab) gets the next picture after this.
constexpr auto kAckTimeout = std::chrono::seconds(3);

class StreamSession : public std::enable_shared_from_this<StreamSession> {
 public:
  StreamSession(beast::tcp_stream&& stream, RawRequest request, StreamSource& source)
      : ws_(std::move(stream)), request_(std::move(request)), source_(source),
        timer_(ws_.get_executor()) {}

  void start() {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(256);
    // A picture goes out as one frame, written straight from its buffer.
    ws_.auto_fragment(false);
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->request_ = {};
      self->readLoop();
      self->tick();
    });
  }

 private:
  void readLoop() {
    ws_.async_read(input_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->closed_ = true;
        self->timer_.cancel();
        return;
      }
      const std::string text = beast::buffers_to_string(self->input_.data());
      self->input_.consume(self->input_.size());
      for (unsigned int port : {0u, 1u})
        if (text == "drawn " + std::to_string(port) && self->unacked_[port] > 0) --self->unacked_[port];
      self->readLoop();
    });
  }

  void tick() {
    if (closed_) return;
    pump();
    timer_.expires_after(kTick);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->tick();
    });
  }

  void pump() {
    if (writing_ || closed_) return;
    auto state = source_.stateMessage();
    if (state && state != state_) {
      state_ = std::move(state);
      ws_.text(true);
      send(net::buffer(*state_));
      return;
    }
    const auto now = Clock::now();
    for (unsigned int k = 0; k < 2; ++k) {
      const unsigned int port = (next_ + k) % 2;
      if (unacked_[port] >= kWindow && now - sentAt_[port] < kAckTimeout) continue;
      if (now < due_[port]) continue;
      auto frame = source_.latestFrame(port);
      if (!frame || frame == sent_[port]) continue;
      const size_t bytes = frame->pixels() * static_cast<size_t>(frame->bytesPerPixel);
      if (frame->data.size() < bytes) continue;
      const auto picture = static_cast<uint64_t>(frame->picture);
      header_ = {kPictureMagic,
                 port,
                 static_cast<uint32_t>(frame->width),
                 static_cast<uint32_t>(frame->height),
                 static_cast<uint32_t>(frame->bytesPerPixel),
                 frame->fullScale,
                 static_cast<uint32_t>(picture & 0xffffffffu),
                 static_cast<uint32_t>(picture >> 32)};
      sent_[port] = std::move(frame);
      sentAt_[port] = now;
      // On a fixed schedule, so that a late tick is made up by the next one: never more than
      // kMaxPicturesPerSecond on average, and close to it for a camera that is faster.
      due_[port] = std::max(due_[port] + kMinInterval, now - kMinInterval / 2);
      unacked_[port] = std::min(unacked_[port] + 1, kWindow);
      next_ = port + 1;
      ws_.binary(true);
      send(std::array<net::const_buffer, 2>{net::buffer(header_),
                                            net::buffer(sent_[port]->data.data(), bytes)});
      return;
    }
  }

  template <typename Buffers>
  void send(const Buffers& buffers) {
    writing_ = true;
    ws_.async_write(buffers, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->writing_ = false;
      if (ec) {
        self->closed_ = true;
        self->timer_.cancel();
        return;
      }
      self->pump();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  RawRequest request_;
  StreamSource& source_;
  net::steady_timer timer_;
  beast::flat_buffer input_;
  bool writing_ = false;
  bool closed_ = false;
  unsigned int next_ = 0;
  std::shared_ptr<const std::string> state_;
  std::array<std::shared_ptr<const Frame>, 2> sent_;
  std::array<Clock::time_point, 2> sentAt_{};
  std::array<Clock::time_point, 2> due_{};
  std::array<unsigned int, 2> unacked_{0, 0};
  std::array<uint32_t, 8> header_{};
};

}  // namespace

void startStream(beast::tcp_stream&& stream, RawRequest request, StreamSource& source) {
  std::make_shared<StreamSession>(std::move(stream), std::move(request), source)->start();
}

}  // namespace velmora::view
