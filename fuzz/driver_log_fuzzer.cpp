// The driver's error log read back from any bytes: the input is cut into pieces as a followed file
// grows, each line is taken apart, named, filtered and shown both ways. Beyond the sanitizers'
// checks: every line comes back byte for byte (nothing dropped), and both outputs are valid UTF-8.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "driver_log_reader/log_file.h"
#include "driver_log_reader/log_line.h"

namespace {

// Whether `text` is well-formed UTF-8 (what a terminal and a JSON reader need).
bool ValidUtf8(const std::string& text) {
  const nlohmann::json value = text;
  try {
    (void)value.dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  driver_log_reader::LineFilter filter;
  filter.codes.push_back(input.ConsumeIntegral<uint32_t>());
  filter.since = driver_log_reader::ParseTimestamp(input.ConsumeRandomLengthString(24));
  std::string seen;
  driver_log_reader::LineSplitter splitter([&](const driver_log_reader::LogLine& line) {
    seen += line.raw;
    if (!line.cut) seen += '\n';
    (void)filter.Keeps(line);
    if (!ValidUtf8(driver_log_reader::FormatPlain(line))) std::abort();
    (void)nlohmann::json::parse(driver_log_reader::FormatJson(line));
  });
  std::string fed;
  while (input.remaining_bytes() > 0) {
    const std::string piece = input.ConsumeRandomLengthString(256);
    fed += piece;
    splitter.Feed(piece);
  }
  splitter.Finish();
  // Every byte of the input is in some line: CR before LF is the line end's, the rest is kept.
  std::string expected;
  for (size_t i = 0; i < fed.size(); ++i) {
    if (fed[i] == '\r' && i + 1 < fed.size() && fed[i + 1] == '\n') continue;
    expected += fed[i];
  }
  if (seen != expected) std::abort();
  return 0;
}
