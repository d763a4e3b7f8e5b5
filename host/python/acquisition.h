// Acquisition into NumPy arrays: a grab of N frames per port into one array per port, and a
// stream that hands out one frame at a time. Each frame is copied once, from the DMA ring
// straight into its array, with the GIL released.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "grabber.h"
#include "velmora_host/acquisition.h"
#include "zefo_hw.h"

namespace velmora::python {

// One delivered picture: its image (a view into the grab's array, or an array of its own;
// the lines delivered, fewer for a gated frame), picture number, port and the board's
// metadata (None when the board has none for it).
struct Frame {
  pybind11::array image;
  int64_t number = 0;
  unsigned int port = 0;
  pybind11::object meta;
};

class Acquisition {
 public:
  // count: frames per port, 0 for an acquisition that runs until stopped. A port without a
  // new picture for timeoutSeconds fails the acquisition. ringFrames 0: as many buffers as
  // frames, up to 256 MB per port.
  Acquisition(std::shared_ptr<Grabber> grabber, std::vector<unsigned int> ports, int count,
              int timeoutSeconds, unsigned int ringFrames);
  ~Acquisition();
  Acquisition(const Acquisition&) = delete;
  Acquisition& operator=(const Acquisition&) = delete;

  // Every frame into one (frames, height, width) array per port; a dict port -> Frames.
  // Ends early, with the frames so far, when stopped.
  pybind11::dict collect();
  // The next frame of any port, or None once the acquisition has ended.
  pybind11::object next();

  // From any thread: the acquisition ends at its next step (within a second).
  void requestStop() { stopRequested_ = true; }
  bool uses(unsigned int port) const;
  // Stops the DMA and frees the memory; the grabber's lock must be held.
  void release();
  // release() under the lock, and no longer reachable through the grabber.
  void close();
  int64_t lost() const;  // all ports
  const std::vector<unsigned int>& ports() const { return portIndexes_; }
  bool running() const { return !released_; }

 private:
  struct Port {
    std::unique_ptr<host::PortAcquisition> acquisition;
    int64_t next = 1;     // the next picture number to deliver
    int64_t reached = 0;  // the last picture number known to be complete
    std::chrono::steady_clock::time_point lastProgress;
  };
  struct Delivered {
    size_t port = 0;
    int64_t number = 0;
    size_t length = 0;  // bytes the DMA delivered
    bool hasMeta = false;
    ZefoSimFrameMeta meta{};
  };

  // Copies the next frame of some port into destinations[port] (called without the GIL);
  // false when the acquisition has ended.
  bool advance(const std::vector<uint8_t*>& destinations, Delivered& out);
  bool finished(const Port& p) const { return count_ > 0 && p.next > count_; }
  pybind11::array newImages(size_t port, size_t frames) const;
  Frame makeFrame(pybind11::array image, const Delivered& d) const;
  void finish();  // under the lock: normal end, stop results checked

  std::shared_ptr<Grabber> grabber_;
  std::vector<unsigned int> portIndexes_;
  std::vector<host::FrameGeometry> geometry_;
  std::vector<Port> ports_;
  int64_t count_;
  std::chrono::seconds timeout_;
  size_t roundRobin_ = 0;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> released_{false};
  bool reading_ = false;  // a thread is in next() (guarded by the GIL)
  // Pictures reached but overwritten before they could be copied, per port.
  std::unique_ptr<std::atomic<int64_t>[]> lost_;
  std::vector<pybind11::object> pending_;  // next() copies into these arrays
};

// Registers Frame, FrameMeta and the Stream type.
void addAcquisition(pybind11::module_& m);

}  // namespace velmora::python
