// passthru log [FILE]: the driver's error log for people to read, each line taken apart into its
// fields, the Korean words in UTF-8; filtered by error code and time; followed like tail -f.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "driver_log_reader/log_file.h"
#include "driver_log_reader/log_line.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace passthru_tool {
namespace {

using driver_log_reader::LogLine;

// How often a followed log is looked at again: new lines show within this, and the wait between
// looks blocks.
constexpr uint32_t kFollowPeriodMs = 250;

struct LogOptions {
  std::string file = driver_log_reader::kDriverLogPath;
  bool follow = false;
  bool json = false;
  std::vector<std::string> codes;
  std::string since;
  std::string until;
};

int RunLog(const LogOptions& options) {
  driver_log_reader::LineFilter filter;
  for (const std::string& code : options.codes) {
    filter.codes.push_back(*driver_log_reader::ParseCode(code));
  }
  if (!options.since.empty()) filter.since = driver_log_reader::ParseTimestamp(options.since);
  if (!options.until.empty()) filter.until = driver_log_reader::ParseTimestamp(options.until);

  bool cut_seen = false;
  const auto print = [&](const LogLine& line) {
    if (!filter.Keeps(line)) return;
    std::string text =
        options.json ? driver_log_reader::FormatJson(line) : driver_log_reader::FormatPlain(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    cut_seen = cut_seen || line.cut;
  };
  const bool opened = options.follow
                          ? driver_log_reader::FollowLogFile(options.file, print,
                                                             [] {
                                                               std::fflush(stdout);
                                                               platform::Sleep(kFollowPeriodMs);
                                                               return true;
                                                             })
                          : driver_log_reader::ReadLogFile(options.file, print);
  if (!opened) {
    // Where a mapped path led, so that a wrong NOXA_DRIVE_C shows.
    const std::string native = platform::NativePath(options.file.c_str());
    std::fprintf(stderr, "passthru log: cannot open %s%s\n", options.file.c_str(),
                 native == options.file ? "" : (" (" + native + ")").c_str());
    return 1;
  }
  std::fflush(stdout);
  if (cut_seen && !options.json) {
    std::fprintf(stderr, "passthru log: the file ends inside its last line; shown as it is\n");
  }
  return 0;
}

// CLI11 checks: an empty text for a good value, else what is wrong.
std::string CheckCode(const std::string& text) {
  return driver_log_reader::ParseCode(text) ? "" : "not a hexadecimal error code: " + text;
}
std::string CheckTime(const std::string& text) {
  return driver_log_reader::ParseTimestamp(text)
             ? ""
             : "not a time of the form YYYY-MM-DD[ HH:MM[:SS]]: " + text;
}

}  // namespace

void AddLogCommand(CLI::App& app, Common& common) {
  auto options = std::make_shared<LogOptions>();
  CLI::App* command = app.add_subcommand(
      "log",
      "the driver's error log, one line each: date, time, origin code, error code, the "
      "catalogue's name of the line, text; tab-separated, '-' for a field the line lacks");
  command->add_option("FILE", options->file, "the log file (on Linux c:\\ is NOXA_DRIVE_C)")
      ->capture_default_str();
  command->add_flag("-f,--follow", options->follow,
                    "print the lines there, then those written afterwards, until Ctrl-C");
  command->add_flag("--json", options->json, "one JSON object per line");
  command
      ->add_option("--code", options->codes,
                   "keep the lines of these error codes (hexadecimal, as 20001B; several by "
                   "repeating or with commas)")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->check(CLI::Validator(CheckCode, "CODE"));
  command
      ->add_option("--since", options->since,
                   "keep the lines written at or after this local time, YYYY-MM-DD[ HH:MM[:SS]]")
      ->check(CLI::Validator(CheckTime, "TIME"));
  command
      ->add_option("--until", options->until,
                   "keep the lines written at or before this local time, YYYY-MM-DD[ HH:MM[:SS]]")
      ->check(CLI::Validator(CheckTime, "TIME"));
  command->callback([&common, options] { common.exit_status = RunLog(*options); });
}

}  // namespace passthru_tool
