#include "answers.h"

#include <algorithm>

#include "messages.h"

namespace passthru_tool {
namespace {

constexpr uint32_t kFunctionalCanId = 0x7DF;
constexpr uint32_t kFirstPhysicalCanId = 0x7E0;
constexpr uint32_t kLastPhysicalCanId = 0x7E7;
constexpr uint32_t kCanAnswerOffset = 8;
constexpr uint32_t kFirstEngineAnswerId = 0x7E8;
constexpr uint32_t kLastEngineAnswerId = 0x7EF;
// 29-bit identifiers of ISO 15765-4: 18DA<target><source> physical, 18DB33F1 functional.
constexpr uint32_t kPhysical29Bit = 0x18DA0000;
constexpr uint32_t kFunctional29Bit = 0x18DB33F1;
constexpr uint32_t k29BitFormatMask = 0x1FFF0000;
constexpr uint8_t kTester = 0xF1;

// Off CAN: the functional targets, and the target of the answers to a J1850 or ISO 9141 one.
constexpr uint8_t kFunctionalTarget = 0x6A;
constexpr uint8_t kFunctionalAnswerTarget = 0x6B;
constexpr uint8_t kIso14230FunctionalTarget = 0x33;
constexpr std::size_t kAddressedHeaderSize = 3;
// ISO 14230's format byte: addresses follow it when its top bit is set; a length byte follows
// when its length bits are 0.
constexpr uint8_t kIso14230Addressed = 0x80;
constexpr uint8_t kIso14230LengthBits = 0x3F;

constexpr uint8_t kSubFunctionBits = 0x7F;  // without the bit that suppresses the answer

// How many bytes after its service byte a positive answer repeats from the request, and
// whether the first is a sub-function (compared without its suppress bit).
struct Parameter {
  uint8_t service;
  uint8_t size;
  bool sub_function;
};
constexpr Parameter kParameters[] = {
    // OBD-II: the PID, test or information type.
    {0x01, 1, false},
    {0x02, 1, false},
    {0x05, 1, false},
    {0x06, 1, false},
    {0x08, 1, false},
    {0x09, 1, false},
    // Diagnostic services with a sub-function.
    {0x10, 1, true},
    {0x11, 1, true},
    {0x19, 1, true},
    {0x27, 1, true},
    {0x28, 1, true},
    {0x3E, 1, true},
    {0x85, 1, true},
    {0x87, 1, true},
    // With a data identifier, and the routine control's sub-function and routine.
    {0x22, 2, false},
    {0x24, 2, false},
    {0x2E, 2, false},
    {0x2F, 2, false},
    {0x31, 3, true},
    // Keyword protocol 2000 local identifiers.
    {0x1A, 1, false},
    {0x21, 1, false},
    {0x3B, 1, false},
};

std::size_t KLineHeaderSize(uint32_t protocol_id, const uint8_t* data, std::size_t size) {
  if (protocol_id != ISO14230) return std::min(size, kAddressedHeaderSize);
  if (size == 0) return 0;
  std::size_t header = (data[0] & kIso14230Addressed) != 0 ? kAddressedHeaderSize : 1;
  if ((data[0] & kIso14230LengthBits) == 0) ++header;
  return std::min(size, header);
}

}  // namespace

AnswerMatcher::AnswerMatcher(uint32_t protocol_id, uint32_t can_id,
                             const std::vector<uint8_t>& header, const std::vector<uint8_t>& data,
                             std::optional<uint32_t> answer_id)
    : protocol_id_(protocol_id), can_(HasCanId(protocol_id)), header_(header) {
  if (can_) {
    if (answer_id) {
      first_answer_id_ = last_answer_id_ = *answer_id;
    } else if (can_id == kFunctionalCanId) {
      first_answer_id_ = kFirstEngineAnswerId;
      last_answer_id_ = kLastEngineAnswerId;
    } else if (can_id >= kFirstPhysicalCanId && can_id <= kLastPhysicalCanId) {
      first_answer_id_ = last_answer_id_ = can_id + kCanAnswerOffset;
    } else if (can_id == kFunctional29Bit) {
      first_answer_id_ = kPhysical29Bit | uint32_t{kTester} << 8;
      last_answer_id_ = first_answer_id_ | 0xFF;
    } else if ((can_id & k29BitFormatMask) == kPhysical29Bit) {
      const uint32_t target = can_id >> 8 & 0xFF;
      const uint32_t source = can_id & 0xFF;
      first_answer_id_ = last_answer_id_ = kPhysical29Bit | source << 8 | target;
    } else {
      first_answer_id_ = last_answer_id_ = kFirstEngineAnswerId;
    }
  }
  if (data.empty()) return;
  service_ = data[0];
  for (const Parameter& p : kParameters) {
    if (p.service != service_) continue;
    // Off CAN, 31 is the keyword protocol's routine by local identifier: one byte.
    const std::size_t size = !can_ && service_ == 0x31 ? 1 : p.size;
    parameter_.assign(data.begin() + 1, data.begin() + 1 + std::min(size, data.size() - 1));
    if (p.sub_function && !parameter_.empty()) parameter_[0] &= kSubFunctionBits;
    break;
  }
}

bool AnswerMatcher::FromAnswerer(const PASSTHRU_MSG& message, std::size_t* skip) const {
  const std::size_t size = std::min<std::size_t>(message.DataSize, passthru::kMsgDataSize);
  if (can_) {
    const CanId id = ReadCanId(message);
    *skip = id.size;
    return id.id >= first_answer_id_ && id.id <= last_answer_id_;
  }
  *skip = KLineHeaderSize(protocol_id_, message.Data, size);
  if (header_.size() < kAddressedHeaderSize || *skip < kAddressedHeaderSize) return true;
  const uint8_t target = header_[1];
  const uint8_t source = header_[2];
  const uint8_t answer_target = message.Data[1];
  const uint8_t answer_source = message.Data[2];
  if (protocol_id_ != ISO14230 && target == kFunctionalTarget) {
    return answer_target == kFunctionalAnswerTarget;
  }
  if (protocol_id_ == ISO14230 && target == kIso14230FunctionalTarget) {
    return answer_target == source;
  }
  return answer_target == source && answer_source == target;
}

const uint8_t* AnswerMatcher::ServiceData(const PASSTHRU_MSG& message, std::size_t* size) const {
  // Echoes of the writes and first-frame indications are no answers.
  if ((message.RxStatus & (TX_MSG_TYPE | START_OF_MESSAGE | TX_DONE)) != 0) return nullptr;
  const uint32_t protocol = message.ProtocolID == 0 ? protocol_id_ : message.ProtocolID;
  if (protocol != protocol_id_) return nullptr;
  std::size_t skip = 0;
  if (!FromAnswerer(message, &skip)) return nullptr;
  const std::size_t total = std::min<std::size_t>(message.DataSize, passthru::kMsgDataSize);
  if (total <= skip) return nullptr;
  const uint8_t* d = message.Data + skip;
  const std::size_t n = total - skip;
  const bool negative = n >= 3 && d[0] == kNegativeResponse && d[1] == service_;
  const bool positive = d[0] == static_cast<uint8_t>(service_ + kPositiveResponseOffset) &&
                        n > parameter_.size() &&
                        std::equal(parameter_.begin(), parameter_.end(), d + 1);
  if (!negative && !positive) return nullptr;
  *size = n;
  return d;
}

AnswerKind AnswerMatcher::Classify(const PASSTHRU_MSG& message) const {
  std::size_t size = 0;
  const uint8_t* d = ServiceData(message, &size);
  if (d == nullptr) return AnswerKind::kTraffic;
  if (d[0] != kNegativeResponse) return AnswerKind::kPositive;
  return d[2] == kResponsePending ? AnswerKind::kPending : AnswerKind::kNegative;
}

}  // namespace passthru_tool
