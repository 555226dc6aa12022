// The 04.04 rules of the front.
#include "driver/api_0404/rules.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "driver/command/result_codes.h"
#include "passthru/passthru_0404.h"

namespace driver::api_0404 {
namespace {

using owner::Config0404;
using owner::Filter0404;

// The VCI's rates: the CAN rates of the standard and the K-line rates.
constexpr uint32_t kCanRates[] = {125000, 250000, 500000};
constexpr uint32_t kKLineRates[] = {10400, 10000};

bool IsCan(uint32_t protocol_id) { return protocol_id == CAN || protocol_id == ISO15765; }
bool IsKLine(uint32_t protocol_id) { return protocol_id == ISO9141 || protocol_id == ISO14230; }

// The defaults of the standard; DATA_RATE is the connect's rate.
constexpr Config0404 kCanConfigs[] = {{DATA_RATE, 500000}, {LOOPBACK, 0}};
constexpr Config0404 kIso15765Configs[] = {{DATA_RATE, 500000}, {LOOPBACK, 0},
                                           {ISO15765_BS, 0},    {ISO15765_STMIN, 0},
                                           {BS_TX, 0xFFFF},     {STMIN_TX, 0xFFFF}};
constexpr Config0404 kKLineConfigs[] = {
    {DATA_RATE, 10400}, {LOOPBACK, 0},     {P1_MAX, 40}, {P3_MIN, 110}, {P4_MIN, 10},
    {W0, 300},          {W1, 300},         {W2, 20},     {W3, 20},      {W4, 50},
    {W5, 300},          {TIDLE, 300},      {TINIL, 25},  {TWUP, 50},    {PARITY, 0},
    {DATA_BITS, 0},     {FIVE_BAUD_MOD, 0}};

// Message sizes: a CAN frame is the four-byte identifier and up to 8 bytes; an ISO 15765 message
// the identifier and up to 4095 bytes (one frame: 7); a K-line message its header, data and
// checksum.
constexpr uint32_t kCanIdSize = 4;
constexpr uint32_t kCanFrameMax = 12;
constexpr uint32_t kIso15765Max = 4099;
constexpr uint32_t kIso15765SingleFrameMax = 11;
constexpr uint32_t kKLineMax = 260;
constexpr uint32_t kPeriodicMax = 12;

// The largest value of a parameter that is a count of bytes, frames or a mode of two or three.
uint32_t LargestValue(uint32_t parameter) {
  switch (parameter) {
    case LOOPBACK:
    case DATA_BITS:
      return 1;
    case PARITY:
    case FIVE_BAUD_MOD:
      return parameter == PARITY ? 2 : 3;
    case ISO15765_BS:
    case ISO15765_STMIN:
      return 0xFF;
    default:
      return 0xFFFF;
  }
}

}  // namespace

bool ProtocolSupported(uint32_t protocol_id) { return IsCan(protocol_id) || IsKLine(protocol_id); }

bool RateSupported(uint32_t protocol_id, uint32_t rate) {
  const auto in = [rate](const auto& rates) {
    return std::find(std::begin(rates), std::end(rates), rate) != std::end(rates);
  };
  if (IsCan(protocol_id)) return in(kCanRates);
  if (IsKLine(protocol_id)) return in(kKLineRates);
  return false;
}

uint32_t ConnectFlagsOf(uint32_t protocol_id) {
  if (IsCan(protocol_id)) return CAN_29BIT_ID | CAN_ID_BOTH;
  if (IsKLine(protocol_id)) return ISO9141_NO_CHECKSUM | ISO9141_K_LINE_ONLY;
  return 0;
}

std::span<const Config0404> DefaultConfigs(uint32_t protocol_id) {
  if (protocol_id == ISO15765) return kIso15765Configs;
  if (protocol_id == CAN) return kCanConfigs;
  if (IsKLine(protocol_id)) return kKLineConfigs;
  return {};
}

uint32_t CheckConfig(uint32_t protocol_id, uint32_t parameter, uint32_t value) {
  const auto configs = DefaultConfigs(protocol_id);
  const bool known = std::any_of(configs.begin(), configs.end(),
                                 [&](const Config0404& c) { return c.parameter == parameter; });
  if (!known) return ERR_NOT_SUPPORTED;
  if (parameter == DATA_RATE) {
    return RateSupported(protocol_id, value) ? STATUS_NOERROR : ERR_INVALID_BAUDRATE;
  }
  return value <= LargestValue(parameter) ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

bool SetOnVci(uint32_t parameter) { return parameter != LOOPBACK; }

uint32_t CheckMessage(uint32_t protocol_id, const PASSTHRU_MSG& message, bool periodic) {
  if (message.ProtocolID != protocol_id) return ERR_MSG_PROTOCOL_ID;
  uint32_t smallest = 1;
  uint32_t largest = kKLineMax;
  if (IsCan(protocol_id)) {
    smallest = kCanIdSize;
    largest =
        protocol_id == CAN ? kCanFrameMax : (periodic ? kIso15765SingleFrameMax : kIso15765Max);
  }
  if (periodic) largest = std::min(largest, kPeriodicMax);
  return message.DataSize >= smallest && message.DataSize <= largest ? STATUS_NOERROR
                                                                     : ERR_INVALID_MSG;
}

bool NeedsFlowControl(uint32_t protocol_id, const PASSTHRU_MSG& message) {
  return protocol_id == ISO15765 && message.DataSize > kIso15765SingleFrameMax;
}

uint32_t CheckFilter(uint32_t protocol_id, uint32_t type, const PASSTHRU_MSG& mask,
                     const PASSTHRU_MSG& pattern, const PASSTHRU_MSG* flow_control) {
  if (type != PASS_FILTER && type != BLOCK_FILTER && type != FLOW_CONTROL_FILTER) {
    return ERR_NOT_SUPPORTED;
  }
  if (type == FLOW_CONTROL_FILTER && protocol_id != ISO15765) return ERR_NOT_SUPPORTED;
  if (mask.ProtocolID != protocol_id || pattern.ProtocolID != protocol_id) {
    return ERR_MSG_PROTOCOL_ID;
  }
  if (mask.DataSize == 0 || mask.DataSize > Filter0404::kMaxBytes ||
      mask.DataSize != pattern.DataSize) {
    return ERR_INVALID_MSG;
  }
  if (type == FLOW_CONTROL_FILTER) {
    if (flow_control->ProtocolID != protocol_id) return ERR_MSG_PROTOCOL_ID;
    if (mask.DataSize != kCanIdSize || flow_control->DataSize != kCanIdSize) {
      return ERR_INVALID_MSG;
    }
  }
  return STATUS_NOERROR;
}

Filter0404 MakeFilter(uint32_t type, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) {
  Filter0404 filter;
  filter.type = type;
  filter.size = mask.DataSize;
  std::memcpy(filter.mask.data(), mask.Data, filter.size);
  std::memcpy(filter.pattern.data(), pattern.Data, filter.size);
  return filter;
}

bool Matches(const Filter0404& filter, const PASSTHRU_MSG& message) {
  if (message.DataSize < filter.size) return false;
  for (uint32_t i = 0; i < filter.size; ++i) {
    if ((message.Data[i] & filter.mask[i]) != (filter.pattern[i] & filter.mask[i])) return false;
  }
  return true;
}

bool Passes(std::span<const Filter0404> filters, const PASSTHRU_MSG& message) {
  bool passed = false;
  for (const Filter0404& filter : filters) {
    if (filter.type == 0 || !Matches(filter, message)) continue;
    if (filter.type == BLOCK_FILTER) return false;
    passed = true;
  }
  return passed;
}

std::optional<int32_t> TransportCode(std::string_view word) {
  const auto* const begin = std::begin(passthru::kTransports0404);
  const auto* const found = std::find(begin, std::end(passthru::kTransports0404), word);
  if (found == std::end(passthru::kTransports0404)) return std::nullopt;
  return static_cast<int32_t>(found - begin);
}

uint32_t StatusOf(uint32_t result) {
  if (result <= ERR_INVALID_DEVICE_ID) return result;
  if (result == command::kErrClosedByVci) return ERR_DEVICE_NOT_CONNECTED;
  return ERR_FAILED;
}

const char* StatusText(uint32_t status, uint32_t code) {
  switch (status) {
    case STATUS_NOERROR:
      return "No error";
    case ERR_NOT_SUPPORTED:
      return "Not supported by the device";
    case ERR_INVALID_CHANNEL_ID:
      return "Invalid channel id";
    case ERR_INVALID_PROTOCOL_ID:
      return "Protocol not supported by the device";
    case ERR_NULL_PARAMETER:
      return "A required pointer is NULL";
    case ERR_INVALID_IOCTL_VALUE:
      return "Invalid ioctl parameter value";
    case ERR_INVALID_FLAGS:
      return "Invalid flags";
    case ERR_FAILED: {
      if (code == kErrUnknownTransport) {
        return "The registered Transport is none of auto, serial, tcp, udp, usb";
      }
      // The driver's own detail where it has a text for it.
      const char* detail = command::LastErrorText(code);
      return std::strcmp(detail, command::LastErrorText(STATUS_NOERROR)) != 0 ? detail : "Failed";
    }
    case ERR_DEVICE_NOT_CONNECTED:
      return "Device not connected";
    case ERR_TIMEOUT:
      return "Timed out";
    case ERR_INVALID_MSG:
      return "Invalid message";
    case ERR_INVALID_TIME_INTERVAL:
      return "Invalid time interval";
    case ERR_EXCEEDED_LIMIT:
      return "Limit exceeded";
    case ERR_INVALID_MSG_ID:
      return "Invalid message id";
    case ERR_DEVICE_IN_USE:
      return "Device already open";
    case ERR_INVALID_IOCTL_ID:
      return "Invalid ioctl id";
    case ERR_BUFFER_EMPTY:
      return "Receive buffer empty";
    case ERR_BUFFER_FULL:
      return "Transmit buffer full";
    case ERR_BUFFER_OVERFLOW:
      return "Receive buffer overflow";
    case ERR_PIN_INVALID:
      return "Invalid pin or voltage";
    case ERR_CHANNEL_IN_USE:
      return "Channel already connected";
    case ERR_MSG_PROTOCOL_ID:
      return "Message protocol does not match the channel";
    case ERR_INVALID_FILTER_ID:
      return "Invalid filter id";
    case ERR_NO_FLOW_CONTROL:
      return "No flow control filter for the message";
    case ERR_NOT_UNIQUE:
      return "Filter not unique";
    case ERR_INVALID_BAUDRATE:
      return "Baud rate not supported by the device";
    case ERR_INVALID_DEVICE_ID:
      return "Invalid device id";
    default:
      return "Unknown status";
  }
}

}  // namespace driver::api_0404
