// Finding the software installation directory and loading the maker's libraries from it.
#pragma once

#include <cstddef>
#include <memory>

#include "velmora_os/os.h"

namespace velmora::board {

constexpr std::size_t kInstallPathSize = 1024;

// Looks up an environment variable; null when it is not set.
using EnvLookup = const char* (*)(const char* name);

// The search itself, free of process state: walks up from the directory of
// modulePath (null = unknown) looking for bin, dll, Hardware Applets, lib or lib64,
// then falls back to ZEFODIR5_32 and ZEFODIR5. Writes the directory into out and
// returns true, or returns false (out untouched) when nothing gives one.
bool findInstallDirectory(const char* modulePath, EnvLookup env, char (&out)[kInstallPathSize]);

// The process-wide directory, searched once under a spin lock and kept once found;
// null while nothing gives one (a later call searches again).
const char* getInstallDirectory();

// Forgets the process-wide directory so that tests can search again.
void resetInstallDirectoryForTests();

// "<dir>/bin/lib<name>.so" (Windows: "<dir>\bin\<name>.dll") into buffer; false when
// it does not fit, so a truncated path is never loaded.
bool makerLibraryPath(const char* directory, const char* name, char* buffer, std::size_t size);

// Loads a maker library from the installation's bin directory. The handle object
// does not own the module: dropping it leaves the library loaded. Null when there is
// no installation directory, the path does not fit or the load fails.
std::unique_ptr<velmora::os::DynamicLibrary> loadMakerLibrary(const char* name);

}  // namespace velmora::board
