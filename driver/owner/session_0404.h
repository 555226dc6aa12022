// What the 04.04 front (driver/api_0404) keeps between its calls: the open device, the one
// channel the VCI carries at a time with its configuration and filters, the periodic message,
// the transmit echoes waiting for the reads, and the last error. Part of the owner, so that it
// lives from load to unload like the rest of the driver's state; fixed sizes, nothing allocated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "passthru/j2534.h"

namespace driver::owner {

// A message filter of the channel: mask and pattern over the first `size` data bytes. The VCI
// carries out the segmented transfers itself, so a flow-control filter keeps only its pattern
// (the received CAN identifier) and the identifier it transmits on.
struct Filter0404 {
  static constexpr std::size_t kMaxBytes = 12;
  uint32_t type = 0;  // 0: the slot is free
  uint32_t size = 0;
  std::array<uint8_t, kMaxBytes> mask{};
  std::array<uint8_t, kMaxBytes> pattern{};
  // A flow-control filter's transmit identifier: the CAN identifier of the messages it serves.
  std::array<uint8_t, 4> flow_control_id{};
};

// A configuration parameter of the channel and its value.
struct Config0404 {
  uint32_t parameter = 0;
  uint32_t value = 0;
};

struct Session0404 {
  static constexpr std::size_t kMaxFilters = 10;
  static constexpr std::size_t kMaxConfigs = 24;
  static constexpr std::size_t kMaxEchoes = 32;

  uint32_t device_id = 0;   // 0 while no device is open
  uint32_t channel_id = 0;  // 0 while no channel is connected
  uint32_t protocol_id = 0;
  uint32_t flags = 0;
  // The channel's parameters, with their defaults at the connect and their values once set.
  std::array<Config0404, kMaxConfigs> configs{};
  std::size_t config_count = 0;
  std::array<Filter0404, kMaxFilters> filters{};
  uint32_t periodic_id = 0;  // 0 while no periodic message runs

  // The echoes of the messages written with loopback on, oldest first from `echo_head`.
  std::array<PASSTHRU_MSG, kMaxEchoes> echoes;
  std::size_t echo_head = 0;
  std::size_t echo_count = 0;

  // The status of the last call that failed, and the command layer's code of it.
  uint32_t last_status = STATUS_NOERROR;
  uint32_t last_code = STATUS_NOERROR;
};

}  // namespace driver::owner
