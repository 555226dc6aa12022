// Numbers and bytes as the traces of the tests, the campaigns and the sweeps write them: 0x1A for
// a number, "01 02 03 " for bytes (each byte followed by a space, as the driver's trace lines).
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace driver::test_support {

inline std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

inline std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (const uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
    text += ' ';
  }
  return text;
}

}  // namespace driver::test_support
