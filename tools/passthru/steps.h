// Steps that more than one subcommand runs: the device's identification (info, demo), and
// diagnostic requests written on a connected channel with their answers read back (send, obd,
// uds, demo).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common.h"
#include "passthru/passthru.h"

namespace passthru_tool {

// The versions (PassThruReadVersion, KovFWVersion), each printed with its status. False when
// PassThruReadVersion failed; KovFWVersion is an extension a VCI may not answer, shown only.
bool ReadVersions(Common& common);
// The link test of 64 bytes. On the adapter, which answers it without a VCI, it says so.
bool LinkTest(Common& common);

// A message to write on `protocol_id`: the CAN identifier (or, off CAN, the header bytes) and
// the data after it.
PASSTHRU_MSG MakeMessage(uint32_t protocol_id, uint32_t can_id, const std::vector<uint8_t>& data);

// The identifiers of requests and answers that the commands start from: the functional request
// to every control unit, the engine control unit's own, and its answers.
inline constexpr uint32_t kFunctionalRequestId = 0x7DF;
inline constexpr uint32_t kEngineRequestId = 0x7E0;
inline constexpr uint32_t kEngineAnswerId = 0x7E8;

// Writes `messages`, the count coming back as the number sent and the rest going in the next
// call, each call a step. False when a write failed or sent none.
bool WriteMessages(Common& common, uint32_t channel, std::vector<PASSTHRU_MSG>& messages);

// A received message that may answer a request: the message, and its data after the CAN
// identifier (all of it off CAN).
struct Answer {
  const PASSTHRU_MSG& message;
  const uint8_t* data;
  std::size_t size;
};
// What a reader of answers makes of one: go on reading, or stop. Setting `restart` starts the
// patience again (an answer that asks to wait).
enum class Reading { kMore, kDone };
using TakeAnswer = std::function<Reading(const Answer& answer, bool& restart)>;
// Reads messages for up to the --timeout patience, handing `take` each one from `answer_id`
// (any, off CAN) with data past the identifier; transmit echoes and indications are passed
// over. True when `take` said kDone; false, the reason kept in common, when a read failed or the
// patience ran out.
bool ReadAnswers(Common& common, uint32_t channel, uint32_t answer_id, const TakeAnswer& take);

// "negative answer to service 22: requestOutOfRange (0x31)".
std::string NegativeAnswerText(uint8_t service, uint8_t code);

// OBD-II requests of `service` for each of `pids`, written in one call to `request_id`, and the
// answers from `answer_id` read back and printed in words ("engine speed: 850 rpm"). False, the
// reason printed, when a write or read failed, an answer was negative or not all came within
// the patience.
bool AskObd(Common& common, uint32_t channel, uint32_t request_id, uint32_t answer_id,
            uint8_t service, const std::vector<uint8_t>& pids);

}  // namespace passthru_tool
