#include "velmora_host/configuration.h"

#include <algorithm>
#include <utility>

#include "velmora_errors.h"
#include "velmora_host/acquisition.h"
#include "velmora_host/errors.h"
#include "velmora_host/file_checks.h"

namespace velmora::host {

namespace {

// The lines of the applet's report on its last load; its export is outside the list every
// applet has, so an applet without it reports nothing.
std::vector<std::string> lastLoadReport(Applet& applet) {
  auto report = reinterpret_cast<Fg_getLoadConfigRefused_t>(
      applet.library().symbol("Fg_getLoadConfigRefused"));
  std::vector<std::string> lines;
  unsigned int size = 0;
  if (!report || report(applet.fg(), nullptr, &size) != 0 || size <= 1) return lines;
  std::string text(size, '\0');
  if (report(applet.fg(), text.data(), &size) != 0 || size == 0) return lines;
  text.resize(size - 1);
  for (size_t from = 0; from < text.size();) {
    const size_t end = std::min(text.find('\n', from), text.size());
    if (end > from) lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// "cannot load cam.mcf while port A acquires: FG_WIDTH, FG_HEIGHT may not change during
// acquisition", from report lines "Port A FG_WIDTH=512".
std::string heldMessage(const std::string& file, const std::vector<std::string>& held) {
  std::vector<std::pair<char, std::string>> values;
  bool portA = false, portB = false;
  for (const std::string& line : held) {
    if (line.size() < 8 || line.compare(0, 5, "Port ") != 0) continue;
    const char port = line[5];
    const std::string rest = line.substr(7);
    values.emplace_back(port, rest.substr(0, rest.find('=')));
    (port == 'A' ? portA : portB) = true;
  }
  if (values.empty())
    return "cannot load " + file +
           " while a port acquires: its values may not change during acquisition";
  const bool both = portA && portB;
  std::string text = "cannot load " + file + " while " +
                     (both ? std::string("ports A and B acquire") :
                             std::string("port ") + values.front().first + " acquires") + ": ";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) text += ", ";
    text += values[i].second;
    if (both) text += std::string(" (port ") + values[i].first + ")";
  }
  return text + " may not change during acquisition";
}

}  // namespace

std::vector<std::string> loadConfiguration(Applet& applet, const std::string& file) {
  if (!applet.exports().Fg_loadConfig)
    throw HostError("cannot load " + file + ": the applet has no Fg_loadConfig");
  const int r = applet.exports().Fg_loadConfig(applet.fg(), file.c_str());
  if (r == ERR_ACQUISITION_ACTIVE) throw HostError(heldMessage(file, lastLoadReport(applet)), r);
  if (r < 0) {
    // The applet answers every unusable file with one code: the file itself tells why.
    const std::string cause = fileProblem(FileKind::Configuration, FileUse::Read, file);
    throw HostError("cannot load " + file + ": " +
                        (cause.empty() ? describeAnyError(r)
                                       : cause + " (" + describeAnyError(r) + ")"),
                    r);
  }
  return lastLoadReport(applet);
}

}  // namespace velmora::host
