// velmora._native: the applet on a simulated board through the host library, for the pure-
// Python package around it (velmora/__init__.py), which checks the arguments, documents
// the API and gives it its types. Nothing here is public.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "acquisition.h"
#include "errors.h"
#include "features.h"
#include "grabber.h"
#include "parameters.h"

namespace py = pybind11;
using velmora::python::Grabber;

namespace {

// A Python-side port handle; the shared_ptr keeps the Grabber object alive, though not open, for
// as long as any Port exists.
struct Port {
  std::shared_ptr<Grabber> grabber;
  // Range-checked against Grabber::kPorts where Grabber.port() creates it.
  unsigned int index;
};

// None becomes the empty string, which the Grabber constructor replaces with defaultAppletPath().
std::string optionalName(py::handle path) {
  return path.is_none() ? std::string() : velmora::python::fileName(path);
}

}  // namespace

PYBIND11_MODULE(_native, m) {
  m.attr("VERSION") = VELMORA_VERSION;
  // Importing NumPy at module load makes a missing NumPy fail the import instead of a later call.
  py::module_::import("numpy");
  velmora::python::addErrors(m);
  velmora::python::addParameters(m);
  velmora::python::addAcquisition(m);
  velmora::python::addSimulator(m);

  py::class_<Port>(m, "Port")
      .def_property_readonly("index", [](const Port& p) { return p.index; })
      .def_property_readonly("params", [](const Port& p) {
        return velmora::python::makeParameters(p.grabber, p.index);
      })
      .def("stop", [](const Port& p) {
        // requestStop only signals the acquisitions; the call() after it takes the grabber's lock
        // and retries any stop still pending.
        p.grabber->requestStop(p.index);
        // A stop that failed earlier is finished now, once the board lets it.
        if (!p.grabber->closed())
          p.grabber->call([&](velmora::host::Applet&) { p.grabber->finishStop(p.index); });
      })
      .def("save_lut",
           [](const Port& p, py::handle path) {
             velmora::python::saveLut(*p.grabber, p.index, velmora::python::fileName(path));
           })
      .def("load_lut",
           [](const Port& p, py::handle path) {
             velmora::python::loadLut(*p.grabber, p.index, velmora::python::fileName(path));
           })
      .def("set_shading",
           [](const Port& p, py::object offsets, py::object gains, bool enable) {
             velmora::python::setShading(*p.grabber, p.index, offsets, gains, enable);
           })
      .def("load_shading",
           [](const Port& p, py::object dark, py::object bright) {
             velmora::python::loadShading(*p.grabber, p.index, dark, bright);
           })
      .def("calibrate_shading",
           [](const Port& p, int frames, py::object dark, py::object bright,
              const std::string& darkCamera, const std::string& brightCamera,
              const std::string& checkCamera, const std::string& scene, bool pacing,
              int timeoutSeconds) {
             // Scene and pacing are passed beside the request rather than inside it.
             velmora::host::ShadingCalibrationRequest request;
             request.port = p.index;
             request.frames = frames;
             // fileName raises TypeError for None or other non-path values, so both files must be
             // given as paths.
             request.darkPath = velmora::python::fileName(dark);
             request.brightPath = velmora::python::fileName(bright);
             request.darkCamera = darkCamera;
             request.brightCamera = brightCamera;
             request.checkCamera = checkCamera;
             request.timeoutSeconds = timeoutSeconds;
             return velmora::python::calibrateShading(*p.grabber, request, scene, pacing);
           })
      .def("clear_shading",
           [](const Port& p) { velmora::python::clearShading(*p.grabber, p.index); })
      .def("xml", [](const Port& p) { return velmora::python::parameterXml(*p.grabber, p.index); });

  // The shared_ptr holder lets Port and Parameters objects share ownership with the Python
  // Grabber.
  py::class_<Grabber, std::shared_ptr<Grabber>>(m, "Grabber")
      .def(py::init([](unsigned int board, py::object applet) {
             // "applet" has no default, so Python must pass it; None selects the installation's
             // applet.
             return std::make_shared<Grabber>(board, optionalName(applet));
           }),
           py::arg("board"), py::arg("applet"))
      .def("close", &Grabber::close)
      .def_property_readonly("closed", &Grabber::closed)
      .def_property_readonly("board", &Grabber::board)
      .def_property_readonly("applet_path", &Grabber::appletPath)
      .def_property_readonly("applet_id",
                             [](Grabber& g) {
                               // Read under the grabber's lock with the GIL released.
                               return g.call([](velmora::host::Applet& a) { return a.appletId(); });
                             })
      // For tests of the ring's reuse.
      .def("ring",
           [](Grabber& g, unsigned int port) {
             // The port is checked before the lock is taken, so a bad index raises IndexError
             // without touching the applet.
             if (port >= Grabber::kPorts) throw py::index_error("no such port");
             // The tuple reaches Python as (memory handle as int, frames, frame bytes).
             return g.call([&](velmora::host::Applet&) { return g.ringInfo(port); });
           })
      .def("port", [](const std::shared_ptr<Grabber>& g, unsigned int index) {
        // The returned Port shares ownership of g.
        if (index >= Grabber::kPorts) throw py::index_error("no such port");
        return Port{g, index};
      })
      .def_property_readonly("sim", [](const std::shared_ptr<Grabber>& g) {
        // The simulator object receives the shared pointer rather than a raw reference.
        return velmora::python::makeSimulator(g);
      })
      .def("save_config",
           [](Grabber& g, py::handle path) {
             velmora::python::saveConfig(g, velmora::python::fileName(path));
           })
      .def("load_config", [](Grabber& g, py::handle path) {
        // The path is converted to bytes by fileName before any configuration work starts.
        velmora::python::loadConfig(g, velmora::python::fileName(path));
      });

  m.def("save_image", [](py::handle path, py::handle image) {
    // The path is validated and encoded before the image is looked at.
    velmora::python::saveImage(velmora::python::fileName(path), image);
  });
}
