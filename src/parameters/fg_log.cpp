/*
 * Writes each message as one tagged line and flushes it at once, printing a null text as (null).
 * Attaching a new stream closes the old owned one; attaching the same stream again changes
 * nothing.
 */
#include "parameters/fg_log.h"

Fg_Log::~Fg_Log() { close(); }

void Fg_Log::error(const char* text) {
  if (stream == nullptr) return;
  std::fprintf(stream, "tessaro::Error >> %s;\n", text != nullptr ? text : "(null)");
  std::fflush(stream);
}

void Fg_Log::info(const char* label, int value) {
  if (stream == nullptr) return;
  std::fprintf(stream, "tessaro::Info >> %s >> %d;\n", label != nullptr ? label : "(null)", value);
  std::fflush(stream);
}

void Fg_Log::close() {
  if (stream == nullptr) return;
  std::fflush(stream);
  std::fclose(stream);
  stream = nullptr;
}

void Fg_Log::attach(std::FILE* output) {
  if (output == stream) return;
  close();
  stream = output;
}
