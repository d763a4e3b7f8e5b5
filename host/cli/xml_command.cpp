// velmora xml: the GenApi description of one port, to stdout or a file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common.h"

namespace velmora::cli {

namespace {

// Writes the GenApi XML description of one port after applying any settings. The description is
// read with the applet's export in two calls: first a null buffer returns the size, then a buffer
// of that size is filled. Text up to the first null goes either to stdout or through writeWhole,
// which writes a ".part" file beside the target and renames it only after the data and the close
// both succeed.
struct XmlArgs {
  std::string port = "A";
  std::string output;  // empty: stdout
  std::vector<std::string> assignments;
};

// The file appears under its name only when complete.
bool writeWhole(const std::string& path, const char* data, size_t size) {
  // On any failure the temporary file is removed and the target stays as it was.
  const std::string temp = path + ".part";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "velmora: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  // Writing and closing are checked separately, so the file is closed even after a short write.
  const bool written = std::fwrite(data, 1, size, f) == size;
  const bool closed = std::fclose(f) == 0;
  std::error_code ec;
  if (written && closed) std::filesystem::rename(temp, path, ec);
  if (!written || !closed || ec) {
    std::fprintf(stderr, "velmora: cannot write %s\n", path.c_str());
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

int runXml(const CommonOptions& options, const XmlArgs& args) {
  const unsigned int port = portIndex(args.port);
  auto applet = openApplet(options);
  if (!applySettings(*applet, port, args.assignments)) return 1;
  const auto getXml = applet->exports().Fg_getParameterInfoXML;
  if (!getXml) {
    std::fprintf(stderr, "velmora: the applet has no Fg_getParameterInfoXML export\n");
    return 1;
  }
  // The size query counts the closing null.
  unsigned int size = 0;
  // A null buffer asks only for the size.
  int r = getXml(applet->fg(), static_cast<int>(port), nullptr, &size);
  if (r < 0) return reportFailure("the description size of port " + std::string(1, 'A' + port) +
                                      " cannot be read",
                                  r);
  if (size == 0) {
    std::fprintf(stderr, "velmora: the applet reports an empty description\n");
    return 1;
  }
  // Zero-filled, so the text always ends with a null within the buffer, even if the applet fills
  // less.
  std::vector<char> text(size, '\0');
  r = getXml(applet->fg(), static_cast<int>(port), text.data(), &size);
  if (r < 0) return reportFailure("the description cannot be read", r);
  // The length stops at the first null, so the closing null counted in the size is never written.
  const size_t length = strnlen(text.data(), text.size());

  if (args.output.empty()) {
    if (std::fwrite(text.data(), 1, length, stdout) != length || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "velmora: cannot write the description to stdout\n");
      return 1;
    }
    return 0;
  }
  return writeWhole(args.output, text.data(), length) ? 0 : 1;
}

}  // namespace

void addXmlCommand(CLI::App& app, const CommonOptions& options, int& exitCode) {
  CLI::App* cmd =
      app.add_subcommand("xml", "Write the GenApi XML description of a port");
  auto args = std::make_shared<XmlArgs>();
  addPortOption(cmd, args->port);
  cmd->add_option("-o,--output", args->output, "File to write (default: stdout)");
  addSettingsOption(cmd, args->assignments);
  cmd->callback([&options, &exitCode, args] { exitCode = runXml(options, *args); });
}

}  // namespace velmora::cli
