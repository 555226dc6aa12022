// A number as the traces of the campaigns and the sweeps write it: 0x1A.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace driver::test_support {

inline std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

}  // namespace driver::test_support
