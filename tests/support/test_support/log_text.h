// What the driver's tests compare log lines with.
#pragma once

#include <string>
#include <type_traits>

#include "driver/log/log_entry.h"
#include "driver/log/log_format.h"

namespace driver::test_support {

// The text of an error-log entry, as the log file holds it behind the time stamp.
template <typename... Args>
std::string LogText(const log::LogEntry<Args...>& entry, std::type_identity_t<Args>... args) {
  char text[log::kLogTextSize] = {};
  log::FormatLogText(text, entry, args...);
  return text;
}

}  // namespace driver::test_support
