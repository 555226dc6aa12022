#include "protocol/frame.h"

#include <cstring>

#include "protocol/byte_order.h"

namespace protocol {

std::size_t EncodeFrame(std::span<uint8_t> out, std::span<const uint8_t> data, uint8_t mode,
                        uint8_t sequence) {
  if (data.size() > kMaxPacketSize) return 0;
  const std::size_t length = data.size() + kFrameOverhead;
  if (length > out.size()) return 0;
  const auto frame = out.first(length);
  // The data move first, so they may lie anywhere, inside `out` too.
  if (!data.empty()) std::memmove(&frame[kFrameDataOffset], data.data(), data.size());
  frame[0] = kFrameStart;
  StoreU16(frame.subspan<kFrameLengthOffset, 2>(),
           static_cast<uint16_t>(data.size() + kFrameLengthExtra));
  frame[kFrameModeOffset] = mode;
  frame[kFrameReservedOffset] = 0;
  frame[kFrameSequenceOffset] = sequence;
  const std::size_t end = kFrameDataOffset + data.size();
  frame[end] = kFrameEnd;
  frame[end + 1] = FrameChecksum(frame.subspan(kFrameLengthOffset, end));
  return length;
}

uint8_t FrameChecksum(std::span<const uint8_t> covered) {
  // Only the low byte counts: a sum of bytes that wraps as it goes, which the compiler runs in
  // wide registers.
  uint8_t sum = 0;
  for (const uint8_t byte : covered) sum = static_cast<uint8_t>(sum + byte);
  return sum;
}

FrameSlice NextFrameSlice(std::size_t total, std::size_t sent) {
  if (sent >= total) return {.size = 0, .mode = 0};
  const std::size_t rest = total - sent;
  if (rest <= kMaxFrameDataSize) return {.size = rest, .mode = kModeLastFrame};
  return {.size = kMaxFrameDataSize, .mode = 0};
}

}  // namespace protocol
