#include "protocol/packet.h"

#include <numeric>

#include "protocol/byte_order.h"

namespace protocol {
namespace {

constexpr std::size_t kDataLengthOffset = 0;
constexpr std::size_t kFunctionIdOffset = 2;
constexpr std::size_t kCurrentFrameOffset = 4;
constexpr std::size_t kCheckSumOffset = 6;
static_assert(kCheckSumOffset + 2 == kPacketHeaderSize);

}  // namespace

std::optional<PacketHeader> ReadHeader(std::span<const uint8_t> packet) {
  if (packet.size() < kPacketHeaderSize) return std::nullopt;
  const auto header = packet.first<kPacketHeaderSize>();
  return PacketHeader{
      .DataLength = LoadU16(header.subspan<kDataLengthOffset, 2>()),
      .FunctionID = LoadU16(header.subspan<kFunctionIdOffset, 2>()),
      .CurrentFrame = LoadU16(header.subspan<kCurrentFrameOffset, 2>()),
      .CheckSum = LoadU16(header.subspan<kCheckSumOffset, 2>()),
  };
}

bool WriteHeader(std::span<uint8_t> packet, const PacketHeader& header) {
  if (packet.size() < kPacketHeaderSize) return false;
  const auto out = packet.first<kPacketHeaderSize>();
  StoreU16(out.subspan<kDataLengthOffset, 2>(), header.DataLength);
  StoreU16(out.subspan<kFunctionIdOffset, 2>(), header.FunctionID);
  StoreU16(out.subspan<kCurrentFrameOffset, 2>(), header.CurrentFrame);
  StoreU16(out.subspan<kCheckSumOffset, 2>(), header.CheckSum);
  return true;
}

std::optional<uint16_t> PacketChecksum(std::span<const uint8_t> packet) {
  const auto header = ReadHeader(packet);
  if (!header) return std::nullopt;
  const std::size_t length = header->DataLength;
  if (length < kPacketHeaderSize || length > kMaxPacketSize || length > packet.size()) {
    return std::nullopt;
  }
  const auto sum_of = [](std::span<const uint8_t> bytes) {
    return std::accumulate(bytes.begin(), bytes.end(), uint32_t{0});
  };
  const uint32_t sum = sum_of(packet.first(kCheckSumOffset)) +
                       sum_of(packet.subspan(kPacketHeaderSize, length - kPacketHeaderSize));
  return static_cast<uint16_t>(sum);
}

std::size_t FinishPacket(std::span<uint8_t> packet, uint16_t function_id, uint16_t current_frame,
                         std::size_t payload_size) {
  if (payload_size > kMaxPayloadSize) return 0;
  const std::size_t length = kPacketHeaderSize + payload_size;
  if (length > packet.size()) return 0;
  PacketHeader header{.DataLength = static_cast<uint16_t>(length),
                      .FunctionID = function_id,
                      .CurrentFrame = current_frame,
                      .CheckSum = 0};
  WriteHeader(packet, header);
  header.CheckSum = *PacketChecksum(packet);
  WriteHeader(packet, header);
  return length;
}

}  // namespace protocol
