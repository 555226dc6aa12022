// The ioctls, each forwarded to the VCI as one request 0x1006, and the programming voltage
// (0x1004).
//
// An ioctl request carries the identifier as a u32 behind the header (packet offset 8) and the
// identifier's input behind that (offset 12). Its answer carries, for the identifiers with
// output, either a byte array (offset 12: u32 count, offset 16 on: the bytes) or the image of a
// message record (offset 12 on). The caller's structures are read and written only as far as
// they reach: every count from the caller or from the VCI is held against the buffer it
// describes before a byte is copied.
#include <algorithm>
#include <cstring>
#include <optional>

#include "driver/command/c2534_comm.h"
#include "driver/log/catalogue.h"
#include "protocol/byte_order.h"

namespace driver::command {
namespace {

constexpr uint16_t kIoctlId = 0x1006;
constexpr uint16_t kProgrammingVoltageId = 0x1004;

// The log line names 1000 ms; the wait is 5000 ms, and both stay.
constexpr uint32_t kProgrammingVoltageAnswerMs = 5000;

// Payload offsets of the request: the identifier, then the input.
constexpr size_t kIdentifierSize = 4;
constexpr size_t kInputOffset = kIdentifierSize;
// Packet offsets of the answer's output.
constexpr size_t kAnswerOutputOffset = protocol::kPacketHeaderSize + kIdentifierSize;
constexpr size_t kAnswerCountSize = 4;
constexpr size_t kAnswerBytesOffset = kAnswerOutputOffset + kAnswerCountSize;
static_assert(kAnswerOutputOffset == 12 && kAnswerBytesOffset == 16);

// What a request carries behind the identifier.
enum class IoctlInput {
  kNone,
  kConfigList,  // SCONFIG_LIST: u32 NumOfParams, then Parameter and Value of each
  kByteArray,   // SBYTE_ARRAY: u32 NumOfBytes, then the bytes
  kRecord,      // PASSTHRU_MSG: its header and DataSize data bytes
  kTwoBytes,    // the two bytes the input points to
  kFifthByte,   // byte 4 of the input SBYTE_ARRAY's bytes
  kOneByte,     // the byte the input points to
};

// What the answer fills.
enum class IoctlOutput { kNone, kByteArray, kRecord };

struct IoctlRule {
  IoctlInput input;
  uint32_t timeout_ms;
  IoctlOutput output = IoctlOutput::kNone;
};

// The requests that carry nothing but the identifier wait 5000 ms for the standard identifiers
// and 2000 ms for the VCI's own; the initialisations and the configuration wait 10000 ms.
constexpr uint32_t kStandardAnswerMs = 5000;
constexpr uint32_t kSystemAnswerMs = 2000;
constexpr uint32_t kLongAnswerMs = 10000;

// The rule of ioctl `id`; nullopt for an identifier the driver does not know. The meanings of
// the identifiers from 0x11000 on are the VCI's; only their packets are the driver's.
std::optional<IoctlRule> RuleOf(uint32_t id) {
  switch (id) {
    case GET_CONFIG:
    case READ_VBATT:
    case CLEAR_TX_BUFFER:
    case CLEAR_RX_BUFFER:
    case CLEAR_PERIODIC_MSGS:
    case CLEAR_MSG_FILTERS:
    case CLEAR_FUNCT_MSG_LOOKUP_TABLE:
    case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
    case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
    case READ_PROG_VOLTAGE:
      return IoctlRule{IoctlInput::kNone, kStandardAnswerMs};
    case SET_CONFIG:
      return IoctlRule{IoctlInput::kConfigList, kLongAnswerMs};
    case FIVE_BAUD_INIT:
    case 0x11005:
    case 0x11006:
      return IoctlRule{IoctlInput::kByteArray, kLongAnswerMs, IoctlOutput::kByteArray};
    case FAST_INIT:
      return IoctlRule{IoctlInput::kRecord, kLongAnswerMs, IoctlOutput::kRecord};
    case 0x11000:
    case 0x11001:
    case 0x11003:
    case 0x11004:
    case 0x11007:
    case 0x11008:
      return IoctlRule{IoctlInput::kNone, kSystemAnswerMs};
    case 0x11002:
      return IoctlRule{IoctlInput::kTwoBytes, kSystemAnswerMs};
    case 0x11009:
      return IoctlRule{IoctlInput::kFifthByte, kSystemAnswerMs};
    case 0x1100A:
      return IoctlRule{IoctlInput::kOneByte, kSystemAnswerMs};
    default:
      return std::nullopt;
  }
}

// Where the input goes, behind the identifier.
constexpr size_t kInputRoom = protocol::kMaxPayloadSize - kInputOffset;
constexpr size_t kConfigSize = 8;
constexpr size_t kMaxConfigs = (kInputRoom - 4) / kConfigSize;
constexpr size_t kMaxInputBytes = kInputRoom - 4;
static_assert(kMaxConfigs == 561 && kMaxInputBytes == 4492);
constexpr size_t kFifthByteIndex = 4;

// Writes the input of `kind` from `pInput` into `in`; the status, and in `size` the input's byte
// count. Nothing is taken from the caller beyond what its structures describe, and an input that
// would not fit the packet is refused before a byte of it is copied.
uint32_t BuildInput(IoctlInput kind, const void* pInput, std::span<uint8_t> in, size_t& size) {
  size = 0;
  if (kind == IoctlInput::kNone) return STATUS_NOERROR;
  if (pInput == nullptr) return ERR_NULL_PARAMETER;
  switch (kind) {
    case IoctlInput::kConfigList: {
      const auto& list = *static_cast<const SCONFIG_LIST*>(pInput);
      if (list.NumOfParams > kMaxConfigs) return ERR_EXCEEDED_LIMIT;
      if (list.NumOfParams > 0 && list.ConfigPtr == nullptr) return ERR_NULL_PARAMETER;
      protocol::StoreU32(in.first<4>(), list.NumOfParams);
      for (uint32_t i = 0; i < list.NumOfParams; ++i) {
        const auto pair = in.subspan(4 + kConfigSize * i).first<kConfigSize>();
        protocol::StoreU32(pair.first<4>(), list.ConfigPtr[i].Parameter);
        protocol::StoreU32(pair.last<4>(), list.ConfigPtr[i].Value);
      }
      size = 4 + kConfigSize * list.NumOfParams;
      return STATUS_NOERROR;
    }
    case IoctlInput::kByteArray: {
      const auto& array = *static_cast<const SBYTE_ARRAY*>(pInput);
      if (array.NumOfBytes > kMaxInputBytes) return ERR_EXCEEDED_LIMIT;
      if (array.NumOfBytes > 0 && array.BytePtr == nullptr) return ERR_NULL_PARAMETER;
      protocol::StoreU32(in.first<4>(), array.NumOfBytes);
      if (array.NumOfBytes > 0) std::memcpy(in.data() + 4, array.BytePtr, array.NumOfBytes);
      size = 4 + array.NumOfBytes;
      return STATUS_NOERROR;
    }
    case IoctlInput::kRecord: {
      const auto& record = *static_cast<const PASSTHRU_MSG*>(pInput);
      if (record.DataSize > passthru::kMsgDataSize) return ERR_INVALID_MSG;
      size = passthru::kMsgHeaderSize + record.DataSize;
      std::memcpy(in.data(), &record, size);
      return STATUS_NOERROR;
    }
    case IoctlInput::kTwoBytes:
      size = 2;
      std::memcpy(in.data(), pInput, size);
      return STATUS_NOERROR;
    case IoctlInput::kFifthByte: {
      // The byte is taken only from an array that says it holds it.
      const auto& array = *static_cast<const SBYTE_ARRAY*>(pInput);
      if (array.BytePtr == nullptr) return ERR_NULL_PARAMETER;
      if (array.NumOfBytes <= kFifthByteIndex) return ERR_INVALID_MSG;
      in[0] = array.BytePtr[kFifthByteIndex];
      size = 1;
      return STATUS_NOERROR;
    }
    case IoctlInput::kOneByte:
      in[0] = *static_cast<const uint8_t*>(pInput);
      size = 1;
      return STATUS_NOERROR;
    case IoctlInput::kNone:
      break;
  }
  return STATUS_NOERROR;
}

// The output the answer will fill must be there before the request goes out.
uint32_t CheckOutput(IoctlOutput kind, const void* pOutput) {
  if (kind == IoctlOutput::kNone) return STATUS_NOERROR;
  if (pOutput == nullptr) return ERR_NULL_PARAMETER;
  if (kind == IoctlOutput::kByteArray &&
      static_cast<const SBYTE_ARRAY*>(pOutput)->BytePtr == nullptr) {
    return ERR_NULL_PARAMETER;
  }
  return STATUS_NOERROR;
}

// The byte-array answer into `out`. The count must lie within the bytes the answer carries
// (ERR_INVALID_MSG otherwise) and, where the caller has put a non-zero NumOfBytes, within that
// room (ERR_EXCEEDED_LIMIT otherwise); either refusal leaves `out` as it was. A count of 0 is
// ERR_BUFFER_EMPTY.
uint32_t TakeByteArray(const Packet& answer, SBYTE_ARRAY& out) {
  const size_t length = HeldLengthOf(answer);
  const size_t carried = length > kAnswerBytesOffset ? length - kAnswerBytesOffset : 0;
  const uint32_t count =
      length >= kAnswerBytesOffset
          ? protocol::LoadU32(std::span(answer).subspan<kAnswerOutputOffset, kAnswerCountSize>())
          : 0;
  if (count > carried) return ERR_INVALID_MSG;
  if (out.NumOfBytes != 0 && count > out.NumOfBytes) return ERR_EXCEEDED_LIMIT;
  if (count > 0) std::memcpy(out.BytePtr, answer.data() + kAnswerBytesOffset, count);
  out.NumOfBytes = count;
  return count == 0 ? ERR_BUFFER_EMPTY : STATUS_NOERROR;
}

// The record answer over a copy of the input record, into `result`: ERR_INVALID_MSG when the
// answer holds more than a record or the record it makes claims more data than a record holds.
uint32_t MakeRecord(const Packet& answer, const PASSTHRU_MSG& input, PASSTHRU_MSG& result) {
  const size_t length = HeldLengthOf(answer);
  const size_t image = length > kAnswerOutputOffset ? length - kAnswerOutputOffset : 0;
  if (image > sizeof(PASSTHRU_MSG)) return ERR_INVALID_MSG;
  result = input;
  std::memcpy(&result, answer.data() + kAnswerOutputOffset, image);
  return result.DataSize > passthru::kMsgDataSize ? ERR_INVALID_MSG : STATUS_NOERROR;
}

}  // namespace

uint32_t C2534Comm::PassThruIoctl(uint32_t /*ChannelID*/, uint32_t IoctlID, void* pInput,
                                  void* pOutput) {
  if (m_UartCommKov.m_Connected == 0) return NotConnected(true);
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::PassThruIoctl start \r\n");
  const std::optional<IoctlRule> rule = RuleOf(IoctlID);
  if (!rule) return Fail(ERR_INVALID_IOCTL_ID);

  Packet request{};
  const auto payload = PayloadOf(request);
  protocol::StoreU32(payload.first<kIdentifierSize>(), IoctlID);
  size_t input_size = 0;
  uint32_t refused = BuildInput(rule->input, pInput, payload.subspan<kInputOffset>(), input_size);
  if (refused == STATUS_NOERROR) refused = CheckOutput(rule->output, pOutput);
  if (refused != STATUS_NOERROR) return Fail(refused);

  Packet answer;
  const uint32_t result = Exchange(request, {kIoctlId, kIdentifierSize + input_size}, &answer,
                                   rule->timeout_ms, Line(log::kIoctlSendError),
                                   Line(log::kIoctlTimeout, static_cast<int>(rule->timeout_ms)),
                                   {.teardown_on_timeout = false, .connected_after_send = true});
  if (result != STATUS_NOERROR) return result;

  switch (rule->output) {
    case IoctlOutput::kNone:
      break;
    case IoctlOutput::kByteArray: {
      const uint32_t taken = TakeByteArray(answer, *static_cast<SBYTE_ARRAY*>(pOutput));
      if (taken != STATUS_NOERROR) return Fail(taken);
      break;
    }
    case IoctlOutput::kRecord: {
      // The input may be the output as well: the record is made apart and copied once.
      PASSTHRU_MSG record;
      const uint32_t made = MakeRecord(answer, *static_cast<const PASSTHRU_MSG*>(pInput), record);
      if (made != STATUS_NOERROR) return Fail(made);
      MsgTrace(-1, record, kMsgTraceRead);
      std::memcpy(pOutput, &record, sizeof record);
      if (record.DataSize == 0) return Fail(ERR_BUFFER_EMPTY);
      break;
    }
  }
  return Succeed();
}

uint32_t C2534Comm::PassThruSetProgrammingVoltage(uint32_t PinNumber, uint32_t Voltage) {
  constexpr size_t kPinOffset = 0;
  constexpr size_t kVoltageOffset = 4;
  constexpr size_t kPayloadSize = 8;
  Packet request{};
  const auto payload = PayloadOf(request);
  protocol::StoreU32(payload.subspan<kPinOffset, 4>(), PinNumber);
  protocol::StoreU32(payload.subspan<kVoltageOffset, 4>(), Voltage);
  Packet answer;
  const uint32_t result =
      Exchange(request, {kProgrammingVoltageId, kPayloadSize}, &answer, kProgrammingVoltageAnswerMs,
               Line(log::kSetProgrammingVoltageSendError), Line(log::kSetProgrammingVoltageTimeout),
               {.teardown_on_timeout = false, .connected_after_send = true});
  if (result != STATUS_NOERROR) return result;
  if (PayloadOf(answer)[0] != 0) return Fail(kErrNegativeAnswer);
  return Succeed();
}

}  // namespace driver::command
