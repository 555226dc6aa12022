// The host's hardware-setting block as the adapter reads it: the values it packs for the
// library's KovSetHWSetting, the timing parameters it sets on the channel, and the keep-alive
// message. Pure functions over the host's 264 bytes; all values little-endian.
#pragma once

#include <array>
#include <cstdint>

#include "passthru/j2534.h"

namespace adapter {

// The host's block, as the driver sends it to its VCI unread.
inline constexpr uint32_t kHostSettingBlockSize = 264;
// The 27 packed 16-bit values, in a block of the host's size with zeros after them, since the
// library is told that length.
inline constexpr size_t kPackedValueCount = 27;
using PackedSettingBlock = std::array<uint8_t, kHostSettingBlockSize>;
inline constexpr uint16_t kMaxIdleTime = 1000;  // packed value 16, TIDLE

PackedSettingBlock PackSettingBlock(const uint8_t* host_block);

// TIDLE, P1_MAX, P2_MAX, P3_MIN, P4_MIN from the packed values 16, 4, 6, 7 and 9.
inline constexpr size_t kTimingParameterCount = 5;
std::array<SCONFIG, kTimingParameterCount> TimingParameters(const PackedSettingBlock& packed);

// The keep-alive message: its length byte (0: none), its bytes after it, and the interval of
// which three quarters are the period.
inline constexpr size_t kKeepAliveLengthOffset = 0x54;
inline constexpr size_t kKeepAliveMessageOffset = 0x55;
inline constexpr size_t kKeepAliveIntervalOffset = 0x8C;
uint32_t KeepAlivePeriodMs(const uint8_t* host_block);

}  // namespace adapter
