/*
 * Python-facing operations on a grabber's applet beyond parameters and frames: configuration and
 * knee-LUT files, line shading from arrays, reference images or a calibration, the GenApi XML,
 * image files and the simulated board. The Python arguments are checked first, before any board
 * work starts. The work then runs inside grabber.call on the applet. Host errors are rethrown as
 * Failure with the file cause and errno where one can be found, so the translator in errors.cpp
 * raises the fitting exception. Simulator holds the shared grabber and gives Python the board's
 * camera, signal, fault, pacing, overtrigger and register calls.
 */
#include "features.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "errors.h"
#include "parameters.h"
#include "velmora_host/configuration.h"
#include "velmora_host/errors.h"
#include "velmora_host/file_checks.h"
#include "velmora_host/image_file.h"
#include "velmora_host/shading_calibration.h"
#include "velmora_host/sim_options.h"
#include "velmora_params.h"
#include "zefo_hw.h"

namespace py = pybind11;

namespace velmora::python {

namespace {

// The largest gain the coefficient format holds (with the widest shift).
constexpr double kMaxGain = 262140.0 / 32768.0;

// For port 1 this yields " on port " plus the letter host::portLetter gives.
std::string onPort(unsigned int port) { return std::string(" on port ") + host::portLetter(port); }

// The name is written before the action value, so the save or load that the action starts finds
// it. A save is checked as a write of the file, a load as a read.
void fileAction(Grabber& grabber, unsigned int port, const std::string& path, int32_t action,
                const std::string& what) {
  grabber.call([&](host::Applet& applet) {
    setText(applet, port, FG_KNEE_LUT_FILE, path, "the LUT file name is refused");
    int32_t value = action;
    checkFile(applet.exports().Fg_setParameterWithType(applet.fg(), FG_KNEE_LUT_SAVE_LOAD_FILE,
                                                       &value, port, FG_PARAM_TYPE_INT32_T),
              what, host::FileKind::KneeLut,
              action == FG_SAVE_LUT_TO_FILE ? host::FileUse::Write : host::FileUse::Read, path);
  });
}

// The value of key in a "key=value,key=value" text, empty when it has none.
std::string settingOf(const std::string& text, const std::string& key) {
  // For "a=1,b=2" and key "b": the first pass takes "a=1" (start 0, end 3), the second takes "b=2"
  // (start 4, end 7) and returns "2". For an empty text the one pass sees "" and ends. The first
  // match wins, and a value keeps any later '='.
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(',', start), text.size());
    const std::string pair = text.substr(start, end - start);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == key) return pair.substr(eq + 1);
    start = end + 1;
  }
  return {};
}

// A 1-D float array of at most capacity values within lo..hi; empty for None.
std::vector<float> coefficients(py::handle value, const char* what, double lo, double hi) {
  // None gives an empty vector. An empty array also gives one, but setShading still counts that
  // array as given.
  if (value.is_none()) return {};
  // str and bytes are refused by type name before any conversion is tried.
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()))
    throw py::type_error(std::string(what) + " are an array of numbers, not " +
                         std::string(py::str(py::type::of(value).attr("__name__"))));
  // ensure converts any sequence to a contiguous float32 array. On failure it returns null with a
  // Python error set, which is cleared and replaced by this message.
  const auto array = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(value);
  if (!array) {
    PyErr_Clear();
    throw py::type_error(std::string(what) + " are an array of numbers");
  }
  if (array.ndim() != 1) throw py::value_error(std::string(what) + " are one value per pixel (1-D)");
  std::vector<float> out(array.data(), array.data() + array.size());
  // The negated test also rejects NaN, because every comparison with NaN is false. For gains
  // 0..kMaxGain, a value of 9.0 fails at its pixel index.
  for (size_t x = 0; x < out.size(); ++x)
    if (!(out[x] >= lo && out[x] <= hi))
      throw py::value_error(std::string(what) + " must lie within " + std::to_string(lo) + ".." +
                            std::to_string(hi) + "; pixel " + std::to_string(x) + " is " +
                            std::to_string(out[x]));
  return out;
}

// Mode and enables for the corrections that were given, as a reference-image load sets them.
void enableShading(host::Applet& applet, unsigned int port, bool offsets, bool gains) {
  // Offsets alone give SHADING_SUB, both give SHADING_SUB | SHADING_MULT. Only the enables of the
  // given corrections are written.
  const int32_t mode = (offsets ? SHADING_SUB : 0) | (gains ? SHADING_MULT : 0);
  setInt(applet, port, FG_LINESHADING_MODE, mode, "the shading mode is refused");
  if (offsets) setInt(applet, port, FG_LINESHADING_SUB_ENABLE, FG_ON, "the offset correction is refused");
  if (gains) setInt(applet, port, FG_LINESHADING_MULT_ENABLE, FG_ON, "the gain correction is refused");
}

// Fg_AllocShading .. Fg_FreeShading, freed however the filling ends.
class ShadingManager {
 public:
  // Allocates the port's manager and takes access to it. A null manager is a Failure with code 0.
  ShadingManager(host::Applet& applet, unsigned int port) : applet_(applet) {
    const auto& x = applet.exports();
    manager_ = x.Fg_AllocShading(applet.fg(), 0, static_cast<int>(port));
    if (manager_ == nullptr)
      throw Failure("the applet gives no shading manager" + onPort(port), 0);
    x.Shad_GetAccess(applet.fg(), manager_);
  }
  // Access is freed before the manager, also when a coefficient write threw.
  ~ShadingManager() {
    const auto& x = applet_.exports();
    x.Shad_FreeAccess(applet_.fg(), manager_);
    x.Fg_FreeShading(applet_.fg(), manager_);
  }
  ShadingManager(const ShadingManager&) = delete;
  ShadingManager& operator=(const ShadingManager&) = delete;
  ShadingMaster* get() const { return manager_; }

 private:
  host::Applet& applet_;
  ShadingMaster* manager_ = nullptr;
};

}  // namespace

// A negative result becomes a file failure for writing, with the path.
void saveConfig(Grabber& grabber, const std::string& path) {
  grabber.call([&](host::Applet& applet) {
    checkFile(applet.exports().Fg_saveConfig(applet.fg(), path.c_str()),
              "cannot save the configuration to " + path, host::FileKind::Configuration,
              host::FileUse::Write, path);
  });
}

void loadConfig(Grabber& grabber, const std::string& path) {
  grabber.call([&](host::Applet& applet) {
    try {
      host::loadConfiguration(applet, path);
    } catch (const host::HostError& e) {
      // A load held back by a running DMA names the values that held it; any other failure
      // is the file's, with its cause.
      if (e.code() == ERR_ACQUISITION_ACTIVE || e.code() >= 0) throw;
      checkFile(e.code(), "cannot load the configuration " + path, host::FileKind::Configuration,
                host::FileUse::Read, path);
    }
  });
}

void saveLut(Grabber& grabber, unsigned int port, const std::string& path) {
  fileAction(grabber, port, path, FG_SAVE_LUT_TO_FILE, "cannot save the knee LUT to " + path);
}

void loadLut(Grabber& grabber, unsigned int port, const std::string& path) {
  fileAction(grabber, port, path, FG_LOAD_LUT_FROM_FILE, "cannot load the knee LUT from " + path);
}

void setShading(Grabber& grabber, unsigned int port, py::handle offsetsIn, py::handle gainsIn,
                bool enable) {
  // Both arrays are checked and converted before grabber.call, so bad input raises without
  // touching the applet.
  const std::vector<float> offsets = coefficients(offsetsIn, "offsets", 0.0, 1.0);
  const std::vector<float> gains = coefficients(gainsIn, "gains", 0.0, kMaxGain);
  // An empty array counts as given; only two Nones are refused.
  if (offsetsIn.is_none() && gainsIn.is_none())
    throw py::value_error("give offsets, gains or both");
  grabber.call([&](host::Applet& applet) {
    const auto& x = applet.exports();
    Fg_Struct* fg = applet.fg();
    {
      ShadingManager manager(applet, port);
      // Every length is checked against the manager's line length before the first coefficient is
      // written.
      const size_t capacity = static_cast<size_t>(x.Shad_GetMaxLine(fg, manager.get()));
      if (offsets.size() > capacity || gains.size() > capacity)
        throw py::value_error("the shading holds at most " + std::to_string(capacity) +
                              " pixels per line");
      for (size_t i = 0; i < offsets.size(); ++i)
        check(x.Shad_SetSubValueLine(fg, manager.get(), static_cast<int>(i), 0, offsets[i]),
              "offset of pixel " + std::to_string(i) + " refused" + onPort(port));
      for (size_t i = 0; i < gains.size(); ++i)
        check(x.Shad_SetMultValueLine(fg, manager.get(), static_cast<int>(i), 0, gains[i]),
              "gain of pixel " + std::to_string(i) + " refused" + onPort(port));
      // The coefficients go to the board only here, after every value was set.
      check(x.Shad_WriteActLine(fg, manager.get(), 0),
            "the shading coefficients could not be downloaded" + onPort(port));
    }
    if (enable) enableShading(applet, port, !offsetsIn.is_none(), !gainsIn.is_none());
  });
}

void loadShading(Grabber& grabber, unsigned int port, py::handle dark, py::handle bright) {
  const std::string darkName = dark.is_none() ? std::string() : fileName(dark);
  const std::string brightName = bright.is_none() ? std::string() : fileName(bright);
  // Empty names (None) mean no image. One of the two is enough.
  if (darkName.empty() && brightName.empty())
    throw py::value_error("give a dark or a bright image (or both)");
  grabber.call([&](host::Applet& applet) {
    try {
      host::loadShadingReferences(applet, port, darkName, brightName);
    } catch (const host::HostError& e) {
      // The image the CLI would name as the cause.
      for (const std::string& name : {darkName, brightName}) {
        if (name.empty()) continue;
        const std::string cause =
            host::fileProblem(host::FileKind::ReferenceImage, host::FileUse::Read, name);
        if (!cause.empty())
          throw Failure("cannot load the reference image " + name + onPort(port) + ": " + cause +
                            " (" + host::describeAnyError(e.code()) + ")",
                        e.code(), FailureKind::File, name,
                        host::fileProblemErrno(host::FileKind::ReferenceImage,
                                               host::FileUse::Read, name),
                        cause);
      }
      throw;
    }
  });
}

py::object calibrateShading(Grabber& grabber, const host::ShadingCalibrationRequest& request,
                            const std::string& scene, bool pacing) {
  const host::ShadingCalibrationResult r = grabber.call([&](host::Applet& applet) {
    const uint32_t board = applet.boardHandle();
    // If the board refuses, check throws before Restore exists, so no restore runs.
    check(ZefoSimSetPacing(board, pacing ? 1 : 0), "the board refuses the pacing");
    // The pacing as the grabber had it, whatever the calibration's end.
    struct Restore {
      Grabber& grabber;
      uint32_t board;
      // The destructor sets the board back to grabber.pacing however the lambda ends, thrown
      // exceptions included.
      ~Restore() { ZefoSimSetPacing(board, grabber.pacing ? 1 : 0); }
    } restore{grabber, board};
    // An empty scene keeps the camera's current scene.
    if (!scene.empty())
      host::configureCamera(applet, host::CameraSettings{{request.port}, "scene=" + scene});
    return host::calibrateShading(applet, request);
  });
  // The result is converted after grabber.call has returned, into a dict of four
  // velmora.Uniformity objects.
  py::object uniformity = py::module_::import("velmora").attr("Uniformity");
  auto convert = [&](const host::ColumnUniformity& u) {
    return uniformity(u.columns, u.mean, u.minimum, u.maximum, u.sigmaPercent, u.sigmaLsb8,
                      u.peakToPeakLsb8);
  };
  py::dict out;
  out["dark"] = convert(r.dark);
  out["bright"] = convert(r.bright);
  out["before"] = convert(r.before);
  out["after"] = convert(r.after);
  return out;
}

void clearShading(Grabber& grabber, unsigned int port) {
  grabber.call([&](host::Applet& applet) {
    setInt(applet, port, FG_CLEAR_SHADINGDATA, 1, "cannot clear the shading");
  });
}

std::string parameterXml(Grabber& grabber, unsigned int port) {
  return grabber.call([&](host::Applet& applet) {
    const auto get = applet.exports().Fg_getParameterInfoXML;
    unsigned int size = 0;
    // The first call, with a null buffer, only fills in size. The second fills a buffer of that
    // size.
    check(get(applet.fg(), static_cast<int>(port), nullptr, &size),
          "no parameter description" + onPort(port));
    std::string text(size, '\0');
    check(get(applet.fg(), static_cast<int>(port), text.data(), &size),
          "no parameter description" + onPort(port));
    // The text is cut at its first NUL, so a terminator counted in size is not returned.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    return text;
  });
}

void saveImage(const std::string& path, py::handle image) {
  // The extension comes only from a dot in the last path component. In "out.d/img" the dot (3)
  // lies before the slash (5), so there is no format.
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of('/');
  const auto format = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                          ? std::nullopt
                          : host::parseImageFormat(path.substr(dot + 1));
  if (!format) throw py::value_error(path + ": the name ends in .png, .tif, .tiff or .pgm");
  if (!py::isinstance<py::array>(image))
    throw py::type_error("an image is a NumPy array, not " +
                         std::string(py::str(py::type::of(image).attr("__name__"))));
  auto array = py::reinterpret_borrow<py::array>(image);
  const bool wide = array.dtype().is(py::dtype::of<uint16_t>());
  if (!wide && !array.dtype().is(py::dtype::of<uint8_t>()))
    throw py::type_error("an image is uint8 or uint16, not " + std::string(py::str(array.dtype())));
  if (array.ndim() != 2) throw py::value_error("an image has two axes (height, width)");
  // The writer takes 16-bit samples little-endian, rows without gaps.
  array = py::array::ensure(py::module_::import("numpy").attr("ascontiguousarray")(
      array, wide ? py::dtype("<u2") : py::dtype::of<uint8_t>()));
  const int height = static_cast<int>(array.shape(0)), width = static_cast<int>(array.shape(1));
  const auto* data = static_cast<const uint8_t*>(array.data());
  // The GIL is released only for the write; array, a local, keeps the buffer alive until the
  // function returns.
  WithoutGil released;
  host::writeGreyImage(path, *format, width, height, wide ? 2 : 1, data);
}

std::string settingsText(py::handle settings, const py::kwargs& keys) {
  std::string text;
  if (!settings.is_none()) {
    if (!py::isinstance<py::str>(settings))
      throw py::type_error("settings are a \"key=value,key=value\" str");
    text = settings.cast<std::string>();
  }
  py::module_ os = py::module_::import("os");
  for (const auto& [k, v] : keys) {
    const std::string key = py::str(k);
    std::string value;
    // bool is tested before int, because a Python bool is also an int. True gives "1".
    if (py::isinstance<py::bool_>(v))
      value = v.cast<bool>() ? "1" : "0";
    else if (py::isinstance<py::float_>(v))
      value = py::str(py::repr(v));
    else if (py::isinstance<py::str>(v) || py::isinstance<py::int_>(v) || PyIndex_Check(v.ptr()))
      value = py::str(v);
    else if (py::hasattr(v, "__fspath__"))
      value = py::str(os.attr("fspath")(v));
    else
      throw py::type_error(key + " takes a str, int, float, bool or path, not " +
                           std::string(py::str(py::type::of(v).attr("__name__"))));
    // Commas and equals signs separate the pairs; inside a value they would change its meaning.
    if (value.find_first_of(",=") != std::string::npos)
      throw py::value_error(key + " = '" + value + "' contains ',' or '='");
    // Keywords follow the settings text in call order: settings "scene=web" with depth=12 gives
    // "scene=web,depth=12".
    text += (text.empty() ? "" : ",") + key + "=" + value;
  }
  return text;
}

namespace {

struct Simulator {
  std::shared_ptr<Grabber> grabber;

  // Runs f on the board handle inside grabber.call and returns f's result.
  int board(const std::function<int(uint32_t)>& f) {
    return grabber->call([&](host::Applet& applet) { return f(applet.boardHandle()); });
  }
};

unsigned int portIndex(int port) {
  // Accepts 0 up to Grabber::kPorts - 1; a negative port raises IndexError, not a Python-style
  // index from the end.
  if (port < 0 || port >= static_cast<int>(Grabber::kPorts))
    throw py::index_error("port " + std::to_string(port) + " does not exist (0 or 1)");
  return static_cast<unsigned int>(port);
}

}  // namespace

void addSimulator(py::module_& m) {
  py::class_<Simulator>(m, "Simulator", R"(The simulated board under the applet.

    camera(port, ...) and signals(...) set up what the board's cameras and trigger inputs
    produce; inject_fault() makes one board operation fail, for tests of error handling.)")
      .def("camera",
           [](Simulator& self, int port, py::object settings, py::kwargs keys) {
             const unsigned int p = portIndex(port);
             const std::string text = settingsText(settings, keys);
             self.grabber->call([&](host::Applet& applet) {
               try {
                 host::configureCamera(applet, host::CameraSettings{{p}, text});
               } catch (const host::HostError& e) {
                 // Only a file error with a file= setting is explained. Any other HostError goes
                 // on unchanged.
                 const std::string file = settingOf(text, "file");
                 if (e.code() != ZEFO_ERR_FILE || file.empty()) throw;
                 std::error_code ec;
                 const auto status = std::filesystem::status(file, ec);
                 // Missing gives ENOENT, a directory EISDIR, anything else EINVAL. A status that
                 // cannot be read also counts as missing, because exists() is false for it.
                 const int errnum = !std::filesystem::exists(status)       ? ENOENT
                                    : std::filesystem::is_directory(status) ? EISDIR
                                                                            : EINVAL;
                 const std::string cause =
                     errnum == ENOENT ? "no such file" : "cannot be read as an image";
                 throw Failure(std::string(e.what()) + ": " + cause + " (" +
                                   host::describeAnyError(e.code()) + ")",
                               e.code(), FailureKind::File,
                               file, errnum, cause);
               }
             });
           },
           py::arg("port"), py::arg("settings") = py::none(),
           R"(Sets up the port's simulated camera, on top of its current settings:
    fg.sim.camera(0, scene="web", depth=12) or fg.sim.camera(0, "scene=web,depth=12").
    A bad key or value raises velmora.BoardError and changes nothing.)")
      .def("signals",
           [](Simulator& self, py::object settings, py::kwargs keys) {
             const std::string text = settingsText(settings, keys);
             self.grabber->call(
                 [&](host::Applet& applet) { host::configureSignals(applet, text); });
           },
           py::arg("settings") = py::none(),
           R"(Sets up the trigger board's signal sources: fg.sim.signals(in0="pulses/100/10").)")
      .def("inject_fault",
           [](py::object self, const std::string& what, int code) {
             // Code 0 would clear the fault, so clearing is left to clear_fault.
             if (code >= 0) throw py::value_error("a fault's code is negative");
             check(self.cast<Simulator&>().board([&](uint32_t b) {
               return ZefoSimInjectFault(b, what.c_str(), code);
             }), "the board cannot inject the fault \"" + what + "\"");
           },
           py::arg("what"), py::arg("code"),
           R"(Makes a board operation fail with code until cleared: "configure", "dma-start",
    "dma-stop", "buffer-status", "dma-wait", "camera-status", "write:<register>",
    "read:<register>"; code 0 clears it.)")
      .def("clear_fault",
           [](Simulator& self, const std::string& what) {
             check(self.board([&](uint32_t b) { return ZefoSimInjectFault(b, what.c_str(), 0); }),
                   "the board cannot clear the fault \"" + what + "\"");
           },
           py::arg("what"))
      .def_property(
          "pacing", [](const Simulator& self) { return self.grabber->pacing.load(); },
          [](Simulator& self, bool on) {
            // The grabber's flag changes only after the board has accepted the new pacing. The
            // restore in calibrateShading relies on this flag.
            check(self.board([&](uint32_t b) { return ZefoSimSetPacing(b, on ? 1 : 0); }),
                  "the board refuses the pacing");
            self.grabber->pacing = on;
          },
          "Lines at the camera's line rate (True, the default) or as fast as possible.")
      .def("overtriggers",
           [](Simulator& self, int port) {
             const unsigned int p = portIndex(port);
             int64_t n = 0;
             // The count leaves through n. The lambda's return only reports a negative n to
             // grabber.call.
             self.board([&](uint32_t b) {
               n = ZefoSimOvertriggerCount(b, p);
               return n < 0 ? static_cast<int>(n) : 0;
             });
             // min keeps every count of 0 or more at 0 for check, so a large count never overflows
             // the int. A negative count is reported as its error code.
             check(static_cast<int>(std::min<int64_t>(n, 0)), "no overtrigger count");
             return n;
           },
           py::arg("port"),
           "Lines the port's camera lost to overtrigger in its latest acquisition.")
      .def("register",
           [](Simulator& self, const std::string& name) {
             uint64_t value = 0;
             // The value arrives through the pointer argument; the return code only says whether
             // the name is known.
             check(self.board([&](uint32_t b) { return ZefoSimReadRegister(b, name.c_str(), &value); }),
                   "the board has no register \"" + name + "\"");
             return value;
           },
           py::arg("name"), "The current value of a board register, by name.");
}

py::object makeSimulator(std::shared_ptr<Grabber> grabber) {
  // The Simulator holds its own copy of the shared_ptr, so the Python object keeps the grabber
  // alive.
  return py::cast(Simulator{std::move(grabber)});
}

}  // namespace velmora::python
