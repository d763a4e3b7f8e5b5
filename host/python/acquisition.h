// Acquisition into NumPy arrays: frames of one or more ports, each copied once from the DMA
// ring into an array of its own, with the GIL released. The waits are short polls, so that a
// stop, a time-out and Ctrl-C are seen within milliseconds.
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

class Acquisition {
 public:
  // count: frames per port, 0 for an acquisition that runs until stopped. A port without a
  // new picture for timeoutSeconds fails the acquisition. ringFrames 0: as the CLI's grab
  // sizes its ring (one buffer per frame while the memory allows).
  Acquisition(std::shared_ptr<Grabber> grabber, std::vector<unsigned int> ports, int64_t count,
              double timeoutSeconds, unsigned int ringFrames);
  ~Acquisition();
  Acquisition(const Acquisition&) = delete;
  Acquisition& operator=(const Acquisition&) = delete;

  // Every frame: (frames per port in port order, each a list of frame tuples; lost per port;
  // stopped). A frame tuple is (image, lines, number, port, meta): the whole (height, width)
  // array, the lines delivered, the picture number, the port and the board's metadata tuple
  // (first_line_time_ns, lines, overtrigger_lines, camera_frame) or None.
  pybind11::tuple collect();
  // The next frame tuple of any port, or None once the acquisition has ended.
  pybind11::object next();

  // From any thread: the acquisition ends at its next poll.
  void requestStop() { stopRequested_ = true; }
  bool uses(unsigned int port) const;
  // Stops the DMA and hands the rings back; the grabber's lock must be held. A stop that
  // fails is left to the grabber, which finishes it before the port's next acquisition.
  void release();
  // release() under the lock, and no longer reachable through the grabber.
  void close();
  int64_t lost() const;  // all ports
  const std::vector<unsigned int>& ports() const { return portIndexes_; }
  bool running() const { return !released_; }
  bool stopped() const { return stopped_; }

 private:
  struct Port {
    std::unique_ptr<host::PortAcquisition> acquisition;
    int64_t next = 1;     // the next picture number to deliver
    int64_t reached = 0;  // the last picture number known to be complete
    std::chrono::steady_clock::time_point lastProgress;
  };
  // One frame's bytes, owned until a NumPy array takes them.
  struct Buffer {
    uint8_t* data = nullptr;
    size_t bytes = 0;
    Buffer() = default;
    explicit Buffer(size_t size);
    Buffer(Buffer&& other) noexcept : data(other.data), bytes(other.bytes) { other.data = nullptr; }
    Buffer& operator=(Buffer&& other) noexcept;
    ~Buffer();
  };
  struct Delivered {
    size_t port = 0;
    int64_t number = 0;
    size_t length = 0;  // bytes the DMA delivered
    bool hasMeta = false;
    ZefoSimFrameMeta meta{};
    Buffer buffer;
  };
  enum class Step { Frame, Ended, Interrupted };

  // Copies the next frame of some port into out.buffer (called without the GIL).
  Step advance(Delivered& out);
  bool finished(const Port& p) const { return count_ > 0 && p.next > count_; }
  pybind11::object frameTuple(Delivered& d) const;
  void finish();  // under the lock: normal end, stop results checked
  [[noreturn]] void raiseInterrupt();

  std::shared_ptr<Grabber> grabber_;
  std::vector<unsigned int> portIndexes_;
  std::vector<host::FrameGeometry> geometry_;
  std::vector<Port> ports_;
  int64_t count_;
  std::chrono::steady_clock::duration timeout_;
  size_t roundRobin_ = 0;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> released_{false};
  bool stopped_ = false;
  std::chrono::steady_clock::time_point lastSignalCheck_ = std::chrono::steady_clock::now();
  bool reading_ = false;  // a thread is in next() or collect() (guarded by the GIL)
  // Pictures reached but overwritten before they could be copied, per port.
  std::unique_ptr<std::atomic<int64_t>[]> lost_;
  // The KeyboardInterrupt (or other signal handler's exception) that ended a wait.
  PyObject* interruptType_ = nullptr;
  PyObject* interruptValue_ = nullptr;
  PyObject* interruptTrace_ = nullptr;
};

// Registers the private acquisition type.
void addAcquisition(pybind11::module_& m);

}  // namespace velmora::python
