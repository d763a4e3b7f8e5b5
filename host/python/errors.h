// Failures of the applet, the board and the host library as Python exceptions: velmora.Error
// and its subclasses, each carrying the code, the code's name and the message.
#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

namespace velmora::python {

// Thrown by code running without the GIL; turned into the velmora.Error subclass that fits
// the code when it reaches Python. code 0: a failure without a code (the message says why).
class Failure : public std::runtime_error {
 public:
  Failure(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// Throws Failure(what + ": " + the code's text, code) when result is negative.
void check(int result, const std::string& what);

// Defines velmora.Error and its subclasses (and the small Python-side types that are easier
// written in Python) in the module, and registers the translation of Failure and HostError.
void addErrors(pybind11::module_& m);

}  // namespace velmora::python
