// velmora boards: the simulated boards there are, with the applet and design each runs.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "common.h"
#include "velmora_host/errors.h"
#include "zefo_hw.h"

namespace velmora::cli {

namespace {

// The applet loaded the design runtime to give the board its design; that runtime, already in
// this process, knows the design's name by the handle the applet reports.
std::string designName(const host::AppletLibrary& lib) {
  // Returns "no design" when the applet has no Info export, when the query fails (negative result)
  // or when it reports a zero handle.
  intptr_t handle = 0;
  if (!lib.exports().Info || lib.info(kQueryDesignHandle, 0, 0, &handle, nullptr) < 0 || !handle)
    return "no design";
  // RTLD_NOLOAD returns a handle only if the runtime is already loaded in this process and never
  // loads it. Without it the name falls back to the handle's number, such as "design 3".
  void* runtime = dlopen("libhwdrt.so", RTLD_NOW | RTLD_NOLOAD);
  if (!runtime) return "design " + std::to_string(handle);
  using NameFn = const char* (*)(uint32_t);
  auto name = reinterpret_cast<NameFn>(dlsym(runtime, "HwdGetDesignName"));
  const char* text = name ? name(static_cast<uint32_t>(handle)) : nullptr;
  // A null or empty name also falls back to the number. The text is copied into the string before
  // dlclose drops this reference to the runtime.
  std::string result = text && *text ? text : "design " + std::to_string(handle);
  dlclose(runtime);
  return result;
}

int runBoards(const CommonOptions& options) {
  auto lib = loadApplet(options);
  intptr_t nameAddress = 0;
  std::string applet = "applet";
  // The display name comes back as an address in the last output argument and is read as a C
  // string. Without an Info export, or when the query fails or returns 0, the label stays
  // "applet".
  if (lib->exports().Info && lib->info(kQueryDisplayName, 0, 0, nullptr, &nameAddress) >= 0 &&
      nameAddress)
    applet = reinterpret_cast<const char*>(nameAddress);
  // The design type is queried once and printed for every board; it is 0 when there is no Info
  // export.
  const int designType = lib->exports().Info ? lib->info(kQueryDesignType, 0, 0, nullptr, nullptr) : 0;

  std::printf("%-6s %-9s %-31s %s\n", "BOARD", "CAMERAS", "APPLET", "DESIGN");
  int count = 0;
  // Ends at the first index that ZefoOpenBoard refuses.
  for (unsigned int index = 0;; ++index) {
    uint32_t handle = 0;
    if (ZefoOpenBoard(index, &handle) < 0) break;  // boards are numbered without gaps
    std::string cameras;
    // Bit 0 of each port's extended status marks a camera. With cameras on both ports this gives
    // "A,B".
    for (int port = 0; port < 2; ++port)
      if (ZefoGetCameraStatusExtended(handle, port) & 1)
        cameras += cameras.empty() ? std::string(1, 'A' + port) : "," + std::string(1, 'A' + port);
    // The board is closed before host::Applet opens the same index.
    ZefoCloseBoard(handle);
    std::string design;
    std::string loaded = "-";
    try {
      // A board whose applet cannot be opened gets the error in its DESIGN column, and the listing
      // goes on to the next board.
      host::Applet opened(lib, index);
      char id[32];
      std::snprintf(id, sizeof id, " (id 0x%X)", static_cast<unsigned>(opened.appletId()));
      design = applet + id;
      char type[32];
      std::snprintf(type, sizeof type, " (type %d)", designType);
      loaded = designName(*lib) + type;
    } catch (const host::HostError& e) {
      design = std::string("cannot open the applet: ") + e.what();
    }
    std::printf("%-6u %-9s %-31s %s\n", index, cameras.empty() ? "-" : cameras.c_str(),
                design.c_str(), loaded.c_str());
    ++count;
  }
  // An empty listing still prints the header, then exits with a failure.
  if (count == 0) {
    std::fprintf(stderr, "velmora: no board found\n");
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

void addBoardsCommand(CLI::App& app, const CommonOptions& options, int& exitCode) {
  CLI::App* cmd = app.add_subcommand("boards", "List the boards with the applet and design each runs");
  cmd->callback([&options, &exitCode] { exitCode = runBoards(options); });
}

}  // namespace velmora::cli
