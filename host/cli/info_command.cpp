// velmora info: the applet's identification answers and the result of opening it.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "common.h"
#include "velmora_host/errors.h"

namespace velmora::cli {

namespace {

// Sends query to the applet's info entry point with address as the output slot. A negative result
// becomes the described error in parentheses, a zero address becomes "(none)", and any other
// address is read as a NUL-terminated string.
std::string textAnswer(const host::AppletLibrary& lib, int query) {
  intptr_t address = 0;
  const int result = lib.info(query, 0, 0, nullptr, &address);
  if (result < 0) return "(" + host::describeError(result) + ")";
  return address ? std::string(reinterpret_cast<const char*>(address)) : std::string("(none)");
}

int runInfo(const CommonOptions& options) {
  auto lib = loadApplet(options);
  std::printf("Applet:        %s\n", lib->path().c_str());
  // A missing export is listed but does not stop the command; the info queries below run only when
  // the Info export is present.
  for (const auto& name : lib->missingExports())
    std::printf("Missing export: %s\n", name.c_str());
  if (lib->exports().Info != nullptr) {
    std::printf("GUID:          %s\n", textAnswer(*lib, kQueryGuid).c_str());
    std::printf("Description:   %s\n", textAnswer(*lib, kQueryDescription).c_str());
    std::printf("Tags:          %s\n", textAnswer(*lib, kQueryTags).c_str());
    std::printf("Display name:  %s\n", textAnswer(*lib, kQueryDisplayName).c_str());
    // The design type is the return value of info itself, so no output pointers are passed.
    std::printf("Design type:   %d\n", lib->info(kQueryDesignType, 0, 0, nullptr, nullptr));
    intptr_t iconLength = 0;
    intptr_t iconAddress = 0;
    // The result is not checked; iconLength starts at 0, and 0 is what prints if the call leaves
    // it unset.
    lib->info(kQueryIcon, 0, 0, &iconLength, &iconAddress);
    std::printf("Icon:          %" PRIdPTR " bytes (PNG)\n", iconLength);
  }
  // Opening the applet on the board is the only step here that can change the exit code. A
  // HostError goes to stderr and returns kExitFailure, while failed info queries above show only
  // in their text.
  try {
    host::Applet applet(lib, options.board);
    const int id = applet.appletId();
    std::printf("Board %u:       applet id 0x%X (%d)\n", options.board, static_cast<unsigned>(id),
                id);
  } catch (const host::HostError& e) {
    std::fprintf(stderr, "velmora: board %u: %s\n", options.board, e.what());
    return kExitFailure;
  }
  return 0;
}

}  // namespace

void addInfoCommand(CLI::App& app, const CommonOptions& options, int& exitCode) {
  CLI::App* cmd = app.add_subcommand("info", "Identify the applet and open it on a board");
  // options and exitCode are captured by reference, so both must outlive parsing, which runs this
  // callback.
  cmd->callback([&options, &exitCode] { exitCode = runInfo(options); });
}

}  // namespace velmora::cli
