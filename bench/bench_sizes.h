// What crosses the link in the round-trip benchmark, shared by its two processes: the frame of a
// one-message write (36 bytes of packet before the data) and the frame of its confirmation (the
// 8-byte packet header and one result byte); and where the bare FIFO ping-pong meets.
#pragma once

#include <cstddef>

#include "protocol/frame.h"
#include "protocol/packet.h"

namespace bench {

inline constexpr std::size_t kRoundTripDataSize = 6;
inline constexpr std::size_t kPingSize = protocol::kFrameOverhead + 36 + kRoundTripDataSize;
inline constexpr std::size_t kPongSize = protocol::kFrameOverhead + 8 + 1;

// The frame of one streamed vehicle message: the packet header, the record's six fields and the
// eight data bytes of the stream's message; the sink counts messages by it.
inline constexpr std::size_t kStreamFrameSize =
    protocol::kFrameOverhead + protocol::kPacketHeaderSize + 6 * 4 + 8;

// The device interface of the bare FIFO ping-pong: `<root>/<class>/<device>/`.
inline constexpr const char* kPingFifoClass = "bench";
inline constexpr const char* kPingFifoDevice = "fifo";

}  // namespace bench
