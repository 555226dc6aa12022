// The error log: the file "c:\QVci\VciLog.txt", to which every failure of the driver appends one
// time-stamped line.
#pragma once

#include <cstddef>
#include <mutex>
#include <type_traits>

#include "driver/log/log_entry.h"
#include "driver/log/log_format.h"
#include "driver/log/trace.h"
#include "platform/file.h"

namespace driver::log {

// One per process, held by the driver's owner of process-wide state. The file is opened for
// writing with create-if-missing, no truncation, and others allowed to read but not to write;
// every write goes to the end. A lock around open, seek and write keeps lines from the caller's
// thread and the USB reader thread whole. All members are callable from any thread and never
// block beyond the file operations of another writer.
class CErrorLog {
 public:
  // `trace` receives the line that could not go to a closed file; it must outlive this object.
  explicit CErrorLog(TraceOutput& trace);
  CErrorLog(const CErrorLog&) = delete;
  CErrorLog& operator=(const CErrorLog&) = delete;

  // Opens the file unless it is open. Returns 1 when it is open afterwards, else 0.
  int OpenLog();
  // Flushes and closes the file when it is open.
  void CloseLog();

  // Appends the time-stamped line for `text` (at most kLogTextSize bytes; longer lines are cut)
  // and CR LF. While the file is closed: traces "LOG Write Error" with the line, opens the file
  // and writes; the file then stays open. When it cannot be opened, the line is lost.
  void WriteLogLine(const char* text);

  // Appends `text` and CR LF as they stand, opening the file first when needed; when it cannot
  // be opened, or `text` is null, nothing happens.
  void WriteLogText(const char* text);

  // Formats the text of `entry` with its origin code and `args` and writes its line.
  template <typename... Args>
  void Log(const LogEntry<Args...>& entry, std::type_identity_t<Args>... args) {
    char text[kLogTextSize] = {};
    FormatLogText(text, entry, args...);
    WriteLogLine(text);
  }

 private:
  int OpenLogLocked();
  // Seek to the end, the bytes, then CR LF. Failures are not reported.
  void AppendLocked(const char* data, size_t length);

  TraceOutput& trace_;
  std::mutex lock_;
  platform::File m_LogFile;
  int m_LogOpen = 0;
};

}  // namespace driver::log
