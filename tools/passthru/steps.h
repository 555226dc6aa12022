// Steps that more than one subcommand runs: the device's identification (info, demo), and
// diagnostic requests written on a connected channel with their answers read back (send, obd,
// uds, demo).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "answers.h"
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

// The identifiers of requests that the commands start from: the functional request
// to every control unit and the engine control unit's own.
inline constexpr uint32_t kFunctionalRequestId = 0x7DF;
inline constexpr uint32_t kEngineRequestId = 0x7E0;

// Writes `messages`, the count coming back as the number sent and the rest going in the next
// call, each call a step. False when a write failed or sent none.
bool WriteMessages(Common& common, uint32_t channel, std::vector<PASSTHRU_MSG>& messages);

// A received message that answers one of the requests read for: which request (its index),
// what kind of answer, and its data from the service byte on.
struct Answer {
  const PASSTHRU_MSG& message;
  std::size_t request;
  AnswerKind kind;
  const uint8_t* data;
  std::size_t size;
};
using TakeAnswer = std::function<void(const Answer& answer)>;
// What to do with a message that answers none of them (null: pass it over).
using ShowTraffic = std::function<void(const PASSTHRU_MSG& message)>;
// Reads messages for up to the --timeout patience until each of `requests` has its positive or
// negative answer, handing `take` each answer to a request still waiting (a pending answer
// starts the patience again) and `traffic` every other message. True when every request was
// answered; false, the reason kept in common, when a read failed or the patience ran out.
bool ReadAnswers(Common& common, uint32_t channel, const std::vector<AnswerMatcher>& requests,
                 const TakeAnswer& take, const ShowTraffic& traffic);
// Shows a message that answers none of the requests as a detail line ("traffic: ..."), for
// --all.
void ShowTrafficDetail(Common& common, const PASSTHRU_MSG& message);

// "negative answer to service 22: requestOutOfRange (0x31)".
std::string NegativeAnswerText(uint8_t service, uint8_t code);

// OBD-II requests of `service` for each of `pids`, written in one call to `request_id`, and
// their answers (from `answer_id`, else those AnswerMatcher derives) read back and printed in
// words ("engine speed: 1234 rpm"); other messages shown as traffic when `all`. False, the
// reason kept, when a write or read failed, an answer was negative or not all came within the
// patience.
bool AskObd(Common& common, uint32_t channel, uint32_t request_id,
            std::optional<uint32_t> answer_id, uint8_t service, const std::vector<uint8_t>& pids,
            bool all);

}  // namespace passthru_tool
