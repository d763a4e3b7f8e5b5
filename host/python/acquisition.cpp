#include "acquisition.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "errors.h"
#include "velmora_errors.h"
#include "velmora_host/errors.h"

namespace py = pybind11;

namespace velmora::python {

namespace {

using Clock = std::chrono::steady_clock;

// A stream's ring: enough to ride out a slow consumer for a moment.
constexpr int kStreamRing = 16;
// Polls start short (a frame is often due at once) and settle at a millisecond.
constexpr auto kFirstPause = std::chrono::microseconds(20);
constexpr auto kLongestPause = std::chrono::milliseconds(1);
// How often a waiting grab lets Python run its signal handlers (Ctrl-C).
constexpr auto kSignalInterval = std::chrono::milliseconds(20);
std::string portName(unsigned int port) { return std::string("port ") + host::portLetter(port); }

}  // namespace

// Plain memory: huge pages would save page faults, but their compaction on a first touch
// costs more than the faults do.
Acquisition::Buffer::Buffer(size_t size)
    : data(static_cast<uint8_t*>(std::malloc(std::max<size_t>(size, 1)))), bytes(size) {
  if (!data) throw std::bad_alloc();
}

Acquisition::Buffer& Acquisition::Buffer::operator=(Buffer&& other) noexcept {
  std::swap(data, other.data);
  std::swap(bytes, other.bytes);
  return *this;
}

Acquisition::Buffer::~Buffer() { std::free(data); }

Acquisition::Acquisition(std::shared_ptr<Grabber> grabber, std::vector<unsigned int> ports,
                         int64_t count, double timeoutSeconds, unsigned int ringFrames)
    : grabber_(std::move(grabber)),
      portIndexes_(std::move(ports)),
      count_(count),
      lost_(new std::atomic<int64_t>[portIndexes_.size()]()) {
  if (portIndexes_.empty()) throw py::value_error("no port to acquire from");
  for (size_t i = 0; i < portIndexes_.size(); ++i) {
    if (portIndexes_[i] >= Grabber::kPorts)
      throw py::index_error("port " + std::to_string(portIndexes_[i]) + " does not exist (0 or 1)");
    for (size_t j = 0; j < i; ++j)
      if (portIndexes_[j] == portIndexes_[i])
        throw py::value_error("port " + std::to_string(portIndexes_[i]) + " is listed twice");
  }
  if (count < 0 || count > INT_MAX) throw py::value_error("the frame count is 1 to 2147483647");
  if (!(timeoutSeconds > 0) || timeoutSeconds > 1e6)
    throw py::value_error("the time-out must be a positive number of seconds");
  timeout_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));

  grabber_->call([&](host::Applet& applet) {
    // Started ports are stopped and their rings handed back when a later one fails.
    struct Undo {
      Acquisition& self;
      bool done = false;
      ~Undo() {
        if (!done) self.release();
      }
    } undo{*this};
    for (unsigned int port : portIndexes_) geometry_.push_back(host::frameGeometry(applet, port));
    const auto now = Clock::now();
    for (size_t i = 0; i < portIndexes_.size(); ++i) {
      const unsigned int port = portIndexes_[i];
      const unsigned int ring =
          ringFrames != 0 ? ringFrames
                          : host::ringFrames(geometry_[i].bytes(),
                                             count > 0 ? static_cast<int>(count) : kStreamRing,
                                             portIndexes_.size());
      void* memory = grabber_->takeRing(port, geometry_[i].bytes(), ring);
      Port p;
      p.lastProgress = now;
      try {
        // An acquisition until stopped asks for as many pictures as a picture number counts.
        p.acquisition = std::make_unique<host::PortAcquisition>(
            applet, port, geometry_[i], count > 0 ? static_cast<int>(count) : INT_MAX, memory);
      } catch (const host::HostError& e) {
        grabber_->returnRing(port, false);
        throwBoardFailure("cannot start the acquisition on " + portName(port), e.code());
      }
      ports_.push_back(std::move(p));
    }
    grabber_->attach(this);
    undo.done = true;
  });
}

Acquisition::~Acquisition() {
  try {
    close();
  } catch (...) {
    // A closed grabber has already released this acquisition.
  }
  Py_XDECREF(interruptType_);
  Py_XDECREF(interruptValue_);
  Py_XDECREF(interruptTrace_);
}

bool Acquisition::uses(unsigned int port) const {
  return std::find(portIndexes_.begin(), portIndexes_.end(), port) != portIndexes_.end();
}

void Acquisition::release() {
  if (released_) return;
  for (size_t i = 0; i < ports_.size(); ++i) {
    const int r = ports_[i].acquisition->stop();
    grabber_->returnRing(portIndexes_[i], r < 0 && r != ERR_NOT_STARTED);
  }
  ports_.clear();
  released_ = true;
}

void Acquisition::close() {
  WithoutGil released;
  std::lock_guard lock(grabber_->mutex());
  release();
  grabber_->detach(this);
}

int64_t Acquisition::lost() const {
  int64_t n = 0;
  for (size_t i = 0; i < portIndexes_.size(); ++i) n += lost_[i];
  return n;
}

void Acquisition::finish() {
  int failure = 0;
  size_t failed = 0;
  for (size_t i = 0; i < ports_.size(); ++i) {
    const int r = ports_[i].acquisition->stop();
    if (r < 0 && r != ERR_NOT_STARTED) {
      grabber_->returnRing(portIndexes_[i], true);
      if (failure == 0) {
        failure = r;
        failed = i;
      }
    }
  }
  release();
  if (failure < 0)
    throwBoardFailure("cannot stop the acquisition on " + portName(portIndexes_[failed]), failure);
}

Acquisition::Step Acquisition::advance(Delivered& out) {
  auto pause = std::chrono::duration_cast<Clock::duration>(kFirstPause);
  for (;;) {
    // Every call and every poll: a busy grab must see Ctrl-C as soon as a waiting one.
    if (const auto polled = Clock::now(); polled - lastSignalCheck_ >= kSignalInterval) {
      lastSignalCheck_ = polled;
      // Python runs its signal handlers in the main thread only; elsewhere this returns 0.
      const PyGILState_STATE gil = PyGILState_Ensure();
      const bool interrupted = PyErr_CheckSignals() != 0;
      if (interrupted) PyErr_Fetch(&interruptType_, &interruptValue_, &interruptTrace_);
      PyGILState_Release(gil);
      if (interrupted) {
        std::lock_guard lock(grabber_->mutex());
        release();
        return Step::Interrupted;
      }
    }
    bool progressed = false;
    {
      std::lock_guard lock(grabber_->mutex());
      if (released_) return Step::Ended;
      if (stopRequested_) {
        stopped_ = true;
        finish();
        return Step::Ended;
      }
      const size_t n = ports_.size();
      bool waiting = false;
      for (size_t k = 0; k < n && !progressed; ++k) {
        const size_t i = (roundRobin_ + k) % n;
        Port& p = ports_[i];
        if (finished(p)) continue;
        if (p.reached < p.next) {
          const int r = p.acquisition->wait(static_cast<int>(p.next), 0);
          if (r >= 0) {
            p.reached = std::max<int64_t>(p.reached, r);
          } else if (r != ZEFO_ERR_TIMEOUT && !stopRequested_) {
            checkBoard(r, "waiting for picture " + std::to_string(p.next) + " on " +
                              portName(portIndexes_[i]) + " failed");
          }
        }
        if (p.reached < p.next) {
          waiting = true;
          continue;
        }
        // Ports take turns, so one fast port cannot hold back the other.
        roundRobin_ = i + 1;
        const int64_t picture = p.next++;
        p.lastProgress = Clock::now();
        const size_t bytes = geometry_[i].bytes();
        if (out.buffer.bytes != bytes) out.buffer = Buffer(bytes);
        const host::Applet& applet = grabber_->openApplet();
        // Read before the copy, whose check that the picture is still held covers it too.
        out.hasMeta =
            ZefoSimFrameInfo(applet.boardHandle(), portIndexes_[i], picture, &out.meta) == 0;
        if (p.acquisition->copyFrame(picture, out.buffer.data, out.length)) {
          out.port = i;
          out.number = picture;
          return Step::Frame;
        }
        ++lost_[i];
        progressed = true;  // look again at once
      }
      if (!progressed && !waiting) {
        finish();
        return Step::Ended;
      }
      if (!progressed) {
        const auto now = Clock::now();
        for (size_t i = 0; i < n; ++i) {
          const Port& p = ports_[i];
          if (!finished(p) && p.reached < p.next && now - p.lastProgress >= timeout_) {
            release();
            const double seconds = std::chrono::duration<double>(timeout_).count();
            char text[32];
            std::snprintf(text, sizeof text, "%g", seconds);
            throw Failure("no picture " + std::to_string(p.next) + " on " +
                              portName(portIndexes_[i]) + " within " + text + " s",
                          ZEFO_ERR_TIMEOUT);
          }
        }
      }
    }
    if (!progressed) {
      std::this_thread::sleep_for(pause);
      pause = std::min<Clock::duration>(pause * 2, kLongestPause);
    }
  }
}

void Acquisition::raiseInterrupt() {
  PyErr_Restore(interruptType_, interruptValue_, interruptTrace_);
  interruptType_ = interruptValue_ = interruptTrace_ = nullptr;
  throw py::error_already_set();
}

py::object Acquisition::frameTuple(Delivered& d) const {
  const host::FrameGeometry& g = geometry_[d.port];
  std::vector<py::ssize_t> shape{g.height, g.width};
  py::dtype dtype = py::dtype::of<uint8_t>();
  // 16-bit pixels arrive little-endian; other sizes stay bytes, one axis per byte.
  if (g.bytesPerPixel == 2) dtype = py::dtype("<u2");
  else if (g.bytesPerPixel != 1) shape.push_back(g.bytesPerPixel);
  uint8_t* data = d.buffer.data;
  py::capsule owner(data, [](void* p) { std::free(p); });
  d.buffer.data = nullptr;
  d.buffer.bytes = 0;
  py::array image(dtype, shape, {}, data, owner);
  // A frame cut short (by a gate) has the lines it has.
  const size_t lineBytes = static_cast<size_t>(g.width) * static_cast<size_t>(g.bytesPerPixel);
  const size_t lines = std::min<size_t>((d.length + lineBytes - 1) / lineBytes,
                                        static_cast<size_t>(g.height));
  py::object meta = py::none();
  if (d.hasMeta)
    meta = py::make_tuple(d.meta.firstLineTimeNs, d.meta.lines, d.meta.overtriggerLines,
                          d.meta.cameraFrame);
  return py::make_tuple(image, lines, d.number, portIndexes_[d.port], meta);
}

py::tuple Acquisition::collect() {
  if (count_ <= 0) throw py::value_error("a grab needs a frame count");
  if (reading_) throw py::value_error("the acquisition is already being read by another thread");
  reading_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{reading_};
  const size_t n = portIndexes_.size();
  std::vector<std::vector<Delivered>> delivered(n);
  Step step;
  {
    WithoutGil released;
    for (;;) {
      Delivered d;
      step = advance(d);
      if (step != Step::Frame) break;
      delivered[d.port].push_back(std::move(d));
    }
  }
  if (step == Step::Interrupted) raiseInterrupt();
  py::list frames, lost;
  for (size_t i = 0; i < n; ++i) {
    py::list list;
    for (auto& d : delivered[i]) list.append(frameTuple(d));
    frames.append(list);
    lost.append(py::int_(lost_[i].load()));
  }
  return py::make_tuple(frames, lost, stopped_);
}

py::object Acquisition::next() {
  // Two threads in one acquisition would take each other's pictures.
  if (reading_) throw py::value_error("the stream is already being read by another thread");
  reading_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{reading_};
  Delivered d;
  Step step;
  {
    WithoutGil released;
    step = advance(d);
  }
  if (step == Step::Interrupted) raiseInterrupt();
  if (step == Step::Ended) return py::none();
  return frameTuple(d);
}

void addAcquisition(py::module_& m) {
  py::class_<Acquisition, std::shared_ptr<Acquisition>>(m, "Acquisition")
      .def(py::init([](std::shared_ptr<Grabber> g, std::vector<unsigned int> ports, int64_t count,
                       double timeout, unsigned int ring) {
             return std::make_shared<Acquisition>(std::move(g), std::move(ports), count, timeout,
                                                  ring);
           }),
           py::arg("grabber"), py::arg("ports"), py::arg("count"), py::arg("timeout"),
           py::arg("ring"))
      .def("collect", &Acquisition::collect)
      .def("next", &Acquisition::next)
      .def("stop", &Acquisition::requestStop)
      .def("close", &Acquisition::close)
      .def_property_readonly("lost", &Acquisition::lost)
      .def_property_readonly("ports", &Acquisition::ports)
      .def_property_readonly("running", &Acquisition::running)
      .def_property_readonly("stopped", &Acquisition::stopped);
}

}  // namespace velmora::python
