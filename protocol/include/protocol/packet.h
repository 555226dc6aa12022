// The command packet (COMM_PACKET) that the PC and the VCI exchange: an 8-byte header of four
// little-endian u16 fields, then the payload.
//
//   offset 0  DataLength    whole packet length, header included (8 without payload)
//   offset 2  FunctionID    command identifier, or the answer's identifier
//   offset 4  CurrentFrame  0, or in a series of message writes the number still to follow
//   offset 6  CheckSum      16-bit sum of the DataLength bytes, this field counted as 0
//
// The keep-alive packet, FunctionID 0xE011 without payload, is 08 00 11 E0 00 00 F9 00:
// 08 + 11 + E0 = 0xF9.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace protocol {

inline constexpr std::size_t kPacketHeaderSize = 8;
inline constexpr std::size_t kMaxPayloadSize = 4500;
inline constexpr std::size_t kMaxPacketSize = kPacketHeaderSize + kMaxPayloadSize;
static_assert(kMaxPacketSize == 4508);

struct PacketHeader {
  uint16_t DataLength;
  uint16_t FunctionID;
  uint16_t CurrentFrame;
  uint16_t CheckSum;
};

// The header at the start of `packet`; nullopt when `packet` is shorter than a header.
std::optional<PacketHeader> ReadHeader(std::span<const uint8_t> packet);

// Writes `header` at the start of `packet`. Returns false, writing nothing, when `packet` is
// shorter than a header.
bool WriteHeader(std::span<uint8_t> packet, const PacketHeader& header);

// The checksum of the packet at the start of `packet`: the low 16 bits of the sum of its first
// DataLength bytes, the CheckSum field counted as 0 (so a packet that already carries its checksum
// gives the same value). nullopt when DataLength is below the header size, above kMaxPacketSize
// or beyond the end of `packet`.
std::optional<uint16_t> PacketChecksum(std::span<const uint8_t> packet);

// Completes a packet whose `payload_size` payload bytes already stand behind the header space:
// writes DataLength, FunctionID, CurrentFrame and the checksum. Returns the packet length,
// kPacketHeaderSize + payload_size, or 0, writing nothing, when the payload is longer than
// kMaxPayloadSize or the packet does not fit into `packet`.
std::size_t FinishPacket(std::span<uint8_t> packet, uint16_t function_id, uint16_t current_frame,
                         std::size_t payload_size);

}  // namespace protocol
