// passthru: a diagnostic host on the pass-thru interface. It loads the driver or the adapter as a
// host does (by path, or the registered device's library; every export resolved by name) and
// runs one subcommand on it over the transport asked for.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

namespace {

// When the word where a subcommand's name stands names none, says so on standard error, with
// the names there are. False otherwise.
bool UnknownSubcommand(const CLI::App& app) {
  const CLI::App* deepest = &app;
  while (!deepest->get_subcommands().empty()) deepest = deepest->get_subcommands().front();
  const std::vector<std::string> extras = app.remaining(true);
  const std::vector<const CLI::App*> names = deepest->get_subcommands({});
  if (names.empty() || extras.empty() || extras.front().starts_with("-")) return false;
  std::string listed;
  for (const CLI::App* command : names)
    listed += (listed.empty() ? "" : ", ") + command->get_name();
  std::string path = app.get_name();
  for (const CLI::App* a = &app; !a->get_subcommands().empty();) {
    a = a->get_subcommands().front();
    path += " " + a->get_name();
  }
  std::fprintf(stderr, "%s: unknown subcommand %s (the subcommands: %s)\n", path.c_str(),
               extras.front().c_str(), listed.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"passthru: a diagnostic host for the pass-thru driver and the adapter", "passthru"};
  app.require_subcommand(1);
  // The common options may stand after the subcommand's name too.
  app.fallthrough();
  passthru_tool::Common common;
  common.AddOptions(app);
  passthru_tool::AddInfoCommand(app, common);
  passthru_tool::AddMonitorCommand(app, common);
  passthru_tool::AddSendCommand(app, common);
  passthru_tool::AddObdCommand(app, common);
  passthru_tool::AddUdsCommand(app, common);
  passthru_tool::AddFilesCommand(app, common);
  passthru_tool::AddDemoCommand(app, common);
  passthru_tool::AddDevicesCommand(app, common);
  passthru_tool::AddConfigCommand(app, common);
  passthru_tool::AddLogCommand(app, common);
  passthru_tool::AddAdapterLogCommand(app, common);
  app.set_version_flag("--version", "passthru " NOXA_VERSION);
  passthru_tool::AddRegisterCommands(app, common);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() != 0 && UnknownSubcommand(app)) return passthru_tool::kExitUsage;
    const int status = app.exit(error);
    return status == 0 ? 0 : passthru_tool::kExitUsage;
  }
  return common.exit_status;
}
