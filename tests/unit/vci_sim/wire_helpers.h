// Byte helpers of the simulator's tests: hex text, packets and frames as the PC builds them, and
// a collector of the packets in a byte stream.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/frame.h"
#include "protocol/packet.h"
#include "vci_sim/frames.h"

namespace vci_sim::test {

using Bytes = std::vector<uint8_t>;

// "09 00 1C" -> bytes.
inline Bytes Hex(const std::string& text) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < text.size() + 1;) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    bytes.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

inline std::string ToHex(const Bytes& bytes) {
  std::string text;
  char word[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(word, sizeof word, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += word;
  }
  return text;
}

// A packet as the PC builds it.
inline Bytes Packet(uint16_t id, const Bytes& payload = {}, uint16_t current_frame = 0) {
  Bytes packet(protocol::kPacketHeaderSize + payload.size());
  std::copy(payload.begin(), payload.end(), packet.begin() + protocol::kPacketHeaderSize);
  protocol::FinishPacket(packet, id, current_frame, payload.size());
  return packet;
}

// One frame carrying `data`.
inline Bytes Frame(const Bytes& data, uint8_t mode, uint8_t sequence) {
  Bytes frame(data.size() + protocol::kFrameOverhead);
  protocol::EncodeFrame(frame, data, mode, sequence);
  return frame;
}

// Collects the packets of a byte stream.
struct PacketCollector final : FrameReceiver::Sink {
  void OnPacket(std::span<const uint8_t> packet) override {
    packets.emplace_back(packet.begin(), packet.end());
  }
  void OnReceiveError(FrameReceiver::Error error) override { errors.push_back(error); }
  void OnAcknowledgement(uint8_t byte) override { acknowledgements.push_back(byte); }
  std::vector<Bytes> packets;
  std::vector<FrameReceiver::Error> errors;
  Bytes acknowledgements;
};

}  // namespace vci_sim::test
