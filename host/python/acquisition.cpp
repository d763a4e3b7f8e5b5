#include "acquisition.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "errors.h"
#include "velmora_host/errors.h"

namespace py = pybind11;

namespace velmora::python {

namespace {

using Clock = std::chrono::steady_clock;

// A stream's ring: enough to ride out a slow consumer for a moment.
constexpr int kStreamRing = 16;

std::string portName(unsigned int port) { return std::string("port ") + host::portLetter(port); }

py::object metaObject(const ZefoSimFrameMeta& m) { return py::cast(m); }

}  // namespace

Acquisition::Acquisition(std::shared_ptr<Grabber> grabber, std::vector<unsigned int> ports,
                         int count, int timeoutSeconds, unsigned int ringFrames)
    : grabber_(std::move(grabber)),
      portIndexes_(std::move(ports)),
      count_(count),
      timeout_(timeoutSeconds),
      lost_(new std::atomic<int64_t>[portIndexes_.size()]()) {
  if (portIndexes_.empty()) throw py::value_error("no port to acquire from");
  for (size_t i = 0; i < portIndexes_.size(); ++i) {
    if (portIndexes_[i] >= Grabber::kPorts)
      throw py::index_error("port " + std::to_string(portIndexes_[i]) + " does not exist (0 or 1)");
    for (size_t j = 0; j < i; ++j)
      if (portIndexes_[j] == portIndexes_[i])
        throw py::value_error("port " + std::to_string(portIndexes_[i]) + " is listed twice");
  }
  if (count < 0) throw py::value_error("the frame count cannot be negative");
  if (timeoutSeconds < 1) throw py::value_error("the time-out must be at least 1 second");

  grabber_->call([&](host::Applet& applet) {
    // Started ports are stopped here, under the lock, when a later one fails.
    struct Undo {
      std::vector<Port>& ports;
      bool done = false;
      ~Undo() {
        if (!done) ports.clear();
      }
    } undo{ports_};
    for (unsigned int port : portIndexes_) geometry_.push_back(host::frameGeometry(applet, port));
    const auto now = Clock::now();
    for (size_t i = 0; i < portIndexes_.size(); ++i) {
      const unsigned int ring =
          ringFrames != 0 ? ringFrames
                          : host::ringFrames(geometry_[i].bytes(), count > 0 ? count : kStreamRing,
                                             portIndexes_.size());
      Port p;
      // An acquisition until stopped asks for as many pictures as a picture number can count.
      p.acquisition = std::make_unique<host::PortAcquisition>(
          applet, portIndexes_[i], geometry_[i], count > 0 ? count : INT_MAX, ring);
      p.lastProgress = now;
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
}

bool Acquisition::uses(unsigned int port) const {
  return std::find(portIndexes_.begin(), portIndexes_.end(), port) != portIndexes_.end();
}

void Acquisition::release() {
  ports_.clear();
  released_ = true;
}

void Acquisition::close() {
  WithoutGil released;
  std::lock_guard lock(grabber_->mutex());
  if (!released_) release();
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
    if (r < 0 && failure == 0) {
      failure = r;
      failed = i;
    }
  }
  release();
  if (failure < 0)
    check(failure, "cannot stop the acquisition on " + portName(portIndexes_[failed]));
}

bool Acquisition::advance(const std::vector<uint8_t*>& destinations, Delivered& out) {
  for (;;) {
    std::lock_guard lock(grabber_->mutex());
    if (released_) return false;
    if (stopRequested_) {
      finish();
      return false;
    }
    // A wait's answers other than a picture number: the time-out of a slice is no failure,
    // and a stopped DMA ends the acquisition when a stop was asked for.
    auto waitOn = [&](size_t i, int seconds) {
      Port& p = ports_[i];
      const int r = p.acquisition->wait(static_cast<int>(p.next), seconds);
      if (r >= 0) {
        p.reached = std::max<int64_t>(p.reached, r);
        return;
      }
      if (r == ZEFO_ERR_TIMEOUT || stopRequested_) return;
      check(r, "waiting for picture " + std::to_string(p.next) + " on " +
                   portName(portIndexes_[i]) + " failed");
    };

    const size_t n = ports_.size();
    size_t blockOn = n;
    for (size_t k = 0; k < n; ++k) {
      const size_t i = (roundRobin_ + k) % n;
      Port& p = ports_[i];
      if (finished(p)) continue;
      if (p.reached < p.next) waitOn(i, 0);
      if (p.reached < p.next) {
        if (blockOn == n) blockOn = i;
        continue;
      }
      // Ports take turns, so one fast port cannot hold back the other.
      roundRobin_ = i + 1;
      const int64_t picture = p.next++;
      p.lastProgress = Clock::now();
      out.port = i;
      out.number = picture;
      const host::Applet& applet = grabber_->openApplet();
      // Read before the copy, whose check that the picture is still held covers it too.
      out.hasMeta = ZefoSimFrameInfo(applet.boardHandle(), portIndexes_[i], picture, &out.meta) == 0;
      if (p.acquisition->copyFrame(picture, destinations[i], out.length)) return true;
      ++lost_[i];
      blockOn = n;  // look again at once
      break;
    }
    if (blockOn == n) {
      if (std::all_of(ports_.begin(), ports_.end(), [&](const Port& p) { return finished(p); })) {
        finish();
        return false;
      }
      continue;
    }
    // Nothing ready anywhere: block on one port, in short waits so a stop is seen.
    waitOn(blockOn, 1);
    const auto now = Clock::now();
    for (size_t i = 0; i < n; ++i) {
      const Port& p = ports_[i];
      if (!finished(p) && p.reached < p.next && now - p.lastProgress > timeout_)
        throw Failure("no picture " + std::to_string(p.next) + " on " + portName(portIndexes_[i]) +
                          " within " + std::to_string(timeout_.count()) + " s",
                      ZEFO_ERR_TIMEOUT);
    }
  }
}

py::array Acquisition::newImages(size_t port, size_t frames) const {
  const host::FrameGeometry& g = geometry_[port];
  std::vector<py::ssize_t> shape;
  if (frames > 0) shape.push_back(static_cast<py::ssize_t>(frames));
  shape.push_back(g.height);
  shape.push_back(g.width);
  // 16-bit pixels arrive little-endian; other sizes stay bytes, one axis per byte.
  if (g.bytesPerPixel == 2) return py::array(py::dtype("<u2"), shape);
  if (g.bytesPerPixel != 1) shape.push_back(g.bytesPerPixel);
  return py::array(py::dtype::of<uint8_t>(), shape);
}

Frame Acquisition::makeFrame(py::array image, const Delivered& d) const {
  // A frame cut short (by a gate) shows the lines it has.
  const host::FrameGeometry& g = geometry_[d.port];
  const size_t lineBytes = static_cast<size_t>(g.width) * static_cast<size_t>(g.bytesPerPixel);
  const size_t lines = (d.length + lineBytes - 1) / lineBytes;
  if (lines < static_cast<size_t>(g.height))
    image = image[py::slice(0, static_cast<py::ssize_t>(lines), 1)].cast<py::array>();
  return Frame{std::move(image), d.number, portIndexes_[d.port],
               d.hasMeta ? metaObject(d.meta) : py::none()};
}

py::dict Acquisition::collect() {
  if (count_ <= 0) throw py::value_error("a grab needs a frame count");
  const size_t n = portIndexes_.size();
  std::vector<py::array> batches;
  std::vector<uint8_t*> base, destinations(n);
  for (size_t i = 0; i < n; ++i) {
    batches.push_back(newImages(i, static_cast<size_t>(count_)));
    base.push_back(static_cast<uint8_t*>(batches.back().mutable_data()));
  }
  std::vector<std::vector<Delivered>> delivered(n);
  {
    WithoutGil released;
    for (;;) {
      for (size_t i = 0; i < n; ++i)
        destinations[i] = base[i] + delivered[i].size() * geometry_[i].bytes();
      Delivered d;
      if (!advance(destinations, d)) break;
      delivered[d.port].push_back(d);
    }
  }
  py::module_ velmora = py::module_::import("velmora");
  py::dict result;
  for (size_t i = 0; i < n; ++i) {
    py::object frames = velmora.attr("Frames")();
    py::list list = frames.cast<py::list>();
    for (size_t k = 0; k < delivered[i].size(); ++k)
      list.append(makeFrame(batches[i][py::int_(k)].cast<py::array>(), delivered[i][k]));
    frames.attr("images") =
        batches[i][py::slice(0, static_cast<py::ssize_t>(delivered[i].size()), 1)];
    frames.attr("lost") = py::int_(lost_[i].load());
    result[py::int_(portIndexes_[i])] = frames;
  }
  return result;
}

py::object Acquisition::next() {
  // Two threads copying into the same pending arrays would mix their frames.
  if (reading_) throw py::value_error("the stream is already being read by another thread");
  reading_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{reading_};
  const size_t n = portIndexes_.size();
  pending_.resize(n);
  std::vector<uint8_t*> destinations(n);
  for (size_t i = 0; i < n; ++i) {
    if (!pending_[i]) pending_[i] = newImages(i, 0);
    destinations[i] = static_cast<uint8_t*>(pending_[i].cast<py::array>().mutable_data());
  }
  Delivered d;
  bool more = false;
  {
    WithoutGil released;
    more = advance(destinations, d);
  }
  if (!more) return py::none();
  auto image = py::reinterpret_steal<py::array>(pending_[d.port].release());
  return py::cast(makeFrame(std::move(image), d));
}

}  // namespace velmora::python

namespace velmora::python {

void addAcquisition(py::module_& m) {
  py::class_<ZefoSimFrameMeta>(m, "FrameMeta", "What the board knows of a delivered picture.")
      .def_readonly("first_line_time_ns", &ZefoSimFrameMeta::firstLineTimeNs,
                    "Virtual time of the frame's first line, in ns.")
      .def_readonly("lines", &ZefoSimFrameMeta::lines,
                    "Lines actually taken (a gated frame is shorter).")
      .def_readonly("overtrigger_lines", &ZefoSimFrameMeta::overtriggerLines,
                    "Lines lost to overtrigger while the frame was taken.")
      .def_readonly("camera_frame", &ZefoSimFrameMeta::cameraFrame,
                    "The camera frame number the picture came from.")
      .def("__repr__", [](const ZefoSimFrameMeta& meta) {
        return "FrameMeta(first_line_time_ns=" + std::to_string(meta.firstLineTimeNs) +
               ", lines=" + std::to_string(meta.lines) +
               ", overtrigger_lines=" + std::to_string(meta.overtriggerLines) +
               ", camera_frame=" + std::to_string(meta.cameraFrame) + ")";
      });

  py::class_<Frame>(m, "Frame", R"(One delivered picture.

    image: a NumPy array (lines, width), uint8 or uint16, with the lines the board delivered
    (the window height, fewer for a gated frame); number: the picture number (from 1 per
    acquisition); port: 0 or 1; meta: a velmora.FrameMeta, or None when the board reports
    none. np.asarray(frame) is the image.)")
      .def_readonly("image", &Frame::image)
      .def_readonly("number", &Frame::number)
      .def_readonly("port", &Frame::port)
      .def_readonly("meta", &Frame::meta)
      .def("__array__",
           [](const Frame& f, py::object dtype, py::object) -> py::object {
             if (dtype.is_none()) return f.image;
             return f.image.attr("astype")(dtype);
           },
           py::arg("dtype") = py::none(), py::arg("copy") = py::none())
      .def("__repr__", [](const Frame& f) {
        return "<velmora.Frame " + std::to_string(f.number) + " of port " +
               std::string(1, host::portLetter(f.port)) + " " +
               std::string(py::str(f.image.attr("shape"))) + " " +
               std::string(py::str(f.image.attr("dtype"))) + ">";
      });

  py::class_<Acquisition, std::shared_ptr<Acquisition>>(m, "Stream", R"(A running acquisition that hands out frames one at a time.

    Iterate over it (each item a velmora.Frame); it ends when its frame count is reached, when
    stop() is called (from any thread) or when it is closed. Use it as a context manager, or
    close() it, to end the acquisition and free its memory at once. lost counts pictures
    that were overwritten in the ring before they could be taken.)")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__",
           [](Acquisition& self) {
             py::object frame = self.next();
             if (frame.is_none()) throw py::stop_iteration();
             return frame;
           })
      .def("stop", &Acquisition::requestStop,
           "Ends the acquisition from any thread; the iteration stops within a second.")
      .def("close", &Acquisition::close, "Stops the acquisition and frees its memory.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Acquisition& self, py::args) { self.close(); })
      .def_property_readonly("lost", &Acquisition::lost)
      .def_property_readonly("ports", &Acquisition::ports)
      .def_property_readonly("running", &Acquisition::running);
}

}  // namespace velmora::python
