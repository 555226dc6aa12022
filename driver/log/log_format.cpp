#include "driver/log/log_format.h"

#include <cstdarg>
#include <cstdio>

namespace driver::log {

void FormatInto(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (std::vsnprintf(buffer, size, format, args) < 0) buffer[0] = '\0';
  va_end(args);
}

void FormatLogLine(const platform::LocalTime& now, const char* text, char (&line)[kLogLineSize]) {
  std::snprintf(line, sizeof line, "%02d%02d%02d/%02d%02d%02d/NOXA32_WL/NULL/NULL/%s",
                now.year - 2000, now.month, now.day, now.hour, now.minute, now.second, text);
}

}  // namespace driver::log
