// Fg_Log: the applet's text log, one flushed line per message; silent while detached.
#pragma once

#include <cstdio>

class Fg_Log {
 public:
  Fg_Log() = default;
  ~Fg_Log();
  Fg_Log(const Fg_Log&) = delete;
  Fg_Log& operator=(const Fg_Log&) = delete;

  void error(const char* text);
  void info(const char* label, int value);
  void close();

  // Hands the log a stream that it then owns (closes on close() or destruction).
  // Nothing in the applet attaches one; this is for tests and diagnostics.
  void attach(std::FILE* output);
  bool isAttached() const { return stream != nullptr; }

 private:
  std::FILE* stream = nullptr;
};
