/*
 * Follows one port of an applet in a background thread and keeps the newest picture ready for the
 * view. start() stops any earlier run, opens a PortAcquisition and launches follow(), which waits
 * on the board for each picture, copies one at most every 10 ms into a Frame and publishes it
 * under mutex_. Readers take the newest frame under that mutex and compute statistics or a JPEG
 * outside it, caching each by picture number. stop() sets the stop flag, stops the acquisition to
 * wake the thread, joins it and only then releases the acquisition.
 */
#include "live_port.h"

#include <algorithm>
#include <climits>

#include "velmora.h"
#include "velmora_host/errors.h"
#include "velmora_params.h"
#include "zefo_hw.h"

namespace velmora::view {

namespace {

// Arrivals older than this are dropped; status() derives the picture rate from those kept.
constexpr auto kRateWindow = std::chrono::seconds(2);
// The view needs only the newest picture; a faster camera is sampled at most this often, so
// an unpaced board does not turn the copy into a busy loop.
constexpr auto kMinCopyInterval = std::chrono::milliseconds(10);
// The buffer ring gets 256 MiB divided by the frame size, held between 2 and 4 frames: a 32 MiB
// frame gives 8, clamped to 4; a 200 MiB frame gives 1, raised to 2.
constexpr size_t kRingBytes = size_t{256} << 20;
constexpr unsigned int kRingFrames = 4;

int32_t readInt(host::Applet& applet, int id, unsigned int port, int32_t fallback) {
  int32_t v = 0;
  // Any non-zero result from the parameter read yields the fallback instead.
  return applet.exports().Fg_getParameterWithType(applet.fg(), id, &v, port,
                                                  FG_PARAM_TYPE_INT32_T) == 0
             ? v
             : fallback;
}

// 16-bit pixels carry the camera's depth right-aligned unless the port aligns them left.
uint32_t fullScaleOf(host::Applet& applet, unsigned int port, int bytesPerPixel) {
  if (bytesPerPixel == 1) return 255;
  const int32_t depth = readInt(applet, FG_PIXELDEPTH, port, 16);
  const int32_t leftAligned = readInt(applet, FG_BITALIGNMENT, port, 0);
  // A 12-bit right-aligned depth gives 4095; left alignment, or an unreadable or out-of-range
  // depth, gives 65535.
  if (leftAligned == 1 || depth <= 0 || depth >= 16) return 65535;
  return (1u << depth) - 1;
}

}  // namespace

LivePort::LivePort(host::Applet& applet, unsigned int port) : applet_(applet), port_(port) {}

LivePort::~LivePort() { stop(); }

bool LivePort::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void LivePort::start() {
  stop();
  const host::FrameGeometry g = host::frameGeometry(applet_, port_);
  // More than two bytes per pixel is refused before any acquisition is opened; the port is named
  // by letter, port 0 as 'A'.
  if (g.bytesPerPixel > 2)
    throw host::HostError("port " + std::string(1, static_cast<char>('A' + port_)) +
                          " delivers colour; the view shows grey images only");
  const uint32_t fullScale = fullScaleOf(applet_, port_, g.bytesPerPixel);
  const unsigned int ring = static_cast<unsigned int>(
      std::clamp<size_t>(kRingBytes / std::max<size_t>(g.bytes(), 1), 2, kRingFrames));
  // The largest picture count the applet takes: the view runs until it is stopped.
  acquisition_ = std::make_unique<host::PortAcquisition>(applet_, port_, g, INT_MAX, ring);
  {
    std::lock_guard lock(mutex_);
    running_ = true;
    geometry_ = g;
    fullScale_ = fullScale;
    error_.clear();
    latest_.reset();
    jpeg_.reset();
    stats_.reset();
    arrivals_.clear();
  }
  picture_ = 0;
  lost_ = 0;
  skipped_ = 0;
  overtriggered_ = 0;
  stopRequested_ = false;
  // starts_ counts every start and is reported through status().
  ++starts_;
  // The thread gets fullScale by value, so it does not need mutex_ to read it.
  thread_ = std::thread([this, fullScale] { follow(*acquisition_, fullScale); });
}

void LivePort::stop() {
  if (!acquisition_) return;
  stopRequested_ = true;
  // The stop ends the thread's wait on the board.
  acquisition_->stop();
  // The acquisition is released only after the join, since follow() uses it until it returns.
  if (thread_.joinable()) thread_.join();
  acquisition_.reset();
  std::lock_guard lock(mutex_);
  running_ = false;
}

void LivePort::follow(host::PortAcquisition& acquisition, uint32_t fullScale) {
  const uint32_t board = applet_.boardHandle();
  const host::FrameGeometry g = acquisition.geometry();
  // The picture number awaited next; the board may report a later one when several arrived.
  int64_t next = 1;
  // Set one interval back so the first picture is copied at once.
  auto lastCopy = Clock::now() - kMinCopyInterval;
  std::vector<uint8_t> buffer;
  while (!stopRequested_) {
    // The board's own wait: it needs no applet call, so the view's parameter changes are not
    // held up while a picture is awaited. One second at a time, to see a stop request.
    const int reached =
        ZefoDmaWaitForBuffer(board, port_, static_cast<int>(std::min<int64_t>(next, INT_MAX)),
                             acquisition.memory(), 1);
    if (reached == ZEFO_ERR_TIMEOUT) continue;
    if (reached < 0) {
      if (!stopRequested_) {
        std::lock_guard lock(mutex_);
        // An error seen during a requested stop is not recorded, so a stop never reads as a
        // failure.
        error_ = reached == ZEFO_ERR_DMA_IDLE ? "the acquisition ended"
                                              : host::describeAnyError(reached);
      }
      break;
    }
    picture_ = reached;
    lost_ = ZefoMemLostFrames(acquisition.memory());
    if (const int64_t lines = ZefoSimOvertriggerCount(board, port_); lines >= 0) overtriggered_ = lines;
    const auto now = Clock::now();
    {
      std::lock_guard lock(mutex_);
      arrivals_.emplace_back(now, reached);
      // At least two arrivals are kept, so status() still has a span after a gap longer than the
      // window.
      while (arrivals_.size() > 2 && now - arrivals_.front().first > kRateWindow)
        arrivals_.pop_front();
    }
    int64_t taken = 0;
    if (now - lastCopy >= kMinCopyInterval && acquisition.copyFrame(reached, buffer)) {
      auto frame = std::make_shared<Frame>();
      frame->picture = reached;
      frame->width = g.width;
      frame->height = g.height;
      frame->bytesPerPixel = g.bytesPerPixel;
      frame->fullScale = fullScale;
      frame->data = std::move(buffer);
      // The moved-from buffer is reset so the next copy starts from an empty vector.
      buffer = {};
      // A frame cut short (by an image gate) shows the lines the board delivered.
      const int length = ZefoGetDmaLength(board, acquisition.memory(), static_cast<int>(reached));
      const size_t lineBytes = static_cast<size_t>(g.width) * static_cast<size_t>(g.bytesPerPixel);
      if (length > 0 && lineBytes > 0) {
        // Rounded up to whole lines: width 1024 at 2 bytes per pixel is 2048 bytes per line, so a
        // length of 5000 gives 3 lines.
        const size_t lines = (static_cast<size_t>(length) + lineBytes - 1) / lineBytes;
        if (lines < static_cast<size_t>(g.height)) {
          frame->height = static_cast<int>(lines);
          frame->data.resize(lines * lineBytes);
        }
      }
      publish(std::move(frame));
      lastCopy = now;
      taken = 1;
    }
    // Pictures passed over without a copy: awaiting 10 and reaching 13 adds 3 when 13 was copied,
    // 4 when it was not.
    skipped_ += reached - next + 1 - taken;
    next = reached + 1;
  }
}

void LivePort::publish(std::shared_ptr<const Frame> frame) {
  std::lock_guard lock(mutex_);
  // Readers still holding the previous frame keep it alive through their own shared_ptr.
  latest_ = std::move(frame);
}

PortStatus LivePort::status() const {
  PortStatus s;
  s.port = port_;
  s.picture = picture_;
  s.lost = lost_;
  s.skipped = skipped_;
  s.overtriggered = overtriggered_;
  s.starts = starts_;
  std::lock_guard lock(mutex_);
  // A port whose thread recorded an error is not reported as running.
  s.running = running_ && error_.empty();
  s.width = geometry_.width;
  s.height = geometry_.height;
  s.bytesPerPixel = geometry_.bytesPerPixel;
  s.fullScale = fullScale_;
  s.error = error_;
  // A rate is given only when the last arrival is under two seconds old: pictures 100 and 150 one
  // second apart give 50 per second.
  if (s.running && arrivals_.size() >= 2 && Clock::now() - arrivals_.back().first < kRateWindow) {
    const double seconds =
        std::chrono::duration<double>(arrivals_.back().first - arrivals_.front().first).count();
    if (seconds > 0)
      s.rate = static_cast<double>(arrivals_.back().second - arrivals_.front().second) / seconds;
  }
  return s;
}

std::shared_ptr<const Frame> LivePort::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

std::shared_ptr<const FrameStats> LivePort::latestStats(std::shared_ptr<const Frame>& frame) {
  {
    std::lock_guard lock(mutex_);
    frame = latest_;
    if (!frame) return nullptr;
    // The cached statistics are reused only for the same picture number.
    if (stats_ && statsPicture_ == frame->picture) return stats_;
  }
  // Computed outside the lock, so two callers may both compute the same statistics; the later
  // store wins.
  auto stats = std::make_shared<const FrameStats>(frameStats(*frame));
  std::lock_guard lock(mutex_);
  stats_ = stats;
  statsPicture_ = frame->picture;
  return stats;
}

std::shared_ptr<const std::string> LivePort::latestJpeg(int maxSide, int64_t& picture) {
  std::shared_ptr<const Frame> frame;
  {
    std::lock_guard lock(mutex_);
    frame = latest_;
    if (!frame) return nullptr;
    picture = frame->picture;
    // The cache is keyed on both the picture and maxSide, since each size needs its own encoding.
    if (jpeg_ && jpegPicture_ == frame->picture && jpegMaxSide_ == maxSide) return jpeg_;
  }
  // Encoded outside the lock: the acquisition thread keeps publishing meanwhile.
  auto jpeg = std::make_shared<const std::string>(encodeJpeg(displayImage(*frame, maxSide), 85));
  std::lock_guard lock(mutex_);
  jpeg_ = jpeg;
  jpegPicture_ = frame->picture;
  jpegMaxSide_ = maxSide;
  return jpeg;
}

}  // namespace velmora::view
