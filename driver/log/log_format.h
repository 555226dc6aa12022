// The pure formatting of the error log: the text of an entry and the time-stamped line.
#pragma once

#include <cstddef>
#include <type_traits>

#include "driver/log/log_entry.h"
#include "platform/clock.h"

namespace driver::log {

// An error text is formatted into this many bytes, its terminating zero included.
inline constexpr size_t kLogTextSize = 500;
// A complete line before its CR LF: the time stamp and the fixed fields (34 bytes), then the
// text, so that every text fits whole.
inline constexpr size_t kLogLineSize = 1000;
static_assert(kLogLineSize >= 34 + kLogTextSize);

// printf into `buffer` of `size` bytes (size > 0): never past it, always terminated, empty when
// the format cannot be applied.
void FormatInto(char* buffer, size_t size, const char* format, ...);

// The text of `entry`: its origin code, then `args`.
template <typename... Args>
void FormatLogText(char (&text)[kLogTextSize], const LogEntry<Args...>& entry,
                   std::type_identity_t<Args>... args) {
  FormatInto(text, sizeof text, entry.format, entry.code, args...);
}

// "YYMMDD/HHMMSS/NOXA32_WL/NULL/NULL/" and `text`, cut at the end of `line`.
void FormatLogLine(const platform::LocalTime& now, const char* text, char (&line)[kLogLineSize]);

}  // namespace driver::log
