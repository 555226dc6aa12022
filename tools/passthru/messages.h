// Vehicle messages as passthru shows and reads them: protocol names, RxStatus flags and negative
// answer codes in words, the CAN identifier in front of the data, and bytes as hex text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "passthru/passthru.h"

namespace passthru_tool {

// The protocols a command may connect, by the name its --protocol option takes.
const std::map<std::string, uint32_t>& ProtocolsByName();
// "ISO15765"; "0x20" for one without a name.
std::string ProtocolName(uint32_t protocol_id);
// Whether messages of `protocol_id` begin with a CAN identifier.
bool HasCanId(uint32_t protocol_id);

// The RxStatus bits by their names, joined by '|' ("TX_MSG_TYPE|CAN_29BIT_ID"), unnamed bits in
// hex; "-" for none.
std::string RxStatusText(uint32_t rx_status);
// The names of the set RxStatus bits, for JSON.
std::vector<std::string> RxStatusNames(uint32_t rx_status);

// The name of a negative response code of a diagnostic service ("requestOutOfRange"), or
// "unknown" for a code without one.
const char* NegativeResponseName(uint8_t code);
// The negative response code that asks to keep waiting for the answer.
inline constexpr uint8_t kResponsePending = 0x78;
inline constexpr uint8_t kNegativeResponse = 0x7F;
inline constexpr uint8_t kPositiveResponseOffset = 0x40;

// A CAN identifier: in four bytes in front of the data, at most 11 or 29 bits wide.
inline constexpr std::size_t kCanIdSize = 4;
inline constexpr uint32_t kMax11BitId = 0x7FF;
inline constexpr uint32_t kMax29BitId = 0x1FFFFFFF;

// The CAN identifier at the start of a received message and its size in bytes: four, as the
// driver hands messages on, or two, as the adapter does. An 11-bit identifier's four-byte form
// begins with two zero bytes, which its two-byte form never does; a 29-bit one is flagged.
struct CanId {
  uint32_t id = 0;
  std::size_t size = 0;
};
CanId ReadCanId(const PASSTHRU_MSG& message);

// One received message as a line of fixed fields, for grep and awk: the seconds since
// `start`-relative `seconds`, the protocol, the CAN identifier in hex ("-" off CAN), the data
// after it in hex without blanks ("-" for none) and the RxStatus flags:
//   0.215 ISO15765 7E8 06410C0D48 -
// `decimals` sets the time's precision.
std::string MessageLine(const PASSTHRU_MSG& message, double seconds, int decimals = 3);
// The same as one JSON object: {"time":0.215,"protocol":"ISO15765","id":2024,"data":"0641...",
// "rx_status":[...],"rx_status_value":0,"timestamp":123456} ("id" null off CAN; "timestamp" the
// message's own, in microseconds).
std::string MessageJson(const PASSTHRU_MSG& message, double seconds);

// A monitor's summary as one JSON object: {"summary":{"messages":N,"seconds":S,"rate":R,
// "errors":E}}, the rate in messages per second.
std::string SummaryJson(uint64_t messages, double seconds, uint64_t errors);

// Prints the message on standard output as MessageJson or MessageLine shows it.
void PrintMessage(const PASSTHRU_MSG& message, double seconds, bool json);

// The candump forms of a CAN or ISO 15765 message on the interface kCandumpInterface. The log
// form, which can-utils replay and convert: "(1700000000.123456) noxa0 7E8#410C1AF8" with the
// time in microseconds, a 29-bit identifier in eight digits, 9 to 64 data bytes in CAN FD's form
// "7E8##0...". The spaced form, candump's default: "  noxa0  7E8   [4]  41 0C 1A F8", after
// " (1700000000.123456)" when a time is given. Empty for a message that no such frame carries
// (off CAN, without an identifier, more than 64 data bytes).
inline constexpr char kCandumpInterface[] = "noxa0";
inline constexpr std::size_t kMaxCanFdData = 64;
std::string CandumpLogLine(const PASSTHRU_MSG& message, uint64_t time_us);
std::string CandumpLine(const PASSTHRU_MSG& message, std::optional<uint64_t> time_us);

// "41 0C 0D 48" with `separator` between the bytes.
std::string Hex(const uint8_t* bytes, std::size_t size, const char* separator = " ");
// Hex bytes from the words of a command line ("02", "10 03", "0210" or "02,10" alike: pairs of
// digits, blanks and commas between); none when a word is not of that form or there are more than
// `max_bytes`.
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::vector<std::string>& words,
                                                  std::size_t max_bytes);
// A hex number of at most `max` ("7E0", "0x7e0"); none otherwise.
std::optional<uint32_t> ParseHexNumber(const std::string& text, uint32_t max);

}  // namespace passthru_tool
