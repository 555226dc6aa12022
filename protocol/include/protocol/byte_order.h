// Little-endian fields of the wire format. The views have a fixed size, so a field taken from a
// fixed-size buffer with subspan<offset, size>() is checked when the code is compiled.
#pragma once

#include <cstdint>
#include <span>

namespace protocol {

constexpr uint16_t LoadU16(std::span<const uint8_t, 2> bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

constexpr void StoreU16(std::span<uint8_t, 2> bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

constexpr uint32_t LoadU32(std::span<const uint8_t, 4> bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

constexpr void StoreU32(std::span<uint8_t, 4> bytes, uint32_t value) {
  for (auto& byte : bytes) {
    byte = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

}  // namespace protocol
