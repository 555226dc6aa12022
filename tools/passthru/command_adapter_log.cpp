// passthru adapter-log FILE: the adapter log reader of the program adapter-log, with its output
// and its exit statuses.
#include <memory>
#include <string>

#include "adapter_log/print.h"
#include "commands.h"

namespace passthru_tool {

void AddAdapterLogCommand(CLI::App& app, Common& common) {
  auto file = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand(
      "adapter-log",
      "an adapter log file deciphered with the NOXA_VE_LOG_* settings, its lines "
      "each with its milliseconds since the log was opened");
  command->add_option("FILE", *file, "the adapter log file (C:\\TRQLOG\\<n>.txt)")->required();
  command->callback(
      [&common, file] { common.exit_status = adapter_log::PrintAdapterLog(file->c_str()); });
}

}  // namespace passthru_tool
