#include "errors.h"

#include <pybind11/eval.h>

#include <initializer_list>

#include "velmora_errors.h"
#include "velmora_host/acquisition.h"
#include "velmora_host/errors.h"
#include "zefo_hw.h"

namespace py = pybind11;

namespace velmora::python {

namespace {

// The hierarchy is plain Python: exceptions with several bases (ValueError, OSError,
// TimeoutError) are what Python code expects to catch.
constexpr const char* kErrorClasses = R"py(
class Error(Exception):
    """A failure reported by the applet, the simulated board or the host library.

    code: the negative result code (0 when the failure has none), name: the code's name
    (for example "ERR_OUT_OF_RANGE"), message: what failed and why."""

    def __init__(self, message, code=0, name=""):
        super().__init__(message)
        self.message = message
        self.code = code
        self.name = name


class ParameterError(Error, ValueError):
    """A parameter or argument the applet refuses: unknown, out of range, off its step."""


class AccessError(Error):
    """A parameter that cannot be written now: read-only, or not while acquiring."""


class FileError(Error, OSError):
    """A configuration, LUT or reference-image file that cannot be read or written."""


class AcquisitionError(Error):
    """An acquisition that cannot start, stop or deliver."""


class TimeoutError(AcquisitionError, TimeoutError):
    """No picture arrived within the time-out."""


class BoardError(Error):
    """A refusal of the simulated board (a bad camera or signal setting, an injected fault)."""
)py";

struct ClassCodes {
  const char* name;
  std::initializer_list<int> codes;
};

// Codes not listed here raise velmora.Error itself.
const ClassCodes kClasses[] = {
    {"TimeoutError", {ZEFO_ERR_TIMEOUT}},
    {"ParameterError",
     {ERR_INVALID_PARAMETER, ERR_OUT_OF_RANGE, ERR_NOT_ON_STEP, ERR_VALUE_REJECTED,
      ERR_TYPE_NOT_AVAILABLE, ERR_NOT_AVAILABLE, ERR_INVALID_PORT, ERR_BUSY}},
    {"AccessError", {ERR_READ_ONLY, ERR_ACQUISITION_ACTIVE}},
    {"FileError",
     {ERR_CONFIG_FILE, ERR_CONFIG_FILE_CREATE, ERR_REFERENCE_IMAGE, ERR_TOKEN_NOT_FOUND,
      ZEFO_ERR_FILE}},
    {"AcquisitionError",
     {ERR_ALREADY_STARTED, ERR_NOT_STARTED, ERR_DMA_STOP_FAILED, ERR_NOT_CONFIGURED,
      ERR_PICTURE_STATUS, ZEFO_ERR_DMA_BUSY, ZEFO_ERR_DMA_IDLE, ZEFO_ERR_MEM_HANDLE,
      ZEFO_ERR_ABORTED, ZEFO_ERR_NO_MEMORY}},
    {"BoardError",
     {ZEFO_ERR_NO_BOARD_HANDLE, ZEFO_ERR_INVALID_BOARD, ZEFO_ERR_INVALID_ARGUMENT,
      ZEFO_ERR_NOT_CONFIGURED, ZEFO_ERR_INVALID_DESIGN, ZEFO_ERR_INVALID_REGISTER,
      ERR_FUNCTION_NOT_BOUND, ERR_REGISTER_NOT_FOUND}},
};

const char* classFor(int code) {
  for (const auto& c : kClasses)
    for (int k : c.codes)
      if (k == code) return c.name;
  return "Error";
}

// "ERR_OUT_OF_RANGE" of an applet code, "ZEFO_ERR_TIMEOUT" of a board code, "" otherwise.
std::string nameOf(int code) {
  if (const VelmoraErrorInfo* info = velmora_error_info(code)) return info->name;
  // The host library's text is "<code> <NAME>: <meaning>".
  const std::string text = host::describeBoardError(code);
  const auto space = text.find(' ');
  const auto colon = text.find(':');
  if (space == std::string::npos || colon == std::string::npos || colon < space) return {};
  return text.substr(space + 1, colon - space - 1);
}

py::handle module_;

// Sets the pending Python exception (a failure to build it leaves that failure pending).
void setError(const std::string& message, int code) {
  try {
    py::object cls = py::reinterpret_borrow<py::module_>(module_).attr(classFor(code));
    py::object error = cls(message, code, nameOf(code));
    PyErr_SetObject(cls.ptr(), error.ptr());
  } catch (py::error_already_set& e) {
    e.restore();
  }
}

}  // namespace

void check(int result, const std::string& what) {
  if (result < 0) throw Failure(what + ": " + host::describeAnyError(result), result);
}

void addErrors(py::module_& m) {
  module_ = m;  // the module lives as long as the interpreter
  py::exec(kErrorClasses, m.attr("__dict__"));
  py::register_exception_translator([](std::exception_ptr p) {
    if (!p) return;
    try {
      std::rethrow_exception(p);
    } catch (const Failure& e) {
      setError(e.what(), e.code());
    } catch (const host::HostError& e) {
      setError(e.what(), e.code());
    }
  });
}

}  // namespace velmora::python
