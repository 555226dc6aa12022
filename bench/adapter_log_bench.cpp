// Figures of the adapter log: what one enciphered line costs on the caller's thread, short and
// with a message's hex text, written to a real file. Plain figures, no assertions.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "adapter/adapter_log.h"
#include "adapter/settings.h"
#include "platform/settings.h"

namespace {

using Clock = std::chrono::steady_clock;

void Measure(adapter::CAdapterLog& log, const char* what, const std::string& text, int lines) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < lines; ++i) log.WriteLine(text);
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  std::printf("%-40s %8.2f us per line   %7.1f MB/s of text   (%d lines of %zu characters)\n", what,
              us / lines, static_cast<double>(text.size()) * lines / us, lines, text.size());
}

}  // namespace

int main() {
  const std::filesystem::path drive_c = std::filesystem::temp_directory_path() / "noxa-log-bench";
  std::filesystem::remove_all(drive_c);
  std::filesystem::create_directories(drive_c / "trqlog");
  setenv("NOXA_DRIVE_C", drive_c.c_str(), 1);
  platform::ReloadSettings();
  {
    adapter::CAdapterLog log(adapter::DefaultAdapterSettings());
    if (!log.Open()) {
      std::fprintf(stderr, "adapter_log_bench: cannot open a log in %s\n", drive_c.c_str());
      return 1;
    }
    Measure(log, "short line (a log-only export)", " KovReadVBatt\r\n", 200000);
    std::string hex = "PassThruWriteMsgs Channel 1, Count:1, Msg ";
    for (int i = 0; i < 64; ++i) hex += "7e ";
    Measure(log, "64-byte message as hex", hex, 100000);
  }
  std::filesystem::remove_all(drive_c);
  return 0;
}
