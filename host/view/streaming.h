// Pushing pictures and state to the page over a WebSocket: each port's newest picture as raw
// samples (the page shows exact values, 16-bit included), at most kMaxPicturesPerSecond, and
// at most two of a port that the page has not yet drawn; the state as JSON when it changes.
// A slow page thus gets fewer pictures, never a queue.
//
// A picture message: eight little-endian uint32 words, then width x height samples of 1 or 2
// bytes (16-bit ones little-endian):
//   0 'VMF1' (0x31464d56), 1 port, 2 width, 3 height, 4 bytes per pixel, 5 full scale,
//   6 picture number, low word, 7 high word.
// The page answers a drawn picture with the text "drawn PORT".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/beast/core/tcp_stream.hpp>

#include "frame.h"
#include "http_server.h"

namespace velmora::view {

constexpr int kMaxPicturesPerSecond = 30;
constexpr uint32_t kPictureMagic = 0x31464d56;

class StreamSource {
 public:
  virtual ~StreamSource() = default;
  virtual std::shared_ptr<const Frame> latestFrame(unsigned int port) = 0;
  // The state message; a new object when the state changed.
  virtual std::shared_ptr<const std::string> stateMessage() = 0;
};

// Takes over the connection of an admitted upgrade request and serves it until it closes.
void startStream(boost::beast::tcp_stream&& stream, RawRequest request, StreamSource& source);

}  // namespace velmora::view
