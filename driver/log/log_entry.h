// Typed texts of the error log and the trace: a printf format together with the argument types
// it takes, checked against each other when the entry is compiled, so that a call site passing
// the wrong arguments does not compile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace driver::log {

// The origin code is printed with "%x", which takes an unsigned int.
static_assert(std::is_same_v<uint32_t, unsigned int>);

namespace format_check {

// The argument kinds that the texts' conversions take.
enum class Kind : char { kInt, kUnsigned, kLong, kUnsignedLong, kString };

template <typename T>
consteval Kind KindOf() {
  if constexpr (std::is_same_v<T, int>) {
    return Kind::kInt;
  } else if constexpr (std::is_same_v<T, unsigned int>) {
    return Kind::kUnsigned;
  } else if constexpr (std::is_same_v<T, long>) {
    return Kind::kLong;
  } else if constexpr (std::is_same_v<T, unsigned long>) {
    return Kind::kUnsignedLong;
  } else {
    static_assert(std::is_same_v<T, const char*>,
                  "texts take int, unsigned int, long, unsigned long or const char*");
    return Kind::kString;
  }
}

// Whether the conversions of `format` take exactly `Args`, in order. Knows the conversions
// d i c u o x X s, with flags, width, precision and the length "l"; anything else does not match.
template <typename... Args>
consteval bool FormatTakes(const char* format) {
  constexpr std::array<Kind, sizeof...(Args)> expected{KindOf<Args>()...};
  size_t taken = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    const bool is_long = *p == 'l';
    if (is_long) ++p;
    Kind kind;
    switch (*p) {
      case 'd':
      case 'i':
        kind = is_long ? Kind::kLong : Kind::kInt;
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        kind = is_long ? Kind::kUnsignedLong : Kind::kUnsigned;
        break;
      case 'c':
        if (is_long) return false;
        kind = Kind::kInt;
        break;
      case 's':
        if (is_long) return false;
        kind = Kind::kString;
        break;
      default:
        return false;
    }
    if (taken == expected.size() || expected[taken] != kind) return false;
    ++taken;
  }
  return taken == expected.size();
}

// Not constexpr: reaching it while an entry is compiled stops the compilation there.
inline void FormatDoesNotTakeTheseArguments() {}

}  // namespace format_check

// One line of the error log: the format of its text and the origin code of the operation that
// writes it. The format's first conversion is the "%x" of the code; `Args` are the types of the
// conversions after it.
template <typename... Args>
struct LogEntry {
  consteval LogEntry(const char* format_text, uint32_t origin_code)
      : format(format_text), code(origin_code) {
    if (!format_check::FormatTakes<uint32_t, Args...>(format_text)) {
      format_check::FormatDoesNotTakeTheseArguments();
    }
  }

  const char* format;
  uint32_t code;
};

// A trace text whose conversions take `Args`.
template <typename... Args>
struct TraceText {
  consteval explicit TraceText(const char* format_text) : format(format_text) {
    if (!format_check::FormatTakes<Args...>(format_text)) {
      format_check::FormatDoesNotTakeTheseArguments();
    }
  }

  const char* format;
};

}  // namespace driver::log
