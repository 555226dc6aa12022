// What the simulated VCI holds: the state its commands report and record, and the faults a test
// asks of it. Plain data; a test sets and reads it between pumps.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vci_sim {

// A file in the VCI's storage.
struct StoredFile {
  uint32_t word = 0;  // the u32 the PC sends with the name (a receive reports the size)
  std::vector<uint8_t> bytes;

  bool operator==(const StoredFile&) const = default;
};

// An event the VCI sends on its own some time after the start command of its kind.
struct ScheduledEvent {
  uint32_t delay_ms = 0;  // after the start command
  uint8_t status = 0;     // MIL events: status byte
  uint16_t value = 0;     // MIL events: value

  bool operator==(const ScheduledEvent&) const = default;
};

struct DeviceState {
  // Identification and measurements, as the answers carry them.
  std::array<uint8_t, 8> serial{'S', 'I', 'M', '0', '0', '0', '0', '1'};
  float firmware_version = 2.10f;
  std::string firmware_text = "2.10";
  uint16_t am_version = 0x0100;
  uint32_t can_volt_high = 2500;  // bytes 8-11 of the answer
  uint32_t can_volt_low = 2500;   // bytes 12-15
  std::vector<uint32_t> high_can_ids{0x7E8};
  std::vector<uint32_t> low_can_ids;
  uint8_t vci_info_first = 1;   // answer byte 9
  uint8_t vci_info_second = 0;  // answer byte 8
  std::array<uint8_t, 5> vci_info_third{};
  uint8_t fr_mode = 0;
  uint8_t self_test_result = 0;
  uint8_t mil_start_status = 0;
  std::string battery_text = "12.6";
  std::vector<uint8_t> etc_answer{0};  // payload of the 0x1309 answer
  std::vector<uint8_t> five_baud_key_bytes{0x08, 0x08};

  // What the PC set.
  uint32_t protocol_id = 0;  // by Connect and ChangeProtocol
  uint32_t connect_flags = 0;
  std::array<uint8_t, 7> connect_time{};
  bool protocol_connected = false;
  uint32_t programming_pin = 0;
  uint32_t programming_voltage = 0;
  uint8_t vci_mode = 0;
  uint8_t can_mask_enable = 0;
  uint32_t can_id_filter = 0;
  std::array<uint8_t, 2> vehicle_speed{};
  std::array<uint8_t, 2> self_test_request{};
  std::map<uint32_t, uint32_t> config;                 // SET_CONFIG parameters
  std::map<uint16_t, std::vector<uint8_t>> hw_blocks;  // last block per command (0x1102, 0x1106,
                                                       // 0x1401, 0x1410, 0x1420)
  std::vector<uint8_t> ack_frame;                      // the 0x1104 acknowledge frame as received
  uint32_t tcr_settings = 0;                           // 0x1104 without payload

  // Storage.
  std::map<std::string, StoredFile> files;  // by name (the 25 name bytes up to the first zero)
  std::vector<uint8_t> record_list;
  uint32_t chunk_size = 1000;  // bytes per 0x1205 chunk, at most 1000
  uint32_t chunk_pace_ms = 5;  // between chunks

  std::vector<ScheduledEvent> mil_events;          // after each MilStart
  std::vector<ScheduledEvent> ecu_upgrade_events;  // after each EcuUpgradeStart

  // Write series: messages of 0x1100 taken while it runs.
  bool write_series = false;
  uint32_t series_messages = 0;

  // Counters the tests read.
  uint32_t keep_alives = 0;
  uint32_t unknown_commands = 0;

  bool operator==(const DeviceState&) const = default;
};

// Per command identifier: what to do with the answer to it.
struct AnswerFault {
  enum class Kind { kNone, kLate, kNever, kTwice, kNegative, kOtherId };
  Kind kind = Kind::kNone;
  uint32_t delay_ms = 0;  // kLate
  uint8_t result = 1;     // kNegative: answer byte 8
  uint16_t other_id = 0;  // kOtherId
  uint32_t times = 0;     // answers it applies to; 0: every one

  bool operator==(const AnswerFault&) const = default;
};

// Per link.
struct LinkFaults {
  uint32_t corrupt_checksum = 0;       // the next N frames go out with a wrong checksum
  uint32_t repeat_frames = 0;          // the next N frames go out twice, the copy with bit 6
  uint32_t split_size = 0;             // bytes per write (0: whole frames)
  uint32_t split_gap_ms = 0;           // between the pieces of a frame
  uint32_t close_after_packets = 0;    // TCP: close after N more packets from the PC (0: never)
  uint32_t reconnect_delay_ms = 1000;  // after any lost connection
  uint32_t drop_datagrams = 0;         // UDP: the next N outgoing datagrams are lost
  uint32_t drop_every = 0;             // UDP: every Nth outgoing datagram is lost (0: none)

  bool operator==(const LinkFaults&) const = default;
};

struct Faults {
  std::map<uint16_t, AnswerFault> answers;
  LinkFaults link;

  bool operator==(const Faults&) const = default;
};

}  // namespace vci_sim
