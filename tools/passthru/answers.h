// Which received message answers a diagnostic request: the one from the answering addresses
// whose service byte is the request's + 0x40 (or a negative answer to the request's service)
// and, for services with a parameter, the same PID, identifier or sub-function. Everything else
// on the bus (broadcasts, other control units' talk, answers to other requests) is traffic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "passthru/passthru.h"

namespace passthru_tool {

// What a received message is to one request.
enum class AnswerKind {
  kTraffic,   // not an answer to it
  kPositive,  // its positive answer
  kNegative,  // a negative answer to its service
  kPending,   // the negative answer 0x78: the answer is still to come
};

class AnswerMatcher {
 public:
  // The request as written: `protocol_id`; on CAN the request's identifier `can_id`, off CAN
  // its `header` bytes (format or priority, target, source); `data` from the service byte on
  // (not empty). `answer_id` fixes the answering CAN identifier; without it the answering
  // identifiers follow from the request's: 7E0-7E7 +8, the functional 7DF any of 7E8-7EF,
  // 18DAttss 18DAsstt, the functional 18DB33F1 any 18DAF1xx, another the engine control unit's
  // 7E8. Off CAN the answer goes from the request's target to its source; to a functional
  // request (6A on J1850 and ISO 9141, 33 on ISO 14230) from any control unit.
  AnswerMatcher(uint32_t protocol_id, uint32_t can_id, const std::vector<uint8_t>& header,
                const std::vector<uint8_t>& data, std::optional<uint32_t> answer_id = std::nullopt);

  // What `message` is to the request: its ProtocolID 0 stands for the request's protocol.
  AnswerKind Classify(const PASSTHRU_MSG& message) const;
  // The answer's data from the service byte on, as Classify found it (past the identifier or
  // the header); nullptr for a message that Classify calls traffic.
  const uint8_t* ServiceData(const PASSTHRU_MSG& message, std::size_t* size) const;

  uint8_t Service() const { return service_; }

 private:
  bool FromAnswerer(const PASSTHRU_MSG& message, std::size_t* skip) const;

  uint32_t protocol_id_;
  bool can_;
  // CAN: the answering identifiers, first to last (one when fixed).
  uint32_t first_answer_id_ = 0;
  uint32_t last_answer_id_ = 0;
  // Off CAN: the request's header (target, source) and its size.
  std::vector<uint8_t> header_;
  uint8_t service_ = 0;
  // The parameter bytes the answer repeats after its service byte.
  std::vector<uint8_t> parameter_;
};

}  // namespace passthru_tool
