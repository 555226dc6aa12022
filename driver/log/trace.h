// The debug trace: lines to the debug output, gated by the process-wide trace flag.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "driver/log/log_entry.h"
#include "driver/log/log_format.h"
#include "platform/debug.h"

namespace driver::log {

// A trace line is built here before it is emitted; room for a whole log line with words around
// it. Longer lines are cut.
inline constexpr size_t kTraceLineSize = kLogLineSize + 100;

// Emits trace lines, one debug output call per line, formatted first into a fixed buffer on the
// stack. A line that begins with "Kov2534DLL" gets the ten spaces of indentation in front; every
// other line goes out as formatted. Nothing is formatted while the debug output goes nowhere.
// Any thread.
class TraceOutput {
 public:
  // g_TraceFlag: 0 at load; start-up sets it to 1, which turns on the lines emitted with
  // EmitIfOn.
  void SetFlag(uint32_t value) { g_TraceFlag.store(value, std::memory_order_relaxed); }
  // The flag is 1 and the lines go somewhere: what a caller asks before it builds a line.
  bool IsOn() const {
    return g_TraceFlag.load(std::memory_order_relaxed) == 1 && platform::DebugOutputEnabled();
  }

  // Whatever the flag says.
  void Emit(const char* format, ...) __attribute__((format(printf, 2, 3)));
  template <typename... Args>
  void Emit(const TraceText<Args...>& text, std::type_identity_t<Args>... args) {
    EmitLine(text.format, args...);
  }

  // Only while the flag is 1.
  void EmitIfOn(const char* format, ...) __attribute__((format(printf, 2, 3)));
  template <typename... Args>
  void EmitIfOn(const TraceText<Args...>& text, std::type_identity_t<Args>... args) {
    if (IsOn()) EmitLine(text.format, args...);
  }

 private:
  static void EmitLine(const char* format, ...);

  std::atomic<uint32_t> g_TraceFlag{0};
};

}  // namespace driver::log
