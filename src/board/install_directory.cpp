/*
 * Finds the installation directory and builds and loads maker library paths from it.
 * findInstallDirectory walks up the running module's path for a known subdirectory name and takes
 * the directory above it, falling back to two environment variables. getInstallDirectory runs that
 * search under a spin lock and caches a success in g_directory, while a failure is searched again
 * on the next call. loadMakerLibrary joins the cached directory with bin and the platform's
 * library file name and loads that file.
 */
#include "board/install_directory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "velmora_os/spin_lock.h"

namespace velmora::board {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// Sizes must match first; only the letters A to Z are folded.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // ASCII folding: the host's locale must not change which directories match.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool isInstallSubdirectory(std::string_view name) {
  static constexpr std::string_view kNames[] = {"bin", "dll", "Hardware Applets", "lib", "lib64"};
  for (std::string_view candidate : kNames)
    if (equalsIgnoringCase(name, candidate)) return true;
  return false;
}

// Example: "/opt/x/lib64/libvel.so" checks "lib64" first, which matches, so out becomes "/opt/x".
// For "/opt/x/bin/sub/libvel.so" the component "sub" fails and "bin" one level up matches, again
// giving "/opt/x". The size check keeps every copy inside out.
bool fromModulePath(std::string_view path, char (&out)[kInstallPathSize]) {
  if (path.empty() || path.size() >= kInstallPathSize) return false;
  std::size_t end = path.rfind(kSeparator);
  // No directory part, or the module lies directly in the root.
  if (end == std::string_view::npos || end == 0) return false;
  for (;;) {
    while (end > 0 && path[end - 1] == kSeparator) --end;
    if (end == 0) return false;
    const std::size_t separator = path.rfind(kSeparator, end - 1);
    const std::size_t start = separator == std::string_view::npos ? 0 : separator + 1;
    if (isInstallSubdirectory(path.substr(start, end - start))) {
      std::size_t cut = start;
      while (cut > 0 && path[cut - 1] == kSeparator) --cut;
      std::memcpy(out, path.data(), cut);
      out[cut] = '\0';
      return true;
    }
    // No match: the search moves one component up, and the loop's first step strips the separator
    // left before it.
    end = start;
  }
}

// ZEFODIR5_32 takes precedence over ZEFODIR5. Trailing separators are trimmed but the first
// character is always kept, so "/" stays "/" and "/opt/zefo//" becomes "/opt/zefo". A value longer
// than 1023 characters is cut there.
bool fromEnvironment(EnvLookup env, char (&out)[kInstallPathSize]) {
  if (env == nullptr) return false;
  // An empty value counts as unset: it names no directory (and on Windows an
  // empty variable cannot exist at all).
  const char* value = env("ZEFODIR5_32");
  if (value == nullptr || value[0] == '\0') value = env("ZEFODIR5");
  if (value == nullptr || value[0] == '\0') return false;
  std::size_t length = strnlen(value, kInstallPathSize - 1);
  while (length > 1 && value[length - 1] == kSeparator) --length;
  std::memcpy(out, value, length);
  out[length] = '\0';
  return true;
}

// Guards g_found and g_directory; both are read and written only while it is held.
std::atomic<int32_t> g_lock{0};
bool g_found = false;
char g_directory[kInstallPathSize];

const char* processEnv(const char* name) { return std::getenv(name); }

}  // namespace

// The search writes into a local buffer, so out changes only on success. The environment is asked
// only when the module path gives nothing.
bool findInstallDirectory(const char* modulePath, EnvLookup env, char (&out)[kInstallPathSize]) {
  char found[kInstallPathSize];
  const bool ok = (modulePath != nullptr && fromModulePath(modulePath, found)) ||
                  fromEnvironment(env, found);
  if (ok) std::memcpy(out, found, std::strlen(found) + 1);
  return ok;
}

const char* getInstallDirectory() {
  zefo::templates::platform::SpinLockVariableGuard guard(&g_lock);
  // Once a directory is found it is returned without searching again, always at the same address.
  if (g_found) return g_directory;
  char modulePath[kInstallPathSize];
  // Any address inside this module names the module the applet's code lives in.
  const int length = velmora::os::moduleFileName(reinterpret_cast<const void*>(&getInstallDirectory),
                                                 modulePath, sizeof modulePath);
  // A length of 0 or less means the module path is unknown, so only the environment is searched.
  if (!findInstallDirectory(length > 0 ? modulePath : nullptr, &processEnv, g_directory))
    return nullptr;
  g_found = true;
  return g_directory;
}

void resetInstallDirectoryForTests() {
  zefo::templates::platform::SpinLockVariableGuard guard(&g_lock);
  g_found = false;
  g_directory[0] = '\0';
}

// Example: directory "/opt/x" and name "zefo_hw" give "/opt/x/bin/libzefo_hw.so", 24 characters,
// which needs size 25 or more. At size 24 the buffer is emptied and false returned.
bool makerLibraryPath(const char* directory, const char* name, char* buffer, std::size_t size) {
  if (directory == nullptr || name == nullptr || buffer == nullptr || size == 0) return false;
#ifdef _WIN32
  const int length = std::snprintf(buffer, size, "%s\\bin\\%s.dll", directory, name);
#else
  const int length = std::snprintf(buffer, size, "%s/bin/lib%s.so", directory, name);
#endif
  if (length < 0 || static_cast<std::size_t>(length) >= size) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

// The path buffer has kInstallPathSize bytes, so a directory close to that length fails the fit
// check and nothing is loaded.
std::unique_ptr<velmora::os::DynamicLibrary> loadMakerLibrary(const char* name) {
  const char* directory = getInstallDirectory();
  if (directory == nullptr) return nullptr;
  char path[kInstallPathSize];
  if (!makerLibraryPath(directory, name, path, sizeof path)) return nullptr;
  void* module = velmora::os::loadLibrary(path);
  if (module == nullptr) return nullptr;
  return std::make_unique<velmora::os::DynamicLibrary>(module, false, path);
}

}  // namespace velmora::board
