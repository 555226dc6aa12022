#include "driver/log/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/debug.h"

namespace driver::log {
namespace {

constexpr char kIndent[] = "          ";
constexpr size_t kIndentLength = sizeof kIndent - 1;
constexpr char kPrefix[] = "Kov2534DLL";

// Formats behind room for the indentation and puts it in front when the line needs it, so the
// line is built once and never moved.
void EmitFormatted(const char* format, va_list args) {
  if (!platform::DebugOutputEnabled()) return;
  char line[kTraceLineSize];
  char* text = line + kIndentLength;
  if (std::vsnprintf(text, sizeof line - kIndentLength, format, args) < 0) text[0] = '\0';
  if (std::strncmp(text, kPrefix, sizeof kPrefix - 1) == 0) {
    std::memcpy(line, kIndent, kIndentLength);
    text = line;
  }
  platform::DebugOutput(text);
}

}  // namespace

void TraceOutput::Emit(const char* format, ...) {
  va_list args;
  va_start(args, format);
  EmitFormatted(format, args);
  va_end(args);
}

void TraceOutput::EmitIfOn(const char* format, ...) {
  if (!IsOn()) return;
  va_list args;
  va_start(args, format);
  EmitFormatted(format, args);
  va_end(args);
}

void TraceOutput::EmitLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  EmitFormatted(format, args);
  va_end(args);
}

}  // namespace driver::log
