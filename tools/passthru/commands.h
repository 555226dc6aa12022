// The subcommands of passthru: each file command_<name>.cpp registers one on the command line.
#pragma once

#include <CLI/CLI.hpp>

namespace passthru {

// What the whole program's command line gives the subcommands.
struct Common {};

// passthru log [FILE]: the driver's error log, each line taken apart into its fields.
void AddLogCommand(CLI::App& app, Common& common);
// passthru adapter-log FILE: an adapter log file deciphered, as the program adapter-log does.
void AddAdapterLogCommand(CLI::App& app, Common& common);

}  // namespace passthru
