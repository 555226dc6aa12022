// The subcommands of the passthru program: one registration function per subcommand, each in a
// file of its own (command_<name>.cpp). A registration adds the subcommand, its options and the
// callback that runs it to `app`; the callback sets common.exit_status.
#pragma once

#include <CLI/CLI.hpp>

#include "common.h"

namespace passthru_tool {

void AddInfoCommand(CLI::App& app, Common& common);
void AddMonitorCommand(CLI::App& app, Common& common);
void AddSendCommand(CLI::App& app, Common& common);
void AddObdCommand(CLI::App& app, Common& common);
void AddUdsCommand(CLI::App& app, Common& common);
void AddFilesCommand(CLI::App& app, Common& common);
void AddDemoCommand(CLI::App& app, Common& common);
// passthru devices: the registered pass-thru devices.
void AddDevicesCommand(CLI::App& app, Common& common);
// passthru config get|set: a channel's configuration parameters.
void AddConfigCommand(CLI::App& app, Common& common);
// passthru log [FILE]: the driver's error log, each line taken apart into its fields.
void AddLogCommand(CLI::App& app, Common& common);
// passthru adapter-log FILE: an adapter log file deciphered, as the program adapter-log does.
void AddAdapterLogCommand(CLI::App& app, Common& common);
// passthru register / unregister: the registration that diagnostic programs read.
void AddRegisterCommands(CLI::App& app, Common& common);

}  // namespace passthru_tool
