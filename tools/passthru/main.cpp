// passthru: a diagnostic host on the pass-thru interface. It loads the driver or the adapter as a
// host does (by path, or the registered device's library; every export resolved by name) and
// runs one subcommand on it over the transport asked for.
#include <CLI/CLI.hpp>

#include "commands.h"

int main(int argc, char** argv) {
  CLI::App app{"passthru: a diagnostic host for the pass-thru driver and the adapter"};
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
  passthru_tool::AddLogCommand(app, common);
  passthru_tool::AddAdapterLogCommand(app, common);
  passthru_tool::AddRegisterCommands(app, common);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? 0 : passthru_tool::kExitUsage;
  }
  return common.exit_status;
}
