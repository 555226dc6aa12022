// What crosses the link in the round-trip benchmark, shared by its two processes: the frame of a
// one-message write (36 bytes of packet before the data) and the frame of its confirmation (the
// 8-byte packet header and one result byte); and where the bare FIFO ping-pong meets.
#pragma once

#include <cstddef>

#include "protocol/frame.h"

namespace bench {

inline constexpr std::size_t kRoundTripDataSize = 6;
inline constexpr std::size_t kPingSize = protocol::kFrameOverhead + 36 + kRoundTripDataSize;
inline constexpr std::size_t kPongSize = protocol::kFrameOverhead + 8 + 1;

// The device interface of the bare FIFO ping-pong: `<root>/<class>/<device>/`.
inline constexpr const char* kPingFifoClass = "bench";
inline constexpr const char* kPingFifoDevice = "fifo";

}  // namespace bench
