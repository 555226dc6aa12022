// The vehicle behind the simulated VCI: one engine control unit that answers OBD-II services 01
// and 09 and the UDS services 10, 22 and 3E, over ISO 15765 (4-byte CAN identifier first: 0x7DF
// functional or 0x7E0 physical requests, answers from 0x7E8) and over the K-line protocols
// (ISO 9141, ISO 14230: three header bytes first).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vci_sim {

// Protocol identifiers of the messages the vehicle understands.
inline constexpr uint32_t kProtocolIso9141 = 3;
inline constexpr uint32_t kProtocolIso14230 = 4;
inline constexpr uint32_t kProtocolCan = 5;
inline constexpr uint32_t kProtocolIso15765 = 6;

inline constexpr uint32_t kCanIdFunctional = 0x7DF;
inline constexpr uint32_t kCanIdPhysical = 0x7E0;
inline constexpr uint32_t kCanIdAnswer = 0x7E8;

struct VehicleState {
  uint32_t engine_rpm = 850;
  uint8_t speed_kmh = 0;
  int coolant_celsius = 90;
  std::string vin = "SIMVIN00000000001";  // 17 characters
  uint32_t answer_delay_ms = 10;          // from the request to the answer
  bool silent = false;                    // no control unit answers
  // Unasked traffic: while CAN or ISO 15765 is connected, the engine control unit sends its
  // engine speed (the answer to PID 0C) this many times a second; 0: never.
  uint32_t traffic_per_s = 0;
  // Before each answer to a physical request on ISO 15765 or CAN, this many negative answers
  // "response pending" (0x78), each `answer_delay_ms` after the one before.
  uint32_t pending_answers = 0;

  bool operator==(const VehicleState&) const = default;
};

// A message as the vehicle sees and sends it: the J2534 protocol and the data bytes.
struct VehicleMessage {
  static constexpr std::size_t kMaxData = 64;
  uint32_t protocol_id = 0;
  std::size_t size = 0;
  std::array<uint8_t, kMaxData> data{};

  std::span<const uint8_t> Data() const { return std::span(data).first(size); }
};

class Vehicle {
 public:
  VehicleState& State() { return state_; }
  const VehicleState& State() const { return state_; }

  // The answer of the control unit to `request_data` on `protocol_id`, if it answers. Allocates
  // nothing.
  bool Answer(uint32_t protocol_id, std::span<const uint8_t> request_data,
              VehicleMessage& answer) const;

  // The negative answer "response pending" to `request_data`, when VehicleState asks for such
  // answers and the request is a physical one on ISO 15765 or CAN.
  bool PendingAnswer(uint32_t protocol_id, std::span<const uint8_t> request_data,
                     VehicleMessage& answer) const;

 private:
  // Writes the answer to the service request `request` (service byte first) into `out`; returns
  // its size, 0 for no answer. `functional`: a request to all units (no negative answers).
  std::size_t Serve(std::span<const uint8_t> request, bool functional,
                    std::span<uint8_t> out) const;

  VehicleState state_;
};

}  // namespace vci_sim
