// The velmora Python module: the applet on a simulated board, through the host library.
#include <pybind11/numpy.h>
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "acquisition.h"
#include "errors.h"
#include "features.h"
#include "grabber.h"
#include "parameters.h"

namespace py = pybind11;
using velmora::python::Acquisition;
using velmora::python::Grabber;

namespace {

// Small value types, plain Python where Python does them best.
constexpr const char* kPythonTypes = R"py(
import collections as _collections
import dataclasses as _dataclasses


class Entry(int):
    """An enumeration value: the int itself, with the entry's name."""

    def __new__(cls, value, name):
        self = super().__new__(cls, value)
        self.name = name
        return self

    def __repr__(self):
        return f"Entry({int(self)}, {self.name!r})"

    def __str__(self):
        return self.name

    def __reduce__(self):
        return (Entry, (int(self), self.name))


EnumEntry = _collections.namedtuple("EnumEntry", "name value description")
EnumEntry.__doc__ = "One entry of an enumeration parameter."


@_dataclasses.dataclass(frozen=True)
class Parameter:
    """A parameter's description as its port reports it now.

    type is "int", "double", "string", "enum", "custom", "register" or "-"; access holds
    "r", "w" and "a" (writable while acquiring); min, max and step are None where the type
    has none; category is the path in the port's description tree ("Top/Child")."""

    id: int
    name: str
    display_name: str
    type: str
    category: str
    unit: str
    access: str
    min: object
    max: object
    step: object
    entries: tuple
    file_filter: str
    port: int

    @property
    def readable(self):
        return "r" in self.access

    @property
    def writable(self):
        return "w" in self.access

    @property
    def writable_while_acquiring(self):
        return "a" in self.access


@_dataclasses.dataclass(frozen=True)
class Uniformity:
    """How even a field is across the columns: the column means' mean, extremes and spread
    (in percent of the mean and in steps of an 8-bit output)."""

    columns: int
    mean: float
    minimum: float
    maximum: float
    sigma_percent: float
    sigma_lsb8: float
    peak_to_peak_lsb8: float


class Frames(list):
    """The frames of one port from a grab, in picture order.

    images: all of them as one array (frames, height, width), whose slices the frames'
    images are (zeros below the lines a gated frame did not take); lost: pictures
    overwritten in the ring before they could be taken."""

    __slots__ = ("images", "lost")


class Fault:
    """An injected board fault; clears it on leaving a with block."""

    def __init__(self, sim, what):
        self.sim = sim
        self.what = what

    def clear(self):
        self.sim.clear_fault(self.what)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.clear()
)py";

struct Port {
  std::shared_ptr<Grabber> grabber;
  unsigned int index;
};

unsigned int checkedPort(int port) {
  if (port < 0 || port >= static_cast<int>(Grabber::kPorts))
    throw py::index_error("port " + std::to_string(port) + " does not exist (0 or 1)");
  return static_cast<unsigned int>(port);
}

// A time-out in whole seconds, at least one (the board waits in seconds).
int seconds(double timeout) {
  if (!(timeout > 0) || timeout > 1e6) throw py::value_error("the time-out must be a positive number of seconds");
  return std::max(1, static_cast<int>(std::ceil(timeout)));
}

int frameCount(py::object count, bool required) {
  if (count.is_none()) {
    if (required) throw py::value_error("a grab needs a frame count");
    return 0;
  }
  if (!PyIndex_Check(count.ptr()) || py::isinstance<py::bool_>(count))
    throw py::type_error("the frame count is an int");
  const long long n = py::int_(count).cast<long long>();
  if (n < 1 || n > INT32_MAX) throw py::value_error("the frame count must be at least 1");
  return static_cast<int>(n);
}

unsigned int ringFrames(py::object ring) {
  if (ring.is_none()) return 0;
  const long long n = ring.cast<long long>();
  if (n < 2 || n > 65536) throw py::value_error("the ring holds 2 to 65536 frames");
  return static_cast<unsigned int>(n);
}

std::vector<unsigned int> portList(const std::vector<int>& ports) {
  std::vector<unsigned int> out;
  for (int p : ports) out.push_back(checkedPort(p));
  return out;
}

}  // namespace

PYBIND11_MODULE(velmora, m) {
  m.doc() = R"(Velmora: the Plexa design on a simulated Tessaro board, from Python.

    with velmora.open(board=0) as fg:
        fg.ports[0].params["FG_WIDTH"] = 512
        frames = fg.ports[0].grab(10)          # velmora.Frame: .image, .number, .meta
        for frame in fg.ports[1].frames():     # continuous, until stopped
            ...)";
  m.attr("__version__") = VELMORA_VERSION;
  py::module_::import("numpy");
  velmora::python::addErrors(m);
  py::exec(kPythonTypes, m.attr("__dict__"));
  velmora::python::addParameters(m);
  velmora::python::addAcquisition(m);
  velmora::python::addSimulator(m);

  py::class_<Port>(m, "Port", R"(One camera port (0 = A, 1 = B) of an open frame grabber.)")
      .def_property_readonly("index", [](const Port& p) { return p.index; })
      .def_property_readonly("name", [](const Port& p) { return std::string(1, velmora::host::portLetter(p.index)); })
      .def_property_readonly(
          "params", [](const Port& p) { return velmora::python::makeParameters(p.grabber, p.index); },
          "The port's parameters (velmora.Parameters), by FG name or id.")
      .def("grab",
           [](const Port& p, py::object count, double timeout, py::object ring) {
             Acquisition a(p.grabber, {p.index}, frameCount(count, true), seconds(timeout),
                           ringFrames(ring));
             py::object frames = a.collect()[py::int_(p.index)];
             return frames;
           },
           py::arg("count"), py::arg("timeout") = 10.0, py::arg("ring") = py::none(),
           R"(Acquires count frames and returns them (velmora.Frames, a list of velmora.Frame).

    Each frame is copied once, from the board's memory into one array for all of them
    (Frames.images). timeout: seconds without a new picture before velmora.TimeoutError.
    ring: buffers in the board's ring (default: one per frame, up to 256 MB). Another
    thread's stop() ends the grab early with the frames so far.)")
      .def("frames",
           [](const Port& p, py::object count, double timeout, py::object ring) {
             return std::make_shared<Acquisition>(p.grabber, std::vector<unsigned int>{p.index},
                                                  frameCount(count, false), seconds(timeout),
                                                  ringFrames(ring));
           },
           py::arg("count") = py::none(), py::arg("timeout") = 10.0, py::arg("ring") = py::none(),
           R"(Starts a continuous acquisition (count frames, or until stopped) and returns a
    velmora.Stream to iterate over: for frame in port.frames(): ...)")
      .def("stop", [](const Port& p) { p.grabber->requestStop(p.index); },
           "Ends every grab and stream of this port, from any thread.")
      .def("save_lut",
           [](const Port& p, py::handle path) {
             velmora::python::saveLut(*p.grabber, p.index, velmora::python::fileName(path));
           },
           py::arg("path"), "Saves the port's knee LUT curve to a .lut file.")
      .def("load_lut",
           [](const Port& p, py::handle path) {
             velmora::python::loadLut(*p.grabber, p.index, velmora::python::fileName(path));
           },
           py::arg("path"), "Loads a .lut file as the port's knee LUT curve.")
      .def("set_shading",
           [](const Port& p, py::object offsets, py::object gains, bool enable) {
             velmora::python::setShading(*p.grabber, p.index, offsets, gains, enable);
           },
           py::arg("offsets") = py::none(), py::arg("gains") = py::none(), py::arg("enable") = true,
           R"(Downloads line shading coefficients, one per sensor pixel, through a shading manager.

    offsets: fractions of full scale (0..1) subtracted; gains: factors (0..7.99) applied.
    Pixels beyond the arrays keep offset 0 and gain 1. enable: switch on the corrections
    given (FG_LINESHADING_MODE and the enables) and off the other.)")
      .def("load_shading",
           [](const Port& p, py::object dark, py::object bright) {
             velmora::python::loadShading(*p.grabber, p.index, dark, bright);
           },
           py::arg("dark") = py::none(), py::arg("bright") = py::none(),
           R"(Computes the shading from reference images (8- or 16-bit grey .bmp/.tif) and
    downloads it: offsets from the dark image, gains from the bright one; the corrections
    that got an image are switched on.)")
      .def("calibrate_shading",
           [](const Port& p, int frames, py::object dark, py::object bright,
              const std::string& darkCamera, const std::string& brightCamera,
              const std::string& checkCamera, double timeout) {
             velmora::host::ShadingCalibrationRequest request;
             request.port = p.index;
             request.frames = frames;
             request.darkPath = velmora::python::fileName(dark);
             request.brightPath = velmora::python::fileName(bright);
             request.darkCamera = darkCamera;
             request.brightCamera = brightCamera;
             request.checkCamera = checkCamera;
             request.timeoutSeconds = seconds(timeout);
             return velmora::python::calibrateShading(*p.grabber, request);
           },
           py::arg("frames") = 16, py::arg("dark") = "dark.tif", py::arg("bright") = "bright.tif",
           py::arg("dark_camera") = "light=0", py::arg("bright_camera") = "light=1",
           py::arg("check_camera") = "light=0.5", py::arg("timeout") = 10.0,
           R"(Flat-field calibration on the simulated camera: the shading off, frames dark
    (dark_camera) and bright (bright_camera) averaged into 16-bit TIFF reference images,
    a grey field (check_camera) measured, the references loaded, the grey field measured
    again. Returns {"dark", "bright", "before", "after"}: velmora.Uniformity each.)")
      .def("clear_shading",
           [](const Port& p) { velmora::python::clearShading(*p.grabber, p.index); },
           "Downloads neutral coefficients (offset 0, gain 1).")
      .def("xml", [](const Port& p) { return velmora::python::parameterXml(*p.grabber, p.index); },
           "The port's parameter description as GenApi XML.")
      .def("__repr__", [](const Port& p) {
        return std::string("<velmora.Port ") + velmora::host::portLetter(p.index) + ">";
      });

  py::class_<Grabber, std::shared_ptr<Grabber>>(m, "Grabber", R"(The applet opened on a simulated board.

    Use velmora.open(); close() (or leaving the with block) ends every acquisition, frees
    the applet and closes the board.)")
      .def(py::init([](unsigned int board, py::object applet) {
             return std::make_shared<Grabber>(
                 board, applet.is_none() ? std::string() : velmora::python::fileName(applet));
           }),
           py::arg("board") = 0, py::arg("applet") = py::none())
      .def("close", &Grabber::close)
      .def_property_readonly("closed", &Grabber::closed)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Grabber& self, py::args) { self.close(); })
      .def_property_readonly("board", &Grabber::board)
      .def_property_readonly("applet_path", &Grabber::appletPath)
      .def_property_readonly("applet_id",
                             [](Grabber& g) {
                               return g.call([](velmora::host::Applet& a) { return a.appletId(); });
                             })
      .def_property_readonly(
          "ports",
          [](const std::shared_ptr<Grabber>& g) {
            return py::make_tuple(Port{g, 0}, Port{g, 1});
          },
          "(port A, port B) as velmora.Port.")
      .def_property_readonly(
          "sim", [](const std::shared_ptr<Grabber>& g) { return velmora::python::makeSimulator(g); },
          "The simulated board (velmora.Simulator).")
      .def("grab",
           [](const std::shared_ptr<Grabber>& g, py::object count, std::vector<int> ports,
              double timeout, py::object ring) {
             Acquisition a(g, portList(ports), frameCount(count, true), seconds(timeout),
                           ringFrames(ring));
             return a.collect();
           },
           py::arg("count"), py::arg("ports") = std::vector<int>{0, 1}, py::arg("timeout") = 10.0,
           py::arg("ring") = py::none(),
           "Acquires count frames on several ports at once: a dict port -> velmora.Frames.")
      .def("frames",
           [](const std::shared_ptr<Grabber>& g, std::vector<int> ports, py::object count,
              double timeout, py::object ring) {
             return std::make_shared<Acquisition>(g, portList(ports), frameCount(count, false),
                                                  seconds(timeout), ringFrames(ring));
           },
           py::arg("ports") = std::vector<int>{0, 1}, py::arg("count") = py::none(),
           py::arg("timeout") = 10.0, py::arg("ring") = py::none(),
           "A velmora.Stream over several ports, frames in turn as they arrive.")
      .def("save_config",
           [](Grabber& g, py::handle path) {
             velmora::python::saveConfig(g, velmora::python::fileName(path));
           },
           py::arg("path"), "Saves both ports' settings to a configuration file (name with .mcf).")
      .def("load_config",
           [](Grabber& g, py::handle path) {
             velmora::python::loadConfig(g, velmora::python::fileName(path));
           },
           py::arg("path"), "Loads a configuration file into both ports.")
      .def("__repr__", [](const Grabber& g) {
        return "<velmora.Grabber board " + std::to_string(g.board()) +
               (g.closed() ? " (closed)>" : ">");
      });

  m.def(
      "save_image",
      [](py::handle path, py::handle image) {
        velmora::python::saveImage(velmora::python::fileName(path), image);
      },
      py::arg("path"), py::arg("image"),
      "Writes a 2-D uint8 or uint16 array as a grey .png, .tif or .pgm file (16-bit kept).");

  m.def(
      "open",
      [](unsigned int board, py::object applet) {
        return std::make_shared<Grabber>(
            board, applet.is_none() ? std::string() : velmora::python::fileName(applet));
      },
      py::arg("board") = 0, py::arg("applet") = py::none(),
      R"(Opens the applet (the one of this installation by default) on simulated board 0..3.)");
}
