/*
 * Turns failures of the C++ side into Python exceptions. check, checkBoard and checkFile throw
 * Failure for a negative result, with the code's text and, for files, the cause and errno the host
 * library finds. The translator that addErrors registers catches Failure or host::HostError when
 * it reaches Python, and hands message, code, the code's name, kind, path, errno and cause to
 * velmora.errors._from_native. The object it returns becomes the pending exception.
 */
#include "errors.h"

#include "velmora_errors.h"
#include "velmora_host/acquisition.h"
#include "velmora_host/errors.h"
#include "zefo_hw.h"

namespace py = pybind11;

namespace velmora::python {

namespace {

// "ERR_OUT_OF_RANGE" of an applet code, "ZEFO_ERR_TIMEOUT" of a board code, "" otherwise.
std::string nameOf(int code) {
  if (code == 0) return {};
  // The applet's own table is tried first. Only a code it does not know is looked up as a board
  // code.
  if (const VelmoraErrorInfo* info = velmora_error_info(code)) return info->name;
  // The host library's text is "<code> <NAME>: <meaning>".
  const std::string text = host::describeBoardError(code);
  // For a text "7 AB: c" the space is at 1 and the colon at 4, so the name is substr(2, 2), "AB".
  const auto space = text.find(' ');
  const auto colon = text.find(':');
  // A text that lacks either separator, or has its colon before the first space, yields no name
  // rather than a wrong slice.
  if (space == std::string::npos || colon == std::string::npos || colon < space) return {};
  return text.substr(space + 1, colon - space - 1);
}

const char* kindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::Board: return "board";
    case FailureKind::File: return "file";
    case FailureKind::BoardInUse: return "in-use";
    case FailureKind::Code: break;
  }
  // Code, and any value outside the enumerators, read as "code".
  return "code";
}

// Sets the pending Python exception (a failure to build it leaves that failure pending).
void setError(const std::string& message, int code, FailureKind kind, const std::string& path,
              int errnum, const std::string& cause) {
  try {
    py::object make = py::module_::import("velmora.errors").attr("_from_native");
    // The path is decoded with the file-system encoding, so bytes that are not UTF-8 survive. A
    // null result leaves a Python error set, which the next line throws.
    py::object filename = path.empty() ? py::object(py::none())
                                       : py::reinterpret_steal<py::object>(
                                             PyUnicode_DecodeFSDefault(path.c_str()));
    if (!filename) throw py::error_already_set();
    py::object error = make(message, code, nameOf(code), kindName(kind), filename,
                            errnum != 0 ? py::object(py::int_(errnum)) : py::object(py::none()),
                            cause);
    // The built object is raised with its own class as the type, so the class _from_native picked
    // is the one Python sees.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  } catch (py::error_already_set& e) {
    // A failure while building (import, decode, call) stays pending in place of the intended
    // exception.
    e.restore();
  }
}

}  // namespace

void check(int result, const std::string& what) {
  // Only negative results fail; zero and positive ones pass.
  if (result < 0) throw Failure(what + ": " + host::describeAnyError(result), result);
}

void throwBoardFailure(const std::string& what, int code) {
  // Here the text of ERR_INVALID_PARAMETER would name a parameter, so the message shows only the
  // number and blames the board.
  if (code == ERR_INVALID_PARAMETER)
    throw Failure(what + ": the board failed (" + std::to_string(code) +
                      "; the applet passes on no code of the board's for this failure)",
                  code, FailureKind::Board);
  throw Failure(what + ": " + host::describeAnyError(code), code, FailureKind::Board);
}

void checkBoard(int result, const std::string& what) {
  if (result < 0) throwBoardFailure(what, result);
}

void checkFile(int result, const std::string& what, host::FileKind kind, host::FileUse use,
               const std::string& path) {
  if (result >= 0) return;
  const std::string cause = host::fileProblem(kind, use, path);
  const std::string text = host::describeAnyError(result);
  throw Failure(what + ": " + (cause.empty() ? text : cause + " (" + text + ")"), result,
                FailureKind::File, path, host::fileProblemErrno(kind, use, path), cause);
}

void addErrors(py::module_&) {
  py::register_exception_translator([](std::exception_ptr p) {
    if (!p) return;
    try {
      std::rethrow_exception(p);
    } catch (const Failure& e) {
      // An exception of any other type leaves the lambda, so pybind11's other translators handle
      // it.
      setError(e.what(), e.code(), e.kind(), e.path(), e.errnum(), e.cause());
    } catch (const host::HostError& e) {
      setError(e.what(), e.code(), FailureKind::Code, {}, 0, {});
    }
  });
}

}  // namespace velmora::python
