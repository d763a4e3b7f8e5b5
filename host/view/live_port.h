// A port acquiring continuously for the view: a free-running acquisition into a small ring,
// a thread that follows the pictures and keeps the newest one, and the counters the page shows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "frame.h"
#include "velmora_host/acquisition.h"
#include "velmora_host/applet.h"

namespace velmora::view {

struct PortStatus {
  unsigned int port = 0;
  bool running = false;
  int64_t picture = 0;   // last picture number the board reached since the start
  double rate = 0;       // pictures per second over the last two seconds
  int64_t lost = 0;      // pictures the board could not deliver
  int64_t skipped = 0;   // pictures reached that the view did not take (it keeps the newest)
  int64_t overtriggered = 0;  // camera lines lost to overtrigger since the start
  int64_t starts = 0;    // acquisitions started on the port since the view began
  int width = 0;
  int height = 0;
  int bytesPerPixel = 1;
  uint32_t fullScale = 255;
  std::string error;     // why the acquisition ended on its own; empty while it runs
};

class LivePort {
 public:
  LivePort(host::Applet& applet, unsigned int port);
  ~LivePort();
  LivePort(const LivePort&) = delete;
  LivePort& operator=(const LivePort&) = delete;

  // start and stop call the applet: the caller holds the lock that serialises it.
  // start ends a running acquisition first; throws HostError when the new one is refused.
  void start();
  void stop();
  bool running() const;

  PortStatus status() const;
  std::shared_ptr<const Frame> latest() const;
  // The statistics of the newest frame (returned in frame), computed once per picture.
  std::shared_ptr<const FrameStats> latestStats(std::shared_ptr<const Frame>& frame);
  // The newest frame as a JPEG no larger than maxSide, encoded once per picture.
  std::shared_ptr<const std::string> latestJpeg(int maxSide, int64_t& picture);

 private:
  void follow(host::PortAcquisition& acquisition, uint32_t fullScale);
  void publish(std::shared_ptr<const Frame> frame);

  using Clock = std::chrono::steady_clock;

  host::Applet& applet_;
  const unsigned int port_;
  std::unique_ptr<host::PortAcquisition> acquisition_;
  std::thread thread_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<int64_t> picture_{0};
  std::atomic<int64_t> lost_{0};
  std::atomic<int64_t> skipped_{0};
  std::atomic<int64_t> overtriggered_{0};
  std::atomic<int64_t> starts_{0};

  mutable std::mutex mutex_;  // everything below
  bool running_ = false;
  host::FrameGeometry geometry_;
  uint32_t fullScale_ = 255;
  std::string error_;
  std::shared_ptr<const Frame> latest_;
  std::shared_ptr<const std::string> jpeg_;
  int64_t jpegPicture_ = 0;
  int jpegMaxSide_ = 0;
  std::shared_ptr<const FrameStats> stats_;
  int64_t statsPicture_ = 0;
  std::deque<std::pair<Clock::time_point, int64_t>> arrivals_;
};

}  // namespace velmora::view
