// Acquisition through the exports: DMA memory from the board's host API, Fg_AcquireEx on one
// or both ports, picture waits, frame copies and the count of pictures that were lost.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "velmora_host/applet.h"
#include "zefo_hw.h"

namespace velmora::host {

struct FrameGeometry {
  int width = 0;
  int height = 0;
  int bytesPerPixel = 1;
  size_t bytes() const {
    return static_cast<size_t>(width) * static_cast<size_t>(height) *
           static_cast<size_t>(bytesPerPixel);
  }
};

// FG_WIDTH x FG_HEIGHT of the port, with 1 or 2 bytes per pixel from FG_FORMAT (1 byte when
// the applet has no FG_FORMAT). Throws HostError when a get fails.
FrameGeometry frameGeometry(Applet& applet, unsigned int port);

// The modes of Fg_AcquireEx: the DMA overwrites the oldest picture of the ring (Standard), or
// it keeps each delivered picture until the host hands its buffer back and counts the
// pictures that found no free buffer as lost (Blocking).
enum class AcquisitionMode { Standard = ACQ_STANDARD, Blocking = ACQ_BLOCK };

// One port's acquisition: DMA memory for a ring of frames and a started Fg_AcquireEx
// for `frames` pictures. The destructor stops the acquisition and frees the memory.
class PortAcquisition {
 public:
  // Throws HostError when the memory cannot be allocated or the start is refused.
  PortAcquisition(Applet& applet, unsigned int port, const FrameGeometry& geometry, int frames,
                  unsigned int ringFrames, AcquisitionMode mode = AcquisitionMode::Standard);
  // The same on a ring the caller allocated (ZefoMemAlloc, geometry.bytes() per buffer) and
  // keeps: the destructor stops the acquisition and leaves the memory, so that one ring
  // serves one acquisition after another.
  PortAcquisition(Applet& applet, unsigned int port, const FrameGeometry& geometry, int frames,
                  void* ring, AcquisitionMode mode = AcquisitionMode::Standard);
  ~PortAcquisition();
  PortAcquisition(const PortAcquisition&) = delete;
  PortAcquisition& operator=(const PortAcquisition&) = delete;

  unsigned int port() const { return port_; }
  void* memory() const { return memory_; }
  const FrameGeometry& geometry() const { return geometry_; }
  int frames() const { return frames_; }

  // Fg_getLastPicNumberBlockingEx for picture picNr: the last picture number reached, or
  // the negative result (the board's time-out code when timeoutSeconds pass).
  int wait(int picNr, int timeoutSeconds);

  // Copies picture picNr into out, geometry().bytes() of room: the bytes the DMA delivered
  // (their count in `length`) and zeros for the rest (the lines a gated frame did not take).
  // False when the ring no longer holds it intact (it was overwritten before or while it was
  // copied).
  bool copyFrame(int64_t picNr, uint8_t* out, size_t& length);
  bool copyFrame(int64_t picNr, std::vector<uint8_t>& out);

  // Picture picNr where it lies in the ring (geometry().bytes() of room) and the count of
  // bytes the DMA delivered into it; null when the ring does not hold it.
  const uint8_t* frame(int64_t picNr, size_t& length);

  // Blocking mode: hands the buffer of picture picNr back to the DMA; the board's result.
  int release(int64_t picNr);

  // What the board knows of picture picNr (ZefoSimFrameInfo); false while it is not held.
  bool frameMeta(int64_t picNr, ZefoSimFrameMeta& out);

  // Blocking mode: pictures that found no free buffer so far.
  int64_t lostFrames();

  // Fg_stopAcquireEx once; later calls return 0.
  int stop();

 private:
  void start();  // Fg_AcquireEx on memory_; throws HostError when refused

  Applet& applet_;
  unsigned int port_;
  FrameGeometry geometry_;
  int frames_;
  AcquisitionMode mode_;
  void* memory_ = nullptr;
  bool ownsMemory_ = true;
  bool started_ = false;
};

// Per-port outcome of grab().
struct PortStats {
  unsigned int port = 0;
  FrameGeometry geometry;
  int requested = 0;
  int delivered = 0;   // frames handed to the sink
  int lost = 0;        // picture numbers reached but not held intact any more
  int64_t lastPicture = 0;
  void* memory = nullptr;  // the port's DMA memory handle, for callers that ask the board
  std::chrono::steady_clock::duration elapsed{};  // start to the last picture delivered
};

struct GrabRequest {
  std::vector<unsigned int> ports;
  int frames = 10;
  int timeoutSeconds = 10;  // without a new picture on a port, the grab fails
  // Largest DMA ring per port in bytes; 0: ringFrames() decides from the memory at hand.
  size_t ringBytesLimit = 0;
  std::function<bool()> stopRequested;  // polled at least once per second; may be empty
  // Each frame in picture order per port; an exception ends the grab (acquisitions stopped).
  std::function<void(const PortStats&, int64_t picNr, const std::vector<uint8_t>&)> onFrame;
  // Called after every step of the loop (frames or a wait), for progress displays.
  std::function<void(const std::vector<PortStats>&)> onProgress;
};

enum class GrabEnd { Complete, Stopped };

// Buffers of a port's DMA ring for `frames` pictures of frameBytes each while `ports` ports
// acquire: one per picture, so that none can be overwritten before it is read, unless that
// takes more than bytesLimit (0: a quarter of the machine's memory shared by the ports, at
// least 256 MB); at least 2, at most 65536.
unsigned int ringFrames(size_t frameBytes, int frames, size_t ports, size_t bytesLimit = 0);

// Starts every port of the request, delivers the frames, stops the acquisitions. stats is
// filled as the grab goes, so it holds the counts also when an exception leaves. Throws
// HostError for a failed start, wait or stop and for a port without pictures within the
// time-out.
GrabEnd grab(Applet& applet, const GrabRequest& request, std::vector<PortStats>& stats);

// Text of an applet or board result code (a picture wait passes the board's codes on).
std::string describeAnyError(int code);

}  // namespace velmora::host
