// velmora: command-line host of the applet.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "common.h"
#include "velmora_host/errors.h"

namespace {

using namespace velmora::cli;

constexpr const char* kFooter =
    "Exit codes: 0 success, 1 failure (the message on stderr says why), 2 usage error, "
    "130 grab stopped by Ctrl-C.\nRun 'velmora COMMAND --help' for a command's options.";

size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Usage and the command list on stderr, for a call that named no (known) command.
int usage(CLI::App& app, const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "velmora: %s\n", problem.c_str());
  std::fprintf(stderr, "%s", app.help().c_str());
  return kExitUsage;
}

int unknownCommand(CLI::App& app, const std::string& word) {
  std::string best;
  size_t bestDistance = 3;  // further away is no likely slip
  for (const CLI::App* sub : app.get_subcommands({})) {
    const size_t d = editDistance(word, sub->get_name());
    if (d < bestDistance || (sub->get_name().rfind(word, 0) == 0 && !word.empty())) {
      bestDistance = std::min(d, bestDistance);
      best = sub->get_name();
    }
  }
  std::string problem = "unknown command '" + word + "'";
  if (!best.empty()) problem += "; did you mean '" + best + "'?";
  return usage(app, problem);
}

}  // namespace

int main(int argc, char** argv) {
  // Results on stdout and errors on stderr stay in order when both go to one pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  CLI::App app{"Velmora applet host: acquire, inspect and configure the applet on a simulated "
               "Tessaro board",
               "velmora"};
  app.fallthrough();
  app.footer(kFooter);
  app.set_version_flag("--version", std::string("velmora ") + VELMORA_VERSION);

  CommonOptions options;
  int exitCode = kExitOk;
  // Listed in the help in this order; a new command is one more entry.
  for (AddCommand add : {addInfoCommand, addBoardsCommand, addParamsCommand, addGetCommand,
                         addSetCommand, addGrabCommand, addConfigCommand, addLutCommand,
                         addShadingCommand, addXmlCommand, addMontageCommand, addViewCommand})
    add(app, options, exitCode);
  // "velmora help grab" is "velmora grab --help"; handled before parsing, as the words
  // after "help" would otherwise be taken as the command itself.
  app.add_subcommand("help", "Show the commands, or a command's options: velmora help grab");
  addCommonOptions(app, options);

  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "help") {
    CLI::App* target = &app;
    for (size_t i = 1; i < args.size(); ++i) {
      CLI::App* next = nullptr;
      for (CLI::App* sub : target->get_subcommands({}))
        if (sub->get_name() == args[i]) next = sub;
      if (!next) return unknownCommand(*target, args[i]);
      target = next;
    }
    std::printf("%s", target->help().c_str());
    return kExitOk;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);  // help on stdout, 0
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ExtrasError& e) {
    if (app.get_subcommands().empty() && !app.remaining().empty())
      return unknownCommand(app, app.remaining().front());
    std::fprintf(stderr, "velmora: %s\n", e.what());
    return kExitUsage;
  } catch (const CLI::ParseError& e) {
    std::string where = "velmora";
    CLI::App* deepest = &app;
    while (!deepest->get_subcommands().empty()) {
      deepest = deepest->get_subcommands().front();
      where += " " + deepest->get_name();
    }
    // A command group such as "config" without its command: show what it offers.
    if (deepest != &app && !deepest->get_subcommands({}).empty())
      return usage(*deepest, "'" + where + "' needs one of its commands");
    std::fprintf(stderr, "velmora: %s\nRun '%s --help' for the options.\n", e.what(),
                 where.c_str());
    return kExitUsage;
  } catch (const velmora::host::HostError& e) {
    std::fprintf(stderr, "velmora: %s\n", e.what());
    return kExitFailure;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora: %s\n", e.what());
    return kExitFailure;
  }
  if (app.get_subcommands().empty()) return usage(app, "no command given");
  return exitCode;
}
