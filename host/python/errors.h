// Failures of the applet, the board and the host library as Python exceptions. The classes
// and the table from codes to classes are the package's own (velmora/errors.py); this side
// says what failed, with the code and, where it is known, the cause.
#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

#include "velmora_host/file_checks.h"

namespace velmora::python {

// How a code is to be read.
enum class FailureKind {
  Code,       // by the code's row in the table
  Board,      // a board operation of an acquisition (DMA start, wait, stop) failed
  File,       // a file the applet or the board could not use; path and errno say which
  BoardInUse  // the board is open in this process already
};

// Thrown by code running without the GIL; turned into the velmora exception that fits when
// it reaches Python. code 0: a failure without a code (the message says why).
class Failure : public std::runtime_error {
 public:
  Failure(const std::string& what, int code, FailureKind kind = FailureKind::Code,
          std::string path = {}, int errnum = 0, std::string cause = {})
      : std::runtime_error(what), code_(code), kind_(kind), path_(std::move(path)),
        errno_(errnum), cause_(std::move(cause)) {}
  int code() const { return code_; }
  FailureKind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  int errnum() const { return errno_; }
  const std::string& cause() const { return cause_; }

 private:
  int code_;
  FailureKind kind_;
  std::string path_;
  int errno_;
  std::string cause_;
};

// Throws Failure(what + ": " + the code's text, code) when result is negative.
void check(int result, const std::string& what);

// The same for a board operation of an acquisition: the applet answers every board failure
// it has no code of its own for with ERR_INVALID_PARAMETER, whose text (an unknown parameter)
// would mislead; such a failure is the board's.
void checkBoard(int result, const std::string& what);
// A failure of a board operation as Failure (a HostError's code and text, say).
[[noreturn]] void throwBoardFailure(const std::string& what, int code);

// The same for a file operation: the cause the CLI names ("no such file", "the name must
// contain .mcf") and the errno that fits it, with the file's name.
void checkFile(int result, const std::string& what, host::FileKind kind, host::FileUse use,
               const std::string& path);

// Registers the translation of Failure and HostError into the package's exceptions.
void addErrors(pybind11::module_& m);

}  // namespace velmora::python
