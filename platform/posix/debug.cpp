// Debug output where NOXA_DEBUG_OUTPUT says, and the message box as a line on stderr.
#include "platform/debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "common/process_state.h"
#include "platform/settings.h"
#include "posix/io.h"

namespace platform {
namespace {

// The file named by the setting, opened at the first line (again when a test changes it).
struct Sink {
  ~Sink() {
    if (fd >= 0) close(fd);
  }
  std::mutex lock;
  std::string path;
  int fd = -1;
};

// Kept until ReleaseProcessState: threads may still write at process exit.
Sink& TheSink() {
  static Sink* sink = common::KeptUntilRelease(new Sink);
  return *sink;
}

}  // namespace

void DebugOutput(const char* text) {
  const std::string& where = GetSettings().debug_output;
  if (where.empty() || text == nullptr) return;
  std::string line = text;
  if (line.empty() || line.back() != '\n') line += '\n';
  Sink& sink = TheSink();
  // One write per line under the lock: lines of two threads never interleave, and O_APPEND
  // keeps whole lines from several processes apart too.
  std::lock_guard<std::mutex> lock(sink.lock);
  if (where == "stderr") {
    posix::WriteAll(STDERR_FILENO, line.data(), line.size());
    return;
  }
  if (sink.path != where) {
    if (sink.fd >= 0) close(sink.fd);
    sink.fd = open(where.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    sink.path = where;
  }
  if (sink.fd >= 0) posix::WriteAll(sink.fd, line.data(), line.size());
}

bool DebugOutputEnabled() { return !GetSettings().debug_output.empty(); }

void ShowMessageBox(const char* text, const char* caption) {
  const std::string line =
      std::string(caption != nullptr ? caption : "") + ": " + (text != nullptr ? text : "") + "\n";
  posix::WriteAll(STDERR_FILENO, line.data(), line.size());
}

}  // namespace platform
