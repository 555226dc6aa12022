// Reading the driver's error log file: the lines there, and, like tail -f, the lines written
// afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "driver_log_reader/log_line.h"

namespace driver_log_reader {

// Where the driver writes its error log, as the system names it.
inline constexpr char kDriverLogPath[] = "c:\\QVci\\VciLog.txt";

// Splits a byte stream into lines at LF, one CR before it dropped. Bytes without a line end stay
// until more come or Finish() hands them on as a cut line.
class LineSplitter {
 public:
  using Sink = std::function<void(const LogLine&)>;

  explicit LineSplitter(Sink sink) : sink_(std::move(sink)) {}

  // Hands every line completed by `bytes` to the sink.
  void Feed(std::string_view bytes);
  // Hands what is held, if anything, to the sink as a cut line.
  void Finish();

 private:
  Sink sink_;
  std::string pending_;
};

// Reads the file at `path` (a path as the system names it: c:\ is mapped on Linux) to its end and
// hands each line to `sink`, a last line without its line end as cut. False when the file cannot
// be opened.
bool ReadLogFile(const std::string& path, const LineSplitter::Sink& sink);

// As ReadLogFile, then goes on: calls `wait` and looks again, until `wait` returns false. A file
// that shrank was truncated and is read again from its start; a file put in place of the one read
// (rotation) is read from its start once the old one's last lines are read; while no file is at
// the path, the old one is still read. A line without its line end is held until its end comes,
// and handed on as cut when the file is truncated or replaced. False when the file cannot be
// opened at first.
bool FollowLogFile(const std::string& path, const LineSplitter::Sink& sink,
                   const std::function<bool()>& wait);

// The size of the file at `path` now, where the lines written from now on begin; 0 when there
// is none.
uint64_t LogFileEnd(const std::string& path);
// The last whole line of the file at `path` that begins at or after `offset` (from the file's
// start when the file is shorter than that: it was truncated or replaced); none when there is
// none.
std::optional<LogLine> NewestLineSince(const std::string& path, uint64_t offset);

}  // namespace driver_log_reader
