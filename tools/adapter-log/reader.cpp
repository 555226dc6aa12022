#include "adapter_log/reader.h"

#include <algorithm>
#include <cctype>

namespace adapter_log {
namespace {

uint32_t Word(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

}  // namespace

LogReading ReadLog(std::span<const uint8_t> file, const adapter::LogKeyTable& table,
                   uint32_t check) {
  using adapter::kLogBlockSize;
  using adapter::kLogHeaderSize;
  LogReading reading;
  if (file.size() < kLogHeaderSize ||
      !std::equal(adapter::kLogMagic.begin(), adapter::kLogMagic.end(), file.begin()) ||
      Word(file, 4) != adapter::kLogVersion) {
    return reading;
  }
  reading.check_differs = Word(file, 12) != check;
  const adapter::LogCipher cipher(adapter::BuildLogKey(table, Word(file, 8)),
                                  adapter::LogCipher::Direction::kDecipher);
  const std::span<const uint8_t> body = file.subspan(kLogHeaderSize);
  reading.cut_short = body.size() % kLogBlockSize != 0;
  const size_t blocks = body.size() / kLogBlockSize;
  reading.text.reserve(blocks * kLogBlockSize);
  for (size_t b = 0; b < blocks; ++b) {
    adapter::LogBlock block{};
    std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(b * kLogBlockSize), kLogBlockSize,
                block.begin());
    const adapter::LogBlock plain = cipher.Apply(block);
    // The file's first line starts at 0 ms: eight figures of a prefix, or the key is wrong.
    if (b == 0 &&
        !std::all_of(plain.begin(), plain.end(), [](uint8_t c) { return std::isdigit(c) != 0; })) {
      reading.status = LogReading::Status::kKeyDoesNotFit;
      return reading;
    }
    reading.text.append(plain.begin(), plain.end());
  }
  // Lines end in CR LF and never hold a zero byte, so trailing zeros are the last block's filling.
  while (!reading.text.empty() && reading.text.back() == '\0') reading.text.pop_back();
  reading.status = LogReading::Status::kRead;
  return reading;
}

}  // namespace adapter_log
