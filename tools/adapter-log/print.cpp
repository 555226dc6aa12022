#include "adapter_log/print.h"

#include <cstdio>
#include <vector>

#include "adapter/settings.h"
#include "adapter_log/reader.h"
#include "platform/file.h"
#include "platform/text_encoding.h"

namespace adapter_log {
namespace {

// The log's characters are the low 8 bits of UTF-16 units, that is Latin-1; the terminal's UTF-8.
void PrintLine(const std::string& line) {
  std::printf("%s\n", platform::Latin1ToUtf8(line).c_str());
}

}  // namespace

int PrintAdapterLog(const char* path) {
  platform::File file;
  if (!file.Open(path, platform::File::kRead, platform::File::Share::kReadWrite)) {
    std::fprintf(stderr, "adapter-log: cannot open %s\n", path);
    return 1;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  while (const size_t got = file.Read(chunk, sizeof chunk))
    bytes.insert(bytes.end(), chunk, chunk + got);

  const adapter::AdapterSettings settings = adapter::ReadAdapterSettings();
  const LogReading reading = ReadLog(bytes, settings.log_key_table, settings.log_check);
  using Status = LogReading::Status;
  if (reading.status == Status::kNotALog) {
    std::fprintf(stderr, "adapter-log: %s is not an adapter log file\n", path);
    return 1;
  }
  if (reading.status == Status::kKeyDoesNotFit) {
    std::fprintf(stderr,
                 "adapter-log: the key does not fit %s: its first block does not decipher to a "
                 "line prefix (set NOXA_VE_LOG_KEY_TABLE to the table it was written with)\n",
                 path);
    return 1;
  }
  if (reading.check_differs) {
    std::fprintf(stderr, "adapter-log: note: the file's check value is not NOXA_VE_LOG_CHECK's\n");
  }
  // Each line is written with a line end of its own after its text, which mostly ends in one
  // already: of each run of line ends one fewer is shown, so that a line is one line.
  const std::string& text = reading.text;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find("\r\n", from);
    if (end == std::string::npos) end = text.size();
    PrintLine(text.substr(from, end - from));
    from = end + 2;
    size_t more = 0;
    while (from + 2 <= text.size() && text.compare(from, 2, "\r\n") == 0) {
      ++more;
      from += 2;
    }
    for (size_t i = 1; i < more; ++i) PrintLine("");
  }
  if (reading.cut_short) {
    std::fprintf(stderr,
                 "adapter-log: the file ends inside a block (cut short); shown up to there\n");
  }
  return 0;
}

}  // namespace adapter_log
