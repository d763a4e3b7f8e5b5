/*
 * Puts the platform's loader, module-name, sleep, clock and thread-id calls behind one interface,
 * with a Windows branch and a POSIX branch chosen at compile time. In both branches module names
 * pass through copyName, which refuses an empty or too long name instead of truncating it. The
 * POSIX branch also reads a whole regular file within a size limit, opening it in a way that never
 * waits.
 */
#include "velmora_os/os.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace velmora::os {

namespace {

// Returns the length copied, or -1; size must exceed the length to leave room for the terminator,
// so a 5-character name needs a size of at least 6.
int copyName(const char* name, char* buffer, std::size_t size) {
  if (name == nullptr || buffer == nullptr || size == 0) return -1;
  const std::size_t length = std::strlen(name);
  if (length == 0 || length >= size) return -1;
  std::memcpy(buffer, name, length + 1);
  return static_cast<int>(length);
}

}  // namespace

#ifdef _WIN32

void* loadLibrary(const char* path) {
  return path != nullptr ? reinterpret_cast<void*>(LoadLibraryA(path)) : nullptr;
}

void* findSymbol(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unloadLibrary(void* library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

int moduleFileName(const void* address, char* buffer, std::size_t size) {
  HMODULE module = nullptr;
  // The unchanged-refcount flag means that looking the module up does not keep it loaded.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &module))
    return -1;
  char name[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(module, name, sizeof name);
  // A length equal to the buffer size means GetModuleFileNameA truncated the name, so it is
  // refused like a failure.
  if (length == 0 || length >= sizeof name) return -1;
  return copyName(name, buffer, size);
}

void sleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

int64_t performanceCounter() {
  LARGE_INTEGER value;
  QueryPerformanceCounter(&value);
  return value.QuadPart;
}

int64_t performanceFrequency() {
  LARGE_INTEGER value;
  QueryPerformanceFrequency(&value);
  return value.QuadPart;
}

uint32_t currentThreadId() { return GetCurrentThreadId(); }

#else

void* loadLibrary(const char* path) {
  // RTLD_NOW resolves every symbol at load, so a missing one fails here and not at its first call;
  // RTLD_LOCAL keeps the library's symbols out of the global namespace.
  return path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
}

void* findSymbol(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

void unloadLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

int moduleFileName(const void* address, char* buffer, std::size_t size) {
  Dl_info info{};
  struct link_map* map = nullptr;
  // RTLD_DL_LINKMAP also returns the loader's link_map entry, whose empty l_name marks the main
  // program.
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return -1;
  // The main program has no name of its own in the loader's list (dladdr hands
  // back argv[0]); the kernel knows its real path.
  if (map != nullptr && map->l_name != nullptr && map->l_name[0] == '\0') {
    char exe[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe);
    // readlink does not terminate its result, and a result that fills the buffer may be truncated,
    // so it is refused.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof exe) return -1;
    exe[length] = '\0';
    return copyName(exe, buffer, size);
  }
  if (info.dli_fname == nullptr || info.dli_fname[0] == '\0') return -1;
  if (info.dli_fname[0] != '/') {
    // Loaded by a relative path: anchor it so that walking up the path means something.
    char* absolute = realpath(info.dli_fname, nullptr);
    if (absolute != nullptr) {
      const int result = copyName(absolute, buffer, size);
      free(absolute);
      return result;
    }
  }
  return copyName(info.dli_fname, buffer, size);
}

void sleepMs(uint32_t milliseconds) {
  struct timespec request;
  request.tv_sec = static_cast<time_t>(milliseconds / 1000);
  request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // nanosleep writes the remaining time back into request, so after a signal only the rest of the
  // interval is slept.
  while (nanosleep(&request, &request) != 0 && errno == EINTR) {
  }
}

int64_t performanceCounter() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Nanoseconds, matching the fixed frequency of 1000000000 returned below.
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int64_t performanceFrequency() { return 1000000000LL; }

uint32_t currentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

bool readRegularFile(const char* path, std::size_t maxBytes, std::vector<uint8_t>& out) {
  if (path == nullptr) return false;
  // O_NONBLOCK lets opening a FIFO return at once instead of waiting for a writer; fstat then
  // refuses it as not a regular file.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) <= maxBytes;
  if (ok) {
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A read of 0 is end of file before the measured size; any error other than EINTR also ends
      // the loop, and the size check below turns both into false.
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // A file that shrank while being read is not the file that was measured.
    ok = done == out.size();
  }
  ::close(fd);
  return ok;
}
#endif

}  // namespace velmora::os
