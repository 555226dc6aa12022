// Figures of the adapter log: what one enciphered line costs on the caller's thread, short and
// with a message's hex text, written to a real file, beside the same characters written plain
// with one write a line, and the heap allocations per line, counted by the benchmark's own
// operator new. Plain figures, no assertions.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "adapter/adapter_log.h"
#include "adapter/settings.h"
#include "allocation_count.h"
#include "platform/file.h"
#include "platform/settings.h"

namespace {

using Clock = std::chrono::steady_clock;

// `lines` lines of `text` into a log of their own, through WriteLine or, with `format`, through
// WriteFormat of "%s". The lines stay below the count past which long texts are shortened.
bool Measure(const char* what, const std::string& text, int lines, bool format = false) {
  adapter::CAdapterLog log(adapter::DefaultAdapterSettings());
  if (!log.Open()) {
    std::fprintf(stderr, "adapter_log_bench: cannot open a log\n");
    return false;
  }
  const uint64_t allocations = bench::Allocations();
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < lines; ++i) {
    if (format) {
      log.WriteFormat("%s", text.c_str());
    } else {
      log.WriteLine(text);
    }
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  const uint64_t allocated = bench::Allocations() - allocations;
  std::printf(
      "%-40s %8.2f us per line   %9.0f lines/s   %7.1f MB/s of text   (%d lines of %zu "
      "characters)\n",
      what, us / lines, lines / us * 1e6, static_cast<double>(text.size()) * lines / us, lines,
      text.size());
  std::printf("%-40s %8.4f per line   (%llu in all; goal: 0)\n", "  heap allocations",
              static_cast<double>(allocated) / lines, static_cast<unsigned long long>(allocated));

  // The baseline: the same characters (prefix, text, line end) written plain, one write a line.
  const std::string plain = "00000000:" + text + "\r\n";
  platform::File file;
  if (!file.Open("C:\\TRQLOG\\plain.bin", platform::File::kWrite | platform::File::kCreate,
                 platform::File::Share::kReadWrite)) {
    std::fprintf(stderr, "adapter_log_bench: cannot open the baseline's file\n");
    return false;
  }
  const Clock::time_point bare_start = Clock::now();
  for (int i = 0; i < lines; ++i) file.Write(plain.data(), plain.size());
  const double bare_us =
      std::chrono::duration<double, std::micro>(Clock::now() - bare_start).count();
  std::printf("%-40s %8.2f us per line   (the log: %.2f x)\n", "  baseline: plain write, no cipher",
              bare_us / lines, us / bare_us);
  return true;
}

}  // namespace

int main() {
  const std::filesystem::path drive_c = std::filesystem::temp_directory_path() / "noxa-log-bench";
  std::filesystem::remove_all(drive_c);
  std::filesystem::create_directories(drive_c / "trqlog");
  setenv("NOXA_DRIVE_C", drive_c.c_str(), 1);
  platform::ReloadSettings();
  std::string hex = "PassThruWriteMsgs Channel 1, Count:1, Msg ";
  for (int i = 0; i < 64; ++i) hex += "7e ";
  const bool ok = Measure("short line (a log-only export)", " KovReadVBatt\r\n", 200000) &&
                  Measure("64-byte message as hex", hex, 15000) &&
                  Measure("the same through WriteFormat", hex, 15000, true);
  std::filesystem::remove_all(drive_c);
  return ok ? 0 : 1;
}
