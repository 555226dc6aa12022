// The description of one device-service command (C2534Comm::Service, service_command.cpp) and the
// helpers of the commands built on it: the device services, the hardware settings and the file
// transfer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "driver/command/c2534_comm.h"
#include "driver/log/error_log.h"

namespace driver::command {

// Which traces a command writes: the entry trace and its own one when the link is down, only the
// entry trace, none, or no entry trace and the driver's general not-connected trace.
enum class ServiceTraces { kEntryAndNotConnected, kEntryOnly, kNone, kDeviceNotConnected };

// How a command takes the VCI's verdict, the answer's first payload byte (0 accepts).
enum class Verdict {
  // The answer carries none; the command reads its fields.
  kNone,
  // A refusal fails the command (kErrNegativeAnswer); an acceptance succeeds.
  kRefusalFails,
  // A setting block: a keep-alive and a pause go before the request (a keep-alive that takes the
  // link down does not stop it: the request's own send then fails), and answers under
  // confirmation_id are taken until one with the verdict 0 comes; after each refusal the wait
  // starts afresh. Send failures and time-outs are traced as well as logged.
  kUntilConfirmed,
};

// The wait of a command that only sends its request.
inline constexpr uint32_t kNoAnswer = 0;

struct ServiceCommand {
  const char* name;  // the export's name, in the traces
  uint16_t function_id;
  uint32_t wait_ms;
  bool teardown_on_timeout;
  const log::LogEntry<>& send_error;
  const log::LogEntry<>* timeout;  // null when no answer is awaited
  ServiceTraces traces = ServiceTraces::kEntryAndNotConnected;
  Verdict verdict = Verdict::kNone;
  // kUntilConfirmed: the id of the confirming answer, and whether each refusal under it is
  // traced.
  uint16_t confirmation_id = 0;
  bool trace_refusal = false;

  // The id of the answers the command takes: the confirmation's for a setting block, else its
  // own.
  constexpr uint16_t AnswerId() const {
    return verdict == Verdict::kUntilConfirmed ? confirmation_id : function_id;
  }
};

constexpr ServiceCommand Awaiting(const char* name, uint16_t function_id, uint32_t wait_ms,
                                  bool teardown_on_timeout, const log::LogEntry<>& send_error,
                                  const log::LogEntry<>& timeout,
                                  ServiceTraces traces = ServiceTraces::kEntryAndNotConnected) {
  return {name, function_id, wait_ms, teardown_on_timeout, send_error, &timeout, traces};
}

inline constexpr bool kTeardown = true;
inline constexpr bool kStayUp = false;

// The payload bytes the answer in `packet` carries by its DataLength, never beyond the packet.
inline std::span<const uint8_t> AnswerPayload(Packet& packet) {
  const size_t length = HeldLengthOf(packet);
  const auto payload = PayloadOf(packet);
  return std::span<const uint8_t>(payload).first(
      length > protocol::kPacketHeaderSize ? length - protocol::kPacketHeaderSize : 0);
}

}  // namespace driver::command
