#include "adapter/hw_setting.h"

namespace adapter {
namespace {

// Where each packed value lies in the host's block, in packing order.
constexpr std::array<uint16_t, kPackedValueCount> kPackedOffsets = {
    0x68, 0x34, 0x6C,                                                        // values 0 to 2
    0x78, 0x7C, 0x80, 0x84, 0x88, 0x8C, 0x90, 0x94, 0x98, 0x9C, 0xA0, 0xA4,  // 3 to 14
    0xA8, 0xAC,                                                              // 15, 16
    0xB0, 0xB4, 0xB8,                                                        // 17 to 19
    0xC4, 0xC8, 0xCC, 0xD0, 0xD4, 0xD8, 0xDC};                               // 20 to 26
constexpr size_t kIdleTimeValue = 16;

uint16_t Load16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

uint16_t PackedValue(const PackedSettingBlock& packed, size_t index) {
  return Load16(packed.data() + 2 * index);
}

}  // namespace

PackedSettingBlock PackSettingBlock(const uint8_t* host_block) {
  PackedSettingBlock packed{};
  for (size_t i = 0; i < kPackedValueCount; ++i) {
    uint16_t value = Load16(host_block + kPackedOffsets[i]);
    if (i == kIdleTimeValue && value > kMaxIdleTime) value = kMaxIdleTime;
    packed[2 * i] = static_cast<uint8_t>(value);
    packed[2 * i + 1] = static_cast<uint8_t>(value >> 8);
  }
  return packed;
}

std::array<SCONFIG, kTimingParameterCount> TimingParameters(const PackedSettingBlock& packed) {
  return {{{TIDLE, PackedValue(packed, 16)},
           {P1_MAX, PackedValue(packed, 4)},
           {P2_MAX, PackedValue(packed, 6)},
           {P3_MIN, PackedValue(packed, 7)},
           {P4_MIN, PackedValue(packed, 9)}}};
}

uint32_t KeepAlivePeriodMs(const uint8_t* host_block) {
  const uint8_t* at = host_block + kKeepAliveIntervalOffset;
  const uint32_t interval = at[0] | (at[1] << 8) | (at[2] << 16) | (uint32_t{at[3]} << 24);
  // Three quarters, in 32-bit arithmetic as the system always computed it.
  return (interval * 3) >> 2;
}

}  // namespace adapter
