/*
 * Runs DMA acquisitions on one or more ports of an applet and passes each finished picture to a
 * callback. frameGeometry reads a port's size and pixel format, and ringFrames sizes the DMA ring
 * from a memory budget. PortAcquisition allocates or borrows that ring and starts acquiring in its
 * constructor; its destructor stops and frees it. grab polls every port without blocking and
 * copies new pictures out of the ring, counting pictures the DMA overran as lost. When nothing is
 * ready it blocks on one port for up to a second, and it ends when every port is complete or a
 * stop is requested.
 */
#include "velmora_host/acquisition.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "velmora_host/errors.h"
#include "velmora_params.h"
#include "zefo_hw.h"

namespace velmora::host {

namespace {

using Clock = std::chrono::steady_clock;

// Any negative answer becomes a HostError naming the id and the port letter, where 0 is A and 1 is
// B.
int32_t getInt(Applet& applet, int id, unsigned int port) {
  int32_t v = 0;
  const int r =
      applet.exports().Fg_getParameterWithType(applet.fg(), id, &v, port, FG_PARAM_TYPE_INT32_T);
  if (r < 0)
    throw HostError("cannot read parameter " + std::to_string(id) + " of port " +
                        std::string(1, static_cast<char>('A' + port)) + ": " + describeError(r),
                    r);
  return v;
}

std::string portName(unsigned int port) { return std::string("port ") + static_cast<char>('A' + port); }

}  // namespace

// The applet's text is used unless it reports an unknown code, in which case the board's
// description is used, so codes from both layers read well.
std::string describeAnyError(int code) {
  const std::string applet = describeError(code);
  if (applet.find("unknown error code") == std::string::npos) return applet;
  return describeBoardError(code);
}

// The result is the requested frame count, capped by 65536 and by how many frames fit into
// bytesLimit; the fit is never below 2. With bytesLimit 0 the budget is a quarter of physical
// memory per port, but at least 256 MiB. Example: 16 GiB, 2 ports, 4 MiB frames and 1000 requested
// give 2 GiB / 4 MiB = 512 frames.
unsigned int ringFrames(size_t frameBytes, int frames, size_t ports, size_t bytesLimit) {
  if (bytesLimit == 0) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    const size_t memory = pages > 0 && pageSize > 0
                              ? static_cast<size_t>(pages) * static_cast<size_t>(pageSize)
                              : size_t{0};
    bytesLimit = std::max(memory / 4 / std::max<size_t>(ports, 1), size_t{256} << 20);
  }
  const size_t fit = std::max<size_t>(bytesLimit / std::max<size_t>(frameBytes, 1), 2);
  const size_t wanted = static_cast<size_t>(std::max(frames, 1));
  return static_cast<unsigned int>(std::min({wanted, fit, size_t{1} << 16}));
}

// The pixel size is read only when the applet maps the name FG_FORMAT to the FG_FORMAT id;
// otherwise it stays as FrameGeometry sets it. Formats not listed count as one byte per pixel.
FrameGeometry frameGeometry(Applet& applet, unsigned int port) {
  FrameGeometry g;
  g.width = getInt(applet, FG_WIDTH, port);
  g.height = getInt(applet, FG_HEIGHT, port);
  if (applet.exports().Fg_getParameterIdByName(applet.fg(), "FG_FORMAT") == FG_FORMAT) {
    switch (getInt(applet, FG_FORMAT, port)) {
      case FG_GRAY16: g.bytesPerPixel = 2; break;
      case FG_COL24: g.bytesPerPixel = 3; break;
      case FG_COL48: g.bytesPerPixel = 6; break;
      default: g.bytesPerPixel = 1; break;
    }
  }
  if (g.width <= 0 || g.height <= 0)
    throw HostError(portName(port) + " reports an empty image (" + std::to_string(g.width) +
                    " x " + std::to_string(g.height) + ")");
  return g;
}

// Allocates at least one frame of geometry.bytes() per ring slot and owns the ring. A failed start
// frees the ring itself, because no destructor runs for a constructor that throws.
PortAcquisition::PortAcquisition(Applet& applet, unsigned int port, const FrameGeometry& geometry,
                                 int frames, unsigned int ringFrames, AcquisitionMode mode)
    : applet_(applet), port_(port), geometry_(geometry), frames_(frames), mode_(mode) {
  if (frames <= 0) throw HostError("the frame count must be at least 1");
  const int alloc = ZefoMemAlloc(applet.boardHandle(), geometry.bytes(), std::max(ringFrames, 1u),
                                 &memory_);
  if (alloc < 0) {
    memory_ = nullptr;
    throw HostError("cannot allocate DMA memory for " + portName(port) + " (" +
                        std::to_string(ringFrames) + " x " + std::to_string(geometry.bytes()) +
                        " bytes): " + describeBoardError(alloc),
                    alloc);
  }
  start();
}

// Uses a ring the caller allocated and keeps owning; this object never frees it.
PortAcquisition::PortAcquisition(Applet& applet, unsigned int port, const FrameGeometry& geometry,
                                 int frames, void* ring, AcquisitionMode mode)
    : applet_(applet), port_(port), geometry_(geometry), frames_(frames), mode_(mode), memory_(ring),
      ownsMemory_(false) {
  if (frames <= 0) throw HostError("the frame count must be at least 1");
  if (ring == nullptr) throw HostError("no DMA memory for " + portName(port));
  start();
}

void PortAcquisition::start() {
  const int r = applet_.exports().Fg_AcquireEx(applet_.fg(), port_, frames_, static_cast<int>(mode_), memory_);
  if (r < 0) {
    // Thrown from a constructor: no destructor frees the memory.
    if (ownsMemory_) ZefoMemFree(applet_.boardHandle(), memory_);
    throw HostError("cannot start the acquisition on " + portName(port_) + ": " +
                        describeAnyError(r),
                    r);
  }
  started_ = true;
}

// Stops first so the DMA no longer writes into the ring, then frees it only when this object
// allocated it.
PortAcquisition::~PortAcquisition() {
  stop();
  if (memory_ && ownsMemory_) ZefoMemFree(applet_.boardHandle(), memory_);
}

// With a timeout of 0 this polls. The answer is the last picture number reached, or a negative
// code.
int PortAcquisition::wait(int picNr, int timeoutSeconds) {
  return applet_.exports().Fg_getLastPicNumberBlockingEx(applet_.fg(), picNr, port_,
                                                         timeoutSeconds, memory_);
}

// Returns a pointer into the ring without copying, or null once the picture is no longer held.
// length is the smallest of the DMA length, the geometry's frame size and the ring slot size; a
// non-positive DMA length counts as a full frame. Example: 600 bytes delivered of a 1000-byte
// frame gives 600.
const uint8_t* PortAcquisition::frame(int64_t picNr, size_t& length) {
  const void* frame = ZefoMemFrame(memory_, picNr);
  if (!frame) return nullptr;
  const size_t bytes = geometry_.bytes();
  const int delivered = ZefoGetDmaLength(applet_.boardHandle(), memory_, static_cast<int>(picNr));
  length = std::min({delivered > 0 ? static_cast<size_t>(delivered) : bytes, bytes,
                     ZefoMemFrameSize(memory_)});
  return static_cast<const uint8_t*>(frame);
}

int PortAcquisition::release(int64_t picNr) { return ZefoMemRelease(memory_, picNr); }

bool PortAcquisition::frameMeta(int64_t picNr, ZefoSimFrameMeta& out) {
  return ZefoSimFrameInfo(applet_.boardHandle(), port_, picNr, &out) >= 0;
}

int64_t PortAcquisition::lostFrames() { return ZefoMemLostFrames(memory_); }

// out must hold geometry_.bytes(); bytes the DMA did not deliver are zero-filled. The result is
// false when the picture was gone before the copy or taken during it.
bool PortAcquisition::copyFrame(int64_t picNr, uint8_t* out, size_t& length) {
  const uint8_t* in = frame(picNr, length);
  if (!in) return false;
  const size_t bytes = geometry_.bytes();
  std::memcpy(out, in, length);
  if (length < bytes) std::memset(out + length, 0, bytes - length);
  // The DMA claims a buffer before it writes into it: a picture still held after the copy
  // was not touched during it.
  return ZefoMemFrame(memory_, picNr) == in;
}

bool PortAcquisition::copyFrame(int64_t picNr, std::vector<uint8_t>& out) {
  out.resize(geometry_.bytes());
  size_t length = 0;
  return copyFrame(picNr, out.data(), length);
}

// Only the first call after a successful start reaches the applet, so the destructor after grab's
// explicit stop does nothing more.
int PortAcquisition::stop() {
  if (!started_) return 0;
  started_ = false;
  return applet_.exports().Fg_stopAcquireEx(applet_.fg(), port_, memory_);
}

GrabEnd grab(Applet& applet, const GrabRequest& request, std::vector<PortStats>& stats) {
  stats.clear();
  if (request.ports.empty()) throw HostError("no port to acquire from");
  if (request.frames <= 0) throw HostError("the frame count must be at least 1");
  if (request.timeoutSeconds <= 0) throw HostError("the time-out must be at least 1 second");

  std::vector<std::unique_ptr<PortAcquisition>> acquisitions;
  std::vector<FrameGeometry> geometries;
  // All geometries are read before any acquisition starts, so a bad port fails before any DMA
  // memory is taken.
  for (unsigned int port : request.ports) geometries.push_back(frameGeometry(applet, port));

  const auto start = Clock::now();
  for (size_t i = 0; i < request.ports.size(); ++i) {
    const FrameGeometry& g = geometries[i];
    const unsigned int ring =
        ringFrames(g.bytes(), request.frames, request.ports.size(), request.ringBytesLimit);
    PortStats s;
    s.port = request.ports[i];
    s.geometry = g;
    s.requested = request.frames;
    stats.push_back(s);
    // Each port starts inside its constructor, in request order. If a later port fails, the
    // earlier ports are stopped and freed as the vector unwinds.
    acquisitions.push_back(
        std::make_unique<PortAcquisition>(applet, request.ports[i], g, request.frames, ring));
    stats.back().memory = acquisitions.back()->memory();
  }

  std::vector<Clock::time_point> lastProgress(acquisitions.size(), Clock::now());
  std::vector<uint8_t> frame;
  auto finished = [&](size_t i) { return stats[i].lastPicture >= request.frames; };
  // Handles each picture after lastPicture up to reached, capped at the request; a picture
  // overwritten before or during its copy counts as lost. Example: lastPicture 4 and reached 7
  // handle 5, 6 and 7. The port's time-out clock restarts.
  auto deliver = [&](size_t i, int reached) {
    PortStats& s = stats[i];
    const int64_t last = std::min<int64_t>(reached, request.frames);
    for (int64_t pic = s.lastPicture + 1; pic <= last; ++pic) {
      if (acquisitions[i]->copyFrame(pic, frame)) {
        ++s.delivered;
        s.elapsed = Clock::now() - start;
        if (request.onFrame) request.onFrame(s, pic, frame);
      } else {
        ++s.lost;
      }
      s.lastPicture = pic;
    }
    lastProgress[i] = Clock::now();
  };
  // Timeout answers of a picture wait: the board's own code.
  auto check = [&](size_t i, int r) {
    if (r >= 0 || r == ZEFO_ERR_TIMEOUT) return;
    throw HostError("waiting for picture " + std::to_string(stats[i].lastPicture + 1) + " on " +
                        portName(stats[i].port) + " failed: " + describeAnyError(r),
                    r);
  };

  GrabEnd end = GrabEnd::Complete;
  for (;;) {
    if (request.stopRequested && request.stopRequested()) {
      end = GrabEnd::Stopped;
      break;
    }
    bool progress = false;
    size_t waitOn = acquisitions.size();
    for (size_t i = 0; i < acquisitions.size(); ++i) {
      if (finished(i)) continue;
      const int next = static_cast<int>(stats[i].lastPicture + 1);
      const int r = acquisitions[i]->wait(next, 0);
      check(i, r);
      if (r >= next) {
        deliver(i, r);
        progress = true;
      } else if (waitOn == acquisitions.size()) {
        waitOn = i;
      }
    }
    if (waitOn == acquisitions.size() && !progress) break;  // every port complete
    if (!progress) {
      // Nothing ready anywhere: block on one port, in short waits so a stop request is seen.
      const size_t i = waitOn;
      const int next = static_cast<int>(stats[i].lastPicture + 1);
      const int r = acquisitions[i]->wait(next, 1);
      check(i, r);
      if (r >= next) deliver(i, r);
    }
    const auto now = Clock::now();
    // The time-out runs from each port's last delivery, so a long grab at a steady rate never
    // trips it.
    for (size_t i = 0; i < acquisitions.size(); ++i) {
      if (!finished(i) && now - lastProgress[i] > std::chrono::seconds(request.timeoutSeconds))
        throw HostError("no picture " + std::to_string(stats[i].lastPicture + 1) + " on " +
                            portName(stats[i].port) + " within " +
                            std::to_string(request.timeoutSeconds) + " s",
                        ZEFO_ERR_TIMEOUT);
    }
    if (request.onProgress) request.onProgress(stats);
  }
  // This call after the loop makes sure the final counts reach onProgress.
  if (request.onProgress) request.onProgress(stats);

  // Stops are made here so that a failure is reported; the destructors then only free the rings.
  for (size_t i = 0; i < acquisitions.size(); ++i) {
    const int r = acquisitions[i]->stop();
    if (r < 0)
      throw HostError("cannot stop the acquisition on " + portName(stats[i].port) + ": " +
                          describeAnyError(r),
                      r);
  }
  return end;
}

}  // namespace velmora::host
