// Error texts for the host side: applet codes and board (zefo_hw) codes.
#pragma once

#include <stdexcept>
#include <string>

namespace velmora::host {

// "-2070 ERR_INVALID_PARAMETER: unknown parameter id or argument out of range";
// a code outside the table gives "-N (unknown error code)".
std::string describeError(int code);

// The same for the simulated board's ZEFO_ERR_* codes.
std::string describeBoardError(int code);

// A failure of the host library; code() is the negative code involved, or 0 when the
// failure has none (for example an applet file that cannot be loaded).
class HostError : public std::runtime_error {
 public:
  HostError(const std::string& what, int code = 0) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace velmora::host
