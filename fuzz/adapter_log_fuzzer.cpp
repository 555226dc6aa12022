// The adapter's log writer on arbitrary texts: a log opened on the sim backend, lines of texts
// from the input (UTF-8 or not, through WriteLine and through WriteFormat's "%s") with virtual
// time between them, closed; then the file deciphered as the log reader does. The oracle beyond
// the sanitizers: the reading gives back every line as the writer's format says, prefix and all.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "adapter/adapter_log.h"
#include "adapter/settings.h"
#include "adapter_log/reader.h"
#include "fuzz_world.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/sim.h"

namespace adapter::fuzz {
namespace {

using driver::fuzz::Require;

// The log's plain text as the reader gives it back, from a fresh world and folder; `write` writes
// the lines between the open and the close.
template <typename Write>
std::string LoggedText(const AdapterSettings& settings, Write write) {
  driver::fuzz::EmptyScratchDriveC();
  platform::sim::Reset();
  {
    CAdapterLog log(settings);
    Require(log.Open(), "the log opens");
    write(log);
  }
  std::ifstream in(platform::NativePath("C:\\TRQLOG\\0.txt"), std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  const adapter_log::LogReading reading =
      adapter_log::ReadLog(bytes, settings.log_key_table, settings.log_check);
  Require(reading.status == adapter_log::LogReading::Status::kRead && !reading.cut_short &&
              !reading.check_differs,
          "the log reads back whole");
  return reading.text;
}

}  // namespace
}  // namespace adapter::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  driver::fuzz::UseScratchDriveC("adapter_log_fuzzer", "trqlog");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace adapter;
  using namespace adapter::fuzz;
  FuzzedDataProvider input(data, size);
  const AdapterSettings settings = DefaultAdapterSettings();
  // The lines of the open and of the close, from a log with nothing between them.
  const std::string empty = LoggedText(settings, [](CAdapterLog&) {});
  const size_t last_line = empty.rfind("\r\n", empty.size() - 3) + 2;

  std::string expected = empty.substr(0, last_line);
  uint32_t elapsed_ms = 0;
  const std::string text = LoggedText(settings, [&](CAdapterLog& log) {
    while (input.remaining_bytes() > 0) {
      const uint32_t pause_ms = input.ConsumeIntegralInRange<uint32_t>(0, 100000);
      platform::Sleep(pause_ms);
      elapsed_ms += pause_ms;
      const bool formatted = input.ConsumeBool();
      std::string line = input.ConsumeRandomLengthString(512);
      if (formatted) {
        log.WriteFormat("%s", line.c_str());
        line.resize(line.find('\0') == std::string::npos ? line.size() : line.find('\0'));
      } else {
        log.WriteLine(line);
      }
      const auto prefix = LogPrefix(elapsed_ms);
      expected.append(prefix.data(), prefix.size());
      char piece[256];
      for (size_t at = 0; at < line.size();) {
        expected.append(piece, ConvertLogCharacters(line, at, piece, sizeof piece));
      }
      expected += "\r\n";
    }
  });
  const auto prefix = LogPrefix(elapsed_ms);
  expected.append(prefix.data(), prefix.size());
  expected += empty.substr(last_line + kLogPrefixSize);
  Require(text == expected, "the log reads back as written");
  return 0;
}
