// Operating-system services: dynamic loading, own-module path, sleep, monotonic
// counter and thread id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::os {

// Raw dynamic loading. Null on failure; never throws.
void* loadLibrary(const char* path);
void* findSymbol(void* library, const char* name);
void unloadLibrary(void* library);

// A loaded module with its path. An owning object unloads the module when it is
// destroyed; a non-owning one leaves it loaded for the life of the process.
class DynamicLibrary {
 public:
  DynamicLibrary(void* module, bool owning, std::string path)
      : module_(module), owning_(owning), path_(std::move(path)) {}
  ~DynamicLibrary() {
    if (owning_ && module_ != nullptr) unloadLibrary(module_);
  }
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  void* module() const { return module_; }
  bool owning() const { return owning_; }
  const std::string& path() const { return path_; }
  void* symbol(const char* name) const { return findSymbol(module_, name); }

 private:
  void* module_;
  bool owning_;
  std::string path_;
};

// File name of the module (executable or shared library) that contains `address`,
// written NUL-terminated into buffer. Returns its length, or -1 when the module is
// unknown, the name is empty or it does not fit (a truncated name is never returned).
int moduleFileName(const void* address, char* buffer, std::size_t size);

void sleepMs(uint32_t milliseconds);

// Monotonic counter in ticks of performanceFrequency() per second (ns here).
int64_t performanceCounter();
int64_t performanceFrequency();

// Id of the calling thread; never 0, so 0 can mean "no thread".
uint32_t currentThreadId();

// The whole content of a regular file of at most maxBytes. False, with `out` unspecified, for a
// missing or unreadable file, anything not a regular file (a FIFO or device is opened without
// waiting and refused), a larger file, or one whose size changed while it was read.
bool readRegularFile(const char* path, std::size_t maxBytes, std::vector<uint8_t>& out);

}  // namespace velmora::os
