/*
 * Maps a port's applet parameters to Python values and back. readParameter and writeParameter
 * choose a C type from the description's ParamType, convert and check the Python value first
 * (integerOf, doubleOf, fileName), and make each applet call through Grabber::call, passing the
 * status to check with a message. ParameterMap, bound as Parameters, resolves a key by FG name or
 * id through Grabber::find and then reads, writes or describes the parameter. describe asks the
 * port for current access and limits and keeps the catalog's values wherever a query fails. The
 * knee LUT is the one custom structure handled, as an array of KNEE_LUT_POINTS doubles.
 */
#include "parameters.h"

#include <pybind11/numpy.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "errors.h"
#include "velmora_host/board_tables.h"
#include "velmora_knee_lut.h"
#include "velmora_params.h"

namespace py = pybind11;

namespace velmora::python {

namespace {

// String values are written by the applet into the caller's buffer without a size.
constexpr size_t kTextBuffer = 4096;

// The FG name plus the port letter, used in error messages.
std::string where(const host::ParameterDescription& p, unsigned int port) {
  return p.fgName + " of port " + host::portLetter(port);
}

// The name of the value's type, for example "float" for 1.5.
std::string typeNameOf(py::handle value) { return py::str(py::type::of(value).attr("__name__")); }

[[noreturn]] void wrongType(const host::ParameterDescription& p, const char* wanted,
                            py::handle value) {
  throw py::type_error(p.fgName + " takes " + wanted + ", not " + typeNameOf(value));
}

// The velmora package supplies the Entry, EnumEntry and Parameter classes; repeated imports come
// from sys.modules.
py::object velmoraAttr(const char* name) { return py::module_::import("velmora").attr(name); }

// Callers treat a negative result as failure, either through check or by falling back.
int getRaw(host::Applet& applet, int id, void* value, unsigned int port, int type) {
  return applet.exports().Fg_getParameterWithType(applet.fg(), id, value, port, type);
}

int setRaw(host::Applet& applet, int id, const void* value, unsigned int port, int type) {
  return applet.exports().Fg_setParameterWithType(applet.fg(), id, value, port, type);
}

// An integer-like value (int, bool, NumPy integers: anything with __index__) within lo..hi.
int64_t integerOf(const host::ParameterDescription& p, py::handle value, int64_t lo, int64_t hi) {
  // True is an int to Python, but never the number meant.
  if (!PyIndex_Check(value.ptr()) || PyBool_Check(value.ptr())) wrongType(p, "an int", value);
  // PyNumber_Index calls __index__, so NumPy integers become a Python int; a null result leaves
  // the Python error set, which is raised as is.
  const auto v = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!v) throw py::error_already_set();
  int overflow = 0;
  // overflow catches values beyond long long; together with the bound check, 2**32 for an int32
  // parameter or -1 for a register raises ValueError naming the range.
  const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (overflow != 0 || x < lo || x > hi)
    throw py::value_error(p.fgName + " = " + py::str(static_cast<py::handle>(v)).cast<std::string>() + " is outside " +
                          std::to_string(lo) + ".." + std::to_string(hi));
  return x;
}

double doubleOf(const host::ParameterDescription& p, py::handle value) {
  // bool is refused here for the same reason as in integerOf.
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || PyBool_Check(value.ptr()))
    wrongType(p, "a number", value);
  // Accepts anything with __float__ or __index__; -1.0 with an error set means the conversion
  // failed, which is cleared and reported as TypeError.
  const double v = PyFloat_AsDouble(value.ptr());
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    wrongType(p, "a number", value);
  }
  // Infinities pass on to the applet; only NaN is refused here.
  if (std::isnan(v)) throw py::value_error(p.fgName + " cannot be NaN");
  return v;
}

py::object enumValue(const host::ParameterDescription& p, int32_t v) {
  // A value listed in the description becomes velmora.Entry(value, name); an unlisted value comes
  // back as a plain int.
  for (const auto& e : p.entries)
    if (e.value == v) return velmoraAttr("Entry")(v, e.name);
  return py::int_(v);
}

std::string entryList(const host::ParameterDescription& p) {
  std::string s;
  // Comma-separated entry names, used in the "not an entry" message.
  for (const auto& e : p.entries) s += (s.empty() ? "" : ", ") + e.name;
  return s;
}

py::object readKneeLut(Grabber& grabber, unsigned int port) {
  // Channel 0 is read under the lock; an array_t built from a pointer with no base owns a copy, so
  // the vector can go out of scope.
  const std::vector<double> curve = grabber.call(
      [&](host::Applet& applet) { return host::readKneeCurve(applet, port, 0); });
  return py::array_t<double>(static_cast<py::ssize_t>(curve.size()), curve.data());
}

void writeKneeLut(Grabber& grabber, unsigned int port, const host::ParameterDescription& p,
                  py::handle value) {
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()))
    wrongType(p, "an array of numbers", value);
  // ensure converts any sequence to a C-contiguous double array; failure returns null with a
  // Python error set, which is cleared and reported as TypeError.
  const auto curve =
      py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(value);
  if (!curve) {
    PyErr_Clear();
    wrongType(p, "an array of numbers", value);
  }
  // Exactly one dimension of KNEE_LUT_POINTS values; a 2-D array of the same total size is
  // refused.
  if (curve.ndim() != 1 || curve.size() != KNEE_LUT_POINTS)
    throw py::value_error(p.fgName + " takes a curve of " + std::to_string(KNEE_LUT_POINTS) +
                          " points");
  // A vector of its own that lives until the applet call returns, since data.values points into
  // it.
  std::vector<double> points(curve.data(), curve.data() + curve.size());
  for (double v : points)
    if (!std::isfinite(v)) throw py::value_error(p.fgName + " points must be finite");
  grabber.call([&](host::Applet& applet) {
    KneeLutData data{};
    // The curve keeps the kind and flag it has; only its points change.
    check(getRaw(applet, FG_KNEE_LUT, &data, port, FG_PARAM_TYPE_AUTO),
          "cannot read " + where(p, port));
    // The struct read above keeps the applet's other fields; only the point data, channel 0 and
    // count are replaced.
    data.values = points.data();
    data.channel = 0;
    data.count = KNEE_LUT_POINTS;
    check(setRaw(applet, FG_KNEE_LUT, &data, port, FG_PARAM_TYPE_AUTO),
          "the curve is refused for " + where(p, port));
  });
}

}  // namespace

// Accepts str, bytes or any os.PathLike; os.fspath then os.fsencode give bytes in the filesystem
// encoding, so str names holding undecodable bytes round-trip.
std::string fileName(py::handle value) {
  py::module_ os = py::module_::import("os");
  if (!py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value) &&
      !py::hasattr(value, "__fspath__"))
    throw py::type_error("a file name is a str, bytes or path object, not " + typeNameOf(value));
  const std::string bytes = py::bytes(os.attr("fsencode")(os.attr("fspath")(value)));
  // The name reaches the applet as a C string, where an embedded NUL would cut it short.
  if (bytes.find('\0') != std::string::npos)
    throw py::value_error("a file name cannot contain a NUL character");
  return bytes;
}

void setInt(host::Applet& applet, unsigned int port, int id, int32_t value, const char* what) {
  // The status goes to check with the caller's description and the port letter.
  check(setRaw(applet, id, &value, port, FG_PARAM_TYPE_INT32_T),
        std::string(what) + " on port " + host::portLetter(port));
}

void setText(host::Applet& applet, unsigned int port, int id, const std::string& text,
             const char* what) {
  check(setRaw(applet, id, text.c_str(), port, FG_PARAM_TYPE_CHAR_PTR),
        std::string(what) + " on port " + host::portLetter(port));
}

py::object readParameter(Grabber& grabber, unsigned int port,
                         const host::ParameterDescription& p) {
  // One message serves every failed read below.
  const std::string what = "cannot read " + where(p, port);
  switch (p.type) {
    case host::ParamType::Int:
    case host::ParamType::Enum:
    case host::ParamType::Unknown: {
      // Undescribed records are read as integers, with room for anything small.
      alignas(8) unsigned char buf[64] = {};
      check(grabber.call([&](host::Applet& a) {
        return getRaw(a, p.id, buf, port, FG_PARAM_TYPE_INT32_T);
      }), what);
      // memcpy takes the first four bytes of the buffer, whatever the applet wrote past them.
      int32_t v;
      std::memcpy(&v, buf, sizeof v);
      // Int and Unknown come back as plain ints; only Enum is mapped to an entry.
      return p.type == host::ParamType::Enum ? enumValue(p, v) : py::int_(v);
    }
    case host::ParamType::Register: {
      // Read as unsigned, so register values of 2**31 and above stay positive in Python.
      uint32_t v = 0;
      check(grabber.call([&](host::Applet& a) {
        return getRaw(a, p.id, &v, port, FG_PARAM_TYPE_UINT32_T);
      }), what);
      return py::int_(v);
    }
    case host::ParamType::Double: {
      double v = 0;
      check(grabber.call([&](host::Applet& a) {
        return getRaw(a, p.id, &v, port, FG_PARAM_TYPE_DOUBLE);
      }), what);
      return py::float_(v);
    }
    case host::ParamType::String: {
      // Zero-filled 4096 bytes, so a short answer is already terminated.
      std::vector<char> buf(kTextBuffer, '\0');
      check(grabber.call([&](host::Applet& a) {
        return getRaw(a, p.id, buf.data(), port, FG_PARAM_TYPE_CHAR_PTR);
      }), what);
      // Forces a terminator even when the applet fills the whole buffer.
      buf.back() = '\0';
      // File names are bytes to the applet; undecodable bytes survive a round trip.
      return py::reinterpret_steal<py::str>(PyUnicode_DecodeFSDefault(buf.data()));
    }
    case host::ParamType::Custom:
      // The knee LUT is the only Custom parameter with a Python value; others fall through to the
      // TypeError.
      if (p.id == FG_KNEE_LUT) return readKneeLut(grabber, port);
      break;
  }
  throw py::type_error(p.fgName + " is a structure of its own that has no Python value");
}

void writeParameter(Grabber& grabber, unsigned int port, const host::ParameterDescription& p,
                    py::handle value) {
  // Built from repr before any conversion, so the message shows the value as the caller gave it,
  // for example "FG_WIDTH = 512 refused on port ...".
  const std::string what = p.fgName + " = " + std::string(py::str(py::repr(value))) +
                           " refused on port " + host::portLetter(port);
  // Each write takes the grabber's lock and passes its status to check with the message above.
  auto set = [&](const void* v, int type) {
    check(grabber.call([&](host::Applet& a) { return setRaw(a, p.id, v, port, type); }), what);
  };
  switch (p.type) {
    case host::ParamType::Int:
    case host::ParamType::Unknown: {
      // Unknown is written like Int, as an int32 within INT32_MIN..INT32_MAX.
      const auto v = static_cast<int32_t>(integerOf(p, value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
      set(&v, FG_PARAM_TYPE_INT32_T);
      return;
    }
    case host::ParamType::Register: {
      // Registers accept 0..UINT32_MAX; a negative int raises ValueError before reaching the
      // applet.
      const auto v = static_cast<uint32_t>(
          integerOf(p, value, 0, std::numeric_limits<uint32_t>::max()));
      set(&v, FG_PARAM_TYPE_UINT32_T);
      return;
    }
    case host::ParamType::Double: {
      const double v = doubleOf(p, value);
      set(&v, FG_PARAM_TYPE_DOUBLE);
      return;
    }
    case host::ParamType::Enum: {
      if (py::isinstance<py::str>(value)) {
        // By entry name or second text, as the command line takes them.
        const std::string text = value.cast<std::string>();
        // A non-empty problem from writeValue is reported as "not an entry" with the entry list;
        // otherwise the applet's status code is checked.
        const host::WriteResult r = grabber.call(
            [&](host::Applet& a) { return host::writeValue(a, p, port, text); });
        if (!r.problem.empty())
          throw py::value_error("'" + text + "' is not an entry of " + p.fgName + " (" +
                                entryList(p) + ")");
        check(r.code, what);
        return;
      }
      // A numeric value is not compared with the entries; the applet decides whether to accept it.
      const auto v = static_cast<int32_t>(integerOf(p, value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
      set(&v, FG_PARAM_TYPE_INT32_T);
      return;
    }
    case host::ParamType::String: {
      // The same acceptance as fileName, tested first so the TypeError names the parameter.
      if (!py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value) &&
          !py::hasattr(value, "__fspath__"))
        wrongType(p, "a str", value);
      const std::string text = fileName(value);
      set(text.c_str(), FG_PARAM_TYPE_CHAR_PTR);
      return;
    }
    case host::ParamType::Custom:
      if (p.id == FG_KNEE_LUT) return writeKneeLut(grabber, port, p, value);
      break;
  }
  // Also reached for Custom parameters other than the knee LUT.
  throw py::type_error(p.fgName + " is a structure of its own that cannot be set from Python");
}

}  // namespace velmora::python

namespace velmora::python {

namespace {

// What Port.params is: the port's parameters by FG name or id.
struct ParameterMap {
  // Shared ownership keeps the grabber alive as long as this Parameters object.
  std::shared_ptr<Grabber> grabber;
  unsigned int port;

  // A str looks up by FG name; an int-like value other than bool looks up by id; any other key
  // type raises TypeError.
  host::ParameterDescription find(py::handle key) const {
    std::optional<host::ParameterDescription> p;
    if (py::isinstance<py::str>(key))
      p = grabber->find(port, key.cast<std::string>());
    else if (PyIndex_Check(key.ptr()) && !py::isinstance<py::bool_>(key)) {
      int overflow = 0;
      const long long id = PyLong_AsLongLongAndOverflow(py::int_(py::reinterpret_borrow<py::object>(key)).ptr(), &overflow);
      // An id that overflows or lies outside int32 is not looked up, so it ends in KeyError like
      // any unknown id.
      if (overflow == 0 && id >= INT32_MIN && id <= INT32_MAX) p = grabber->find(port, static_cast<int>(id));
    }
    else
      throw py::type_error("parameters are named by their FG name (str) or id (int), not " +
                           typeNameOf(key));
    // The KeyError carries the key's repr.
    if (!p) throw py::key_error(py::str(py::repr(key)));
    return *p;
  }
};

py::object describe(Grabber& grabber, unsigned int port, const host::ParameterDescription& p) {
  // Limits and access as the port reports them now; the tree node is the fallback.
  int32_t access = p.access;
  py::object lo = py::none(), hi = py::none(), step = py::none();
  grabber.call([&](host::Applet& applet) {
    // A negative answer means the port gave no access, so the description's value is kept.
    const int32_t a = host::queryAccess(applet, p.id, port);
    if (a >= 0) access = a;
  });
  // The parameter id ORed with the query flags asks the port for its current minimum and maximum.
  const int minId = static_cast<int>(p.id | FG_PARAMETER_QUERY_MIN);
  const int maxId = static_cast<int>(p.id | FG_PARAMETER_QUERY_MAX);
  switch (p.type) {
    case host::ParamType::Int: {
      int32_t l = p.intMin, h = p.intMax;
      grabber.call([&](host::Applet& a) {
        // Each bound falls back to the description on its own, so a port may report one and not
        // the other.
        if (getRaw(a, minId, &l, port, FG_PARAM_TYPE_INT32_T) < 0) l = p.intMin;
        if (getRaw(a, maxId, &h, port, FG_PARAM_TYPE_INT32_T) < 0) h = p.intMax;
      });
      lo = py::int_(l), hi = py::int_(h), step = py::int_(p.intStep);
      break;
    }
    // Register limits come only from the description, reread as unsigned: an intMax of -1 shows as
    // 4294967295.
    case host::ParamType::Register:
      lo = py::int_(static_cast<uint32_t>(p.intMin));
      hi = py::int_(static_cast<uint32_t>(p.intMax));
      step = py::int_(1);
      break;
    case host::ParamType::Double: {
      double l = p.doubleMin, h = p.doubleMax;
      grabber.call([&](host::Applet& a) {
        if (getRaw(a, minId, &l, port, FG_PARAM_TYPE_DOUBLE) < 0) l = p.doubleMin;
        if (getRaw(a, maxId, &h, port, FG_PARAM_TYPE_DOUBLE) < 0) h = p.doubleMax;
      });
      lo = py::float_(l), hi = py::float_(h), step = py::float_(p.doubleStep);
      break;
    }
    // String, Enum, Unknown and Custom parameters keep None for min, max and step.
    default: break;
  }
  py::object enumEntry = velmoraAttr("EnumEntry");
  py::list entries;
  // Each entry becomes EnumEntry(name, value, description), in the description's order.
  for (const auto& e : p.entries) entries.append(enumEntry(e.name, e.value, e.description));
  return velmoraAttr("Parameter")(
      py::arg("id") = p.id, py::arg("name") = p.fgName, py::arg("display_name") = p.displayName,
      py::arg("type") = host::typeName(p.type), py::arg("category") = p.category,
      py::arg("unit") = p.unit, py::arg("access") = host::accessText(access),
      py::arg("min") = lo, py::arg("max") = hi, py::arg("step") = step,
      py::arg("entries") = py::tuple(entries), py::arg("file_filter") = p.fileFilter,
      py::arg("port") = port);
}

}  // namespace

void addParameters(py::module_& m) {
  py::class_<ParameterMap>(m, "Parameters", R"(The parameters of one port, by FG name or id.

    params["FG_WIDTH"] reads a value in its Python type (int, float, str, an Entry for an
    enumeration, a NumPy array for the knee LUT curve); params["FG_WIDTH"] = 512 sets it.
    A value of the wrong Python type raises TypeError before it reaches the applet; a
    value the applet refuses raises a velmora.Error subclass. Iterating gives the names;
    describe() and descriptions() give names, types, limits, access, categories and
    enumeration entries.)")
      .def("__getitem__",
           [](const ParameterMap& self, py::handle key) {
             return readParameter(*self.grabber, self.port, self.find(key));
           })
      .def("__setitem__",
           [](const ParameterMap& self, py::handle key, py::handle value) {
             writeParameter(*self.grabber, self.port, self.find(key), value);
           })
      .def("__contains__",
           [](const ParameterMap& self, py::handle key) {
             // TypeError becomes False as well, so "1.5 in params" answers False instead of
             // raising.
             try {
               self.find(key);
               return true;
             } catch (const py::key_error&) {
               return false;
             } catch (const py::type_error&) {
               return false;
             }
           })
      .def("__len__", [](const ParameterMap& self) { return self.grabber->catalog(self.port)->all().size(); })
      .def("__iter__",
           [](const ParameterMap& self) {
             py::list names;
             // Names come in the catalog's order, the same order as keys() and descriptions().
             for (const auto& p : self.grabber->catalog(self.port)->all()) names.append(p.fgName);
             return py::iter(names);
           })
      .def("keys",
           [](const ParameterMap& self) {
             py::list names;
             for (const auto& p : self.grabber->catalog(self.port)->all()) names.append(p.fgName);
             return names;
           },
           "The FG names of the port's parameters, in id order.")
      .def("get",
           [](const ParameterMap& self, py::handle key, py::object fallback) -> py::object {
             // Only KeyError yields the default; a TypeError for a bad key type and any read
             // failure propagate.
             std::optional<host::ParameterDescription> p;
             try {
               p = self.find(key);
             } catch (const py::key_error&) {
               return fallback;
             }
             return readParameter(*self.grabber, self.port, *p);
           },
           py::arg("key"), py::arg("default") = py::none(),
           "The value, or default when the port has no such parameter.")
      .def("describe",
           [](const ParameterMap& self, py::handle key) {
             return describe(*self.grabber, self.port, self.find(key));
           },
           py::arg("key"), "A velmora.Parameter: the description of one parameter.")
      .def("descriptions",
           [](const ParameterMap& self) {
             py::list out;
             const auto catalog = self.grabber->catalog(self.port);
             // Each description makes its own locked calls, several per parameter, rather than one
             // call for the whole port.
             for (const auto& p : catalog->all()) out.append(describe(*self.grabber, self.port, p));
             return out;
           },
           "Every parameter's description (velmora.Parameter), in id order.")
      .def("__repr__", [](const ParameterMap& self) {
        return "<velmora.Parameters of port " + std::string(1, host::portLetter(self.port)) + ">";
      });
}

py::object makeParameters(std::shared_ptr<Grabber> grabber, unsigned int port) {
  // py::cast wraps a copy of the map in a new Python Parameters object.
  return py::cast(ParameterMap{std::move(grabber), port});
}

}  // namespace velmora::python
