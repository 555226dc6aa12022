// adapter-log FILE: deciphers an adapter log file with the key values of this environment's
// NOXA_VE_LOG_* settings (their defaults when unset) and prints its lines, each with its time in
// milliseconds since the log was opened. Exit status 0 when read, 1 when the file cannot be read
// or is no adapter log, 2 when the key does not fit it.
#include <cstdio>
#include <cstring>
#include <vector>

#include "adapter/settings.h"
#include "adapter_log/reader.h"
#include "platform/file.h"

namespace {

// The log's characters are the low 8 bits of UTF-16 units, that is Latin-1; the terminal's UTF-8.
void PrintLine(const std::string& line) {
  std::string utf8;
  for (const char c : line) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xC0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  std::printf("%s\n", utf8.c_str());
}

}  // namespace

constexpr const char* kUsage =
    "usage: adapter-log FILE\n"
    "  Deciphers the adapter log FILE (C:\\TRQLOG\\<n>.txt; on Linux trqlog/<n>.txt below\n"
    "  NOXA_DRIVE_C) with the NOXA_VE_LOG_KEY_TABLE, NOXA_VE_LOG_KEY_MASK and NOXA_VE_LOG_CHECK\n"
    "  settings and prints its lines, each beginning with its milliseconds since the log was\n"
    "  opened. Exit status 0 when read, 1 when FILE cannot be read or is no adapter log, 2 when\n"
    "  the key does not fit it.\n";

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  platform::File file;
  if (!file.Open(argv[1], platform::File::kRead, platform::File::Share::kReadWrite)) {
    std::fprintf(stderr, "adapter-log: cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  while (const size_t got = file.Read(chunk, sizeof chunk))
    bytes.insert(bytes.end(), chunk, chunk + got);

  const adapter::AdapterSettings settings = adapter::ReadAdapterSettings();
  const adapter_log::LogReading reading =
      adapter_log::ReadLog(bytes, settings.log_key_table, settings.log_check);
  using Status = adapter_log::LogReading::Status;
  if (reading.status == Status::kNotALog) {
    std::fprintf(stderr, "adapter-log: %s is not an adapter log file\n", argv[1]);
    return 1;
  }
  if (reading.status == Status::kKeyDoesNotFit) {
    std::fprintf(stderr,
                 "adapter-log: the key does not fit %s: its first block does not decipher to a "
                 "line prefix (set NOXA_VE_LOG_KEY_TABLE to the table it was written with)\n",
                 argv[1]);
    return 2;
  }
  if (reading.check_differs) {
    std::fprintf(stderr, "adapter-log: note: the file's check value is not NOXA_VE_LOG_CHECK's\n");
  }
  size_t from = 0;
  while (from < reading.text.size()) {
    size_t end = reading.text.find("\r\n", from);
    if (end == std::string::npos) end = reading.text.size();
    PrintLine(reading.text.substr(from, end - from));
    from = end + 2;
  }
  if (reading.cut_short) {
    std::fprintf(stderr,
                 "adapter-log: the file ends inside a block (cut short); shown up to there\n");
  }
  return 0;
}
