#include "messages.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace passthru_tool {
namespace {

constexpr std::size_t kShortCanIdSize = 2;

struct Flag {
  uint32_t bit;
  const char* name;
};
constexpr Flag kRxStatusFlags[] = {
    {TX_MSG_TYPE, "TX_MSG_TYPE"},
    {START_OF_MESSAGE, "START_OF_MESSAGE"},
    {RX_BREAK, "RX_BREAK"},
    {TX_DONE, "TX_INDICATION"},
    {ISO15765_PADDING_ERROR, "ISO15765_PADDING_ERROR"},
    {ISO15765_ADDR_TYPE, "ISO15765_ADDR_TYPE"},
    {CAN_29BIT_ID, "CAN_29BIT_ID"},
};

struct Code {
  uint8_t code;
  const char* name;
};
constexpr Code kNegativeResponses[] = {
    {0x10, "generalReject"},
    {0x11, "serviceNotSupported"},
    {0x12, "subFunctionNotSupported"},
    {0x13, "incorrectMessageLengthOrInvalidFormat"},
    {0x14, "responseTooLong"},
    {0x21, "busyRepeatRequest"},
    {0x22, "conditionsNotCorrect"},
    {0x24, "requestSequenceError"},
    {0x25, "noResponseFromSubnetComponent"},
    {0x26, "failurePreventsExecutionOfRequestedAction"},
    {0x31, "requestOutOfRange"},
    {0x33, "securityAccessDenied"},
    {0x35, "invalidKey"},
    {0x36, "exceedNumberOfAttempts"},
    {0x37, "requiredTimeDelayNotExpired"},
    {0x70, "uploadDownloadNotAccepted"},
    {0x71, "transferDataSuspended"},
    {0x72, "generalProgrammingFailure"},
    {0x73, "wrongBlockSequenceCounter"},
    {kResponsePending, "requestCorrectlyReceived-ResponsePending"},
    {0x7E, "subFunctionNotSupportedInActiveSession"},
    {0x7F, "serviceNotSupportedInActiveSession"},
    {0x81, "rpmTooHigh"},
    {0x82, "rpmTooLow"},
    {0x83, "engineIsRunning"},
    {0x84, "engineIsNotRunning"},
    {0x85, "engineRunTimeTooLow"},
    {0x86, "temperatureTooHigh"},
    {0x87, "temperatureTooLow"},
    {0x88, "vehicleSpeedTooHigh"},
    {0x89, "vehicleSpeedTooLow"},
    {0x8A, "throttle/PedalTooHigh"},
    {0x8B, "throttle/PedalTooLow"},
    {0x8C, "transmissionRangeNotInNeutral"},
    {0x8D, "transmissionRangeNotInGear"},
    {0x8F, "brakeSwitchNotClosed"},
    {0x90, "shifterLeverNotInPark"},
    {0x91, "torqueConverterClutchLocked"},
    {0x92, "voltageTooHigh"},
    {0x93, "voltageTooLow"},
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

}  // namespace

const std::map<std::string, uint32_t>& ProtocolsByName() {
  static const std::map<std::string, uint32_t> protocols{
      {"iso15765", ISO15765}, {"can", CAN},           {"iso14230", ISO14230},
      {"iso9141", ISO9141},   {"j1850vpw", J1850VPW}, {"j1850pwm", J1850PWM},
  };
  return protocols;
}

std::string ProtocolName(uint32_t protocol_id) {
  for (const auto& [name, id] : ProtocolsByName()) {
    if (id != protocol_id) continue;
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", protocol_id);
  return text;
}

bool HasCanId(uint32_t protocol_id) { return protocol_id == CAN || protocol_id == ISO15765; }

std::vector<std::string> RxStatusNames(uint32_t rx_status) {
  std::vector<std::string> names;
  uint32_t rest = rx_status;
  for (const Flag& flag : kRxStatusFlags) {
    if ((rx_status & flag.bit) == 0) continue;
    names.emplace_back(flag.name);
    rest &= ~flag.bit;
  }
  if (rest != 0) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", rest);
    names.emplace_back(text);
  }
  return names;
}

std::string RxStatusText(uint32_t rx_status) {
  std::string text;
  for (const std::string& name : RxStatusNames(rx_status)) text += (text.empty() ? "" : "|") + name;
  return text.empty() ? "-" : text;
}

const char* NegativeResponseName(uint8_t code) {
  for (const Code& c : kNegativeResponses) {
    if (c.code == code) return c.name;
  }
  return "unknown";
}

CanId ReadCanId(const PASSTHRU_MSG& message) {
  const uint8_t* d = message.Data;
  const auto big_endian = [&](std::size_t size) {
    uint32_t id = 0;
    for (std::size_t i = 0; i < size; ++i) id = id << 8 | d[i];
    return id;
  };
  if (message.DataSize >= kCanIdSize &&
      ((message.RxStatus & CAN_29BIT_ID) != 0 || (d[0] == 0 && d[1] == 0))) {
    return {big_endian(kCanIdSize) & kMax29BitId, kCanIdSize};
  }
  if (message.DataSize >= kShortCanIdSize) return {big_endian(kShortCanIdSize), kShortCanIdSize};
  return {0, message.DataSize};
}

namespace {

struct Fields {
  std::optional<CanId> id;
  const uint8_t* data;
  std::size_t size;
};

Fields Split(const PASSTHRU_MSG& message) {
  const std::size_t size = std::min<std::size_t>(message.DataSize, passthru::kMsgDataSize);
  if (!HasCanId(message.ProtocolID)) return {std::nullopt, message.Data, size};
  const CanId id = ReadCanId(message);
  return {id, message.Data + id.size, size - std::min(size, id.size)};
}

std::string IdText(const CanId& id, uint32_t rx_status) {
  char text[16];
  const bool extended = (rx_status & CAN_29BIT_ID) != 0 || id.id > kMax11BitId;
  std::snprintf(text, sizeof text, extended ? "%08X" : "%03X", id.id);
  return text;
}

}  // namespace

std::string MessageLine(const PASSTHRU_MSG& message, double seconds, int decimals) {
  const Fields f = Split(message);
  char time[48];
  std::snprintf(time, sizeof time, "%.*f", decimals, seconds);
  return std::string(time) + " " + ProtocolName(message.ProtocolID) + " " +
         (f.id ? IdText(*f.id, message.RxStatus) : "-") + " " +
         (f.size == 0 ? "-" : Hex(f.data, f.size, "")) + " " + RxStatusText(message.RxStatus);
}

std::string MessageJson(const PASSTHRU_MSG& message, double seconds) {
  const Fields f = Split(message);
  nlohmann::json line{
      {"time", std::round(seconds * 1000) / 1000},
      {"protocol", ProtocolName(message.ProtocolID)},
      {"id", f.id ? nlohmann::json(f.id->id) : nlohmann::json(nullptr)},
      {"data", Hex(f.data, f.size, "")},
      {"rx_status", RxStatusNames(message.RxStatus)},
      {"rx_status_value", message.RxStatus},
      {"timestamp", message.Timestamp},
  };
  return line.dump();
}

std::string SummaryJson(uint64_t messages, double seconds, uint64_t errors) {
  const double rate = seconds > 0 ? static_cast<double>(messages) / seconds : 0;
  return nlohmann::json{{"summary",
                         {{"messages", messages},
                          {"seconds", std::round(seconds * 1000) / 1000},
                          {"rate", std::round(rate * 10) / 10},
                          {"errors", errors}}}}
      .dump();
}

void PrintMessage(const PASSTHRU_MSG& message, double seconds, bool json) {
  const std::string line = json ? MessageJson(message, seconds) : MessageLine(message, seconds);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

namespace {

constexpr std::size_t kMaxCanData = 8;

std::string CandumpTime(uint64_t time_us) {
  char text[40];
  std::snprintf(text, sizeof text, "(%llu.%06llu)",
                static_cast<unsigned long long>(time_us / 1000000),
                static_cast<unsigned long long>(time_us % 1000000));
  return text;
}

// The identifier and data of a message that a CAN frame carries; none otherwise.
std::optional<Fields> CandumpFields(const PASSTHRU_MSG& message) {
  if (!HasCanId(message.ProtocolID)) return std::nullopt;
  const Fields f = Split(message);
  if (!f.id || f.id->size == 0 || f.size > kMaxCanFdData) return std::nullopt;
  return f;
}

}  // namespace

std::string CandumpLogLine(const PASSTHRU_MSG& message, uint64_t time_us) {
  const std::optional<Fields> f = CandumpFields(message);
  if (!f) return {};
  return CandumpTime(time_us) + " " + kCandumpInterface + " " + IdText(*f->id, message.RxStatus) +
         (f->size > kMaxCanData ? "##0" : "#") + Hex(f->data, f->size, "");
}

std::string CandumpLine(const PASSTHRU_MSG& message, std::optional<uint64_t> time_us) {
  const std::optional<Fields> f = CandumpFields(message);
  if (!f) return {};
  char size[16];
  // candump's columns: three blanks before a classic frame's length, two before CAN FD's.
  std::snprintf(size, sizeof size, f->size > kMaxCanData ? "  [%02zu]" : "   [%zu]", f->size);
  return (time_us ? " " + CandumpTime(*time_us) : std::string()) + "  " + kCandumpInterface + "  " +
         IdText(*f->id, message.RxStatus) + size + "  " + Hex(f->data, f->size);
}

std::string Hex(const uint8_t* bytes, std::size_t size, const char* separator) {
  std::string text;
  char digits[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    if (i > 0) text += separator;
    text += digits;
  }
  return text;
}

std::optional<std::vector<uint8_t>> ParseHexBytes(const std::vector<std::string>& words,
                                                  std::size_t max_bytes) {
  std::vector<uint8_t> bytes;
  for (const std::string& word : words) {
    int high = -1;
    for (const char c : word) {
      if (c == ' ' || c == ',') {
        if (high >= 0) return std::nullopt;  // a lone digit
        continue;
      }
      const int digit = HexDigit(c);
      if (digit < 0) return std::nullopt;
      if (high < 0) {
        high = digit;
        continue;
      }
      if (bytes.size() == max_bytes) return std::nullopt;
      bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
    if (high >= 0) return std::nullopt;
  }
  return bytes;
}

std::optional<uint32_t> ParseHexNumber(const std::string& text, uint32_t max) {
  std::size_t start =
      text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
  if (start == text.size() || text.size() - start > 8) return std::nullopt;
  uint32_t value = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  if (value > max) return std::nullopt;
  return value;
}

}  // namespace passthru_tool
