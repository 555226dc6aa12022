// Frames: how a packet travels on every transport, in both directions.
//
//   offset 0      start byte 0x02
//   offset 1      LEN, little-endian u16: the bytes after this field, n + 5 for n data bytes
//   offset 3      mode byte: 0x80 last frame of its packet, 0x40 repeated frame
//   offset 4      reserved, 0
//   offset 5      sequence number
//   offset 6      n data bytes, the next slice of the packet
//   offset 6 + n  end byte 0x03
//   offset 7 + n  checksum: 8-bit sum of offsets 1 to 6 + n (LEN through the end byte)
//
// Start and end bytes are not escaped; a receiver finds the end by LEN. The keep-alive packet as
// the first frame after a start of the link:
//
//   02 | 0D 00 | 80 | 00 | 01 | 08 00 11 E0 00 00 F9 00 | 03 | 83
//
// LEN 13 = 8 + 5, last frame, sequence 1; 0D+80+01+08+11+E0+F9+03 = 0x283, checksum 0x83.
// The PC cuts a packet into frames of at most 1100 data bytes; only the last one has mode 0x80.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/packet.h"

namespace protocol {

inline constexpr uint8_t kFrameStart = 0x02;
inline constexpr uint8_t kFrameEnd = 0x03;
inline constexpr uint8_t kModeLastFrame = 0x80;
inline constexpr uint8_t kModeRepeatedFrame = 0x40;

// Single bytes outside frames, USB transport only: the PC is ready for the next packet, or it
// had a receive error.
inline constexpr uint8_t kUsbReady = 0x08;
inline constexpr uint8_t kUsbError = 0xF8;

inline constexpr std::size_t kFrameLengthOffset = 1;
inline constexpr std::size_t kFrameModeOffset = 3;
inline constexpr std::size_t kFrameReservedOffset = 4;
inline constexpr std::size_t kFrameSequenceOffset = 5;
inline constexpr std::size_t kFrameDataOffset = 6;
// The end byte and the checksum after the data.
inline constexpr std::size_t kFrameTrailerSize = 2;
inline constexpr std::size_t kFrameOverhead = kFrameDataOffset + kFrameTrailerSize;
static_assert(kFrameOverhead == 8);
// LEN = data size + this: the bytes after the length field that are not data.
inline constexpr std::size_t kFrameLengthExtra = kFrameOverhead - kFrameModeOffset;
static_assert(kFrameLengthExtra == 5);

// Data bytes of one frame the PC sends.
inline constexpr std::size_t kMaxFrameDataSize = 1100;
// Room for the longest frame a receiver keeps, one that carries a whole packet (4516 bytes),
// rounded up to a multiple of 8.
inline constexpr std::size_t kFrameBufferSize = (kMaxPacketSize + kFrameOverhead + 7) / 8 * 8;
static_assert(kFrameBufferSize == 4520);

// Writes one frame that carries `data`, with the mode byte and sequence number given, at the
// start of `out`. Returns the frame length, data.size() + kFrameOverhead, or 0, writing nothing,
// when `data` is longer than a packet can be or the frame does not fit into `out`. `data` may lie
// inside `out`.
std::size_t EncodeFrame(std::span<uint8_t> out, std::span<const uint8_t> data, uint8_t mode,
                        uint8_t sequence);

// The 8-bit sum that closes a frame, over `covered`: the frame's bytes from the LEN field through
// the end byte.
uint8_t FrameChecksum(std::span<const uint8_t> covered);

// The slice of a packet that its next frame carries.
struct FrameSlice {
  std::size_t size;  // data bytes; 0 when the packet is done
  uint8_t mode;      // kModeLastFrame on the frame that carries the rest, else 0
};

// The next frame of a packet of `total` bytes of which `sent` are already in frames.
FrameSlice NextFrameSlice(std::size_t total, std::size_t sent);

}  // namespace protocol
