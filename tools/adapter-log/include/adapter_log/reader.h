// Reading an adapter log file: the header checked, the text deciphered with the configured key
// table and the file's own key mask.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "adapter/log_format.h"

namespace adapter_log {

struct LogReading {
  enum class Status {
    kRead,           // deciphered; `text` holds it
    kNotALog,        // shorter than a header, or not of the log's magic and version
    kKeyDoesNotFit,  // the first block does not decipher to a line prefix
  };
  Status status = Status::kNotALog;
  // The plain text, one byte per character, without the zero bytes that fill up the last block.
  std::string text;
  // The enciphered part is not a whole number of blocks (the writer stopped inside one, as in a
  // crash): the bytes after the last whole block are left out.
  bool cut_short = false;
  // The header's check value differs from the configured one.
  bool check_differs = false;
};

// Deciphers `file`, a whole log file, with `table` and the key mask of its header; `check` is the
// check value the configuration expects.
LogReading ReadLog(std::span<const uint8_t> file, const adapter::LogKeyTable& table,
                   uint32_t check);

}  // namespace adapter_log
