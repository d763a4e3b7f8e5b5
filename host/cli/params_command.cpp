// velmora params: every parameter of a port with its type, value, limits, access and category.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common.h"
#include "velmora_host/parameters.h"

namespace velmora::cli {

namespace {

// Wide cells (long enumeration lists) overflow their column instead of widening it for all.
constexpr size_t kMaxColumn = 40;

int runParams(const CommonOptions& options, const std::string& portText) {
  const unsigned int port = portIndex(portText);
  auto applet = openApplet(options);
  const host::ParameterCatalog catalog(*applet, port);

  std::vector<std::vector<std::string>> rows;
  rows.push_back({"ID", "NAME", "TYPE", "VALUE", "LIMITS", "ACCESS", "CATEGORY"});
  for (const auto& p : catalog.all()) {
    std::string value;
    const int32_t access = host::queryAccess(*applet, p.id, port);
    const int r = host::readValue(*applet, p, port, value);
    // A parameter that cannot be read still gets its row: a write-only one says so, any
    // other names the refusal.
    if (r < 0)
      value = access >= 0 && (access & FG_PARAMETER_ACCESS_READ) == 0 ? "— (write-only)" : "— (" + errorName(r) + ")";
    rows.push_back({std::to_string(p.id), p.fgName, host::typeName(p.type), value,
                    host::limitsText(*applet, p, port), host::accessText(access),
                    p.category.empty() ? "-" : p.category});
  }

  // Columns count characters, not bytes (the dash is one character of three bytes).
  auto columns = [](const std::string& s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
  };
  std::vector<size_t> width(rows.front().size(), 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c)
      width[c] = std::max(width[c], std::min(columns(row[c]), kMaxColumn));
  std::printf("Parameters of port %c (%zu)\n", host::portLetter(port), rows.size() - 1);
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 == row.size()) break;
      const size_t n = columns(row[c]);
      line += std::string(n < width[c] ? width[c] - n + 2 : 2, ' ');
    }
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

}  // namespace

void addParamsCommand(CLI::App& app, const CommonOptions& options, int& exitCode) {
  CLI::App* cmd = app.add_subcommand("params", "List every parameter of a port");
  auto port = std::make_shared<std::string>("A");
  addPortOption(cmd, *port);
  cmd->callback([&options, &exitCode, port] { exitCode = runParams(options, *port); });
}

}  // namespace velmora::cli
