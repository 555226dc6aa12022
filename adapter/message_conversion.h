// How the host's message records and the registered library's differ, as pure functions: the
// protocol numbering, the CAN identifier's two forms, the receive-status bits that mark what the
// host never sees, the one receive filter the adapter keeps, and the hex text of the log lines.
// No state, no library calls: CKovPassThru applies what these answer.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "passthru/j2534.h"

namespace adapter {

// The protocols whose data begin with a CAN identifier, in the host's numbering.
inline constexpr uint32_t kProtocolIso15765Host = 0x20;
inline constexpr uint32_t kProtocolIso15765Extended = 0x28;
inline constexpr uint32_t kProtocolCanHost = 0x16;
inline constexpr uint32_t kProtocolCanFd = 0x100050;
bool IsCanFamily(uint32_t protocol);

// The library's number of a protocol the host sends on: 0x16 is CAN (5); 0x06, 0x20 and 0x28 are
// ISO 15765 (6); every other number stands.
uint32_t LibraryProtocol(uint32_t host_protocol);

// Received messages with one of these bits set (transmit echo, first-frame indication, transmit
// confirmation) are read past and never reach the host.
inline constexpr uint32_t kSkippedRxStatus = TX_MSG_TYPE | START_OF_MESSAGE | TX_DONE;

// Removes the records with a skipped status from the `count` records of one read; those kept move
// up in their order. Answers how many were kept.
uint32_t DropSkipped(PASSTHRU_MSG* records, uint32_t count);

// The most data bytes a written message may carry through the adapter.
inline constexpr uint32_t kMaxWriteDataSize = 512;
// The fewest data bytes of a written message in the host's short CAN form (two identifier bytes
// and the byte that is not sent), and of a received CAN message (its identifier's upper half).
inline constexpr uint32_t kMinShortFormSize = 3;
inline constexpr uint32_t kCanIdHalfSize = 2;

enum class WriteForm {
  kAsGiven,       // not a CAN-family protocol: sent as it is
  kConverted,     // CAN family, now with its four-byte identifier and ISO15765_FRAME_PAD
  kInvalid,       // CAN family with the first four data bytes 0
  kCannotConvert  // CAN family, short form below kMinShortFormSize bytes or above the room
};

// Brings a message that the host writes into the library's form. A short form (byte 0 not 0:
// identifier high, identifier low, one byte not sent, payload) becomes 00 00, the identifier and
// the payload, one byte longer, with ExtraDataIndex the new size; a message that has its
// four-byte identifier already keeps its data. Both get ISO15765_FRAME_PAD. `message.DataSize` is
// at most kMaxWriteDataSize, and so is the converted one. The protocol is not renumbered here.
WriteForm ToLibraryForm(PASSTHRU_MSG& message);

// The short-form rebuild on its own, for a keep-alive message: false, nothing changed, when
// `size` is below kMinShortFormSize or the result would not fit `capacity`.
bool ShortToLongForm(uint8_t* data, uint32_t& size, uint32_t capacity);

// Brings a received message into the host's form: a CAN-family message loses its identifier's
// upper half, the rest moving down by two; any other keeps its data. False, nothing changed, for
// a DataSize beyond what a record holds, which a host would read past, and for a CAN-family
// message of fewer than kCanIdHalfSize data bytes.
bool ToHostForm(PASSTHRU_MSG& message);

// The filter the adapter keeps on the channel: only DataSize and the data of its three messages
// are ever set. Full records, because the library takes them as such.
struct FilterMessages {
  PASSTHRU_MSG& mask;
  PASSTHRU_MSG& pattern;
  PASSTHRU_MSG& flow_control;
};

enum class FilterChange {
  kNone,        // the filter in place serves
  kPass,        // restart a pass filter with mask and pattern
  kFlowControl  // replace the filter by a flow-control filter with all three
};

// What a message about to be sent (or a host's filter pattern) asks of the filter on a connection
// of `protocol`, with the three messages updated to it. Only data bytes below `size` are looked
// at; a message too short for its protocol's rule changes nothing.
FilterChange PlanMsgFilter(uint32_t protocol, const uint8_t* data, uint32_t size,
                           FilterMessages filter);

// Empties the three messages.
void ClearFilter(FilterMessages filter);

// Room for the hex text of a whole record's data.
using HexText = std::array<char, passthru::kMsgDataSize * 3 + 1>;

// Each byte as "%02hx " (two lower-case digits and a blank). The count is taken modulo 65536, as
// the log lines always took it, and never beyond a record's data. The text lives in `out`.
std::string_view HexString(const uint8_t* data, uint32_t count, HexText& out);

}  // namespace adapter
