#include "vci_sim/frames.h"

#include <cstring>

#include "protocol/byte_order.h"

namespace vci_sim {

using protocol::kFrameDataOffset;
using protocol::kFrameLengthExtra;
using protocol::kFrameLengthOffset;
using protocol::kFrameModeOffset;
using protocol::kFrameOverhead;
using protocol::kFrameSequenceOffset;

namespace {

// Bytes before the part that LEN counts: the start byte and LEN itself.
constexpr std::size_t kFrameLengthPrefix = kFrameLengthOffset + 2;

}  // namespace

FrameReceiver::FrameReceiver(Sink& sink) : sink_(sink) {}

void FrameReceiver::Feed(std::span<const uint8_t> bytes) {
  for (const uint8_t byte : bytes) TakeByte(byte);
}

void FrameReceiver::TakeByte(uint8_t byte) {
  if (state_ == State::kIdle) {
    if (acknowledgements_ && (byte == protocol::kUsbReady || byte == protocol::kUsbError)) {
      sink_.OnAcknowledgement(byte);
      return;
    }
    if (byte != protocol::kFrameStart) {
      sink_.OnReceiveError(Error::kStrayByte);
      return;
    }
    state_ = State::kBody;
    frame_size_ = 0;
    frame_expected_ = 0;
  }
  frame_[frame_size_++] = byte;
  if (frame_size_ == kFrameLengthPrefix) {
    const std::size_t length =
        protocol::LoadU16(std::span<const uint8_t>(frame_).subspan<kFrameLengthOffset, 2>());
    if (length < kFrameLengthExtra || kFrameLengthPrefix + length > frame_.size()) {
      Drop(Error::kBadLength);
      return;
    }
    frame_expected_ = kFrameLengthPrefix + length;
  }
  if (frame_expected_ != 0 && frame_size_ == frame_expected_) FinishFrame();
}

void FrameReceiver::FinishFrame() {
  state_ = State::kIdle;
  const std::size_t end = frame_size_ - protocol::kFrameTrailerSize;
  if (frame_[end] != protocol::kFrameEnd) {
    sink_.OnReceiveError(Error::kBadEnd);
    return;
  }
  const auto covered = std::span<const uint8_t>(frame_).subspan(kFrameLengthOffset, end);
  if (protocol::FrameChecksum(covered) != frame_[end + 1]) {
    sink_.OnReceiveError(Error::kChecksum);
    return;
  }
  const uint8_t mode = frame_[kFrameModeOffset];
  const uint8_t sequence = frame_[kFrameSequenceOffset];
  if ((mode & protocol::kModeRepeatedFrame) != 0 && have_sequence_ && sequence == last_sequence_) {
    sink_.OnReceiveError(Error::kRepeatedFrame);
    return;
  }
  have_sequence_ = true;
  last_sequence_ = sequence;
  const std::size_t size = frame_size_ - kFrameOverhead;
  if (packet_size_ + size > packet_.size()) {
    packet_overflow_ = true;
  } else if (!packet_overflow_) {
    std::memcpy(&packet_[packet_size_], &frame_[kFrameDataOffset], size);
    packet_size_ += size;
  }
  if ((mode & protocol::kModeLastFrame) == 0) return;
  if (packet_overflow_) {
    sink_.OnReceiveError(Error::kPacketTooLong);
  } else {
    sink_.OnPacket(std::span<const uint8_t>(packet_).first(packet_size_));
  }
  packet_size_ = 0;
  packet_overflow_ = false;
}

void FrameReceiver::Drop(Error error) {
  state_ = State::kIdle;
  frame_size_ = 0;
  sink_.OnReceiveError(error);
}

void FrameReceiver::AbortFrame() {
  if (state_ != State::kIdle) Drop(Error::kByteTimeout);
}

void FrameReceiver::Reset() {
  state_ = State::kIdle;
  frame_size_ = 0;
  packet_size_ = 0;
  packet_overflow_ = false;
  have_sequence_ = false;
}

const char* FrameErrorName(FrameReceiver::Error error) {
  switch (error) {
    case FrameReceiver::Error::kStrayByte:
      return "stray byte";
    case FrameReceiver::Error::kBadLength:
      return "bad frame length";
    case FrameReceiver::Error::kBadEnd:
      return "no end byte";
    case FrameReceiver::Error::kChecksum:
      return "frame checksum";
    case FrameReceiver::Error::kRepeatedFrame:
      return "repeated frame dropped";
    case FrameReceiver::Error::kPacketTooLong:
      return "packet too long";
    case FrameReceiver::Error::kByteTimeout:
      return "byte time-out";
  }
  return "?";
}

bool FrameSender::SetMaxFrameData(std::size_t size) {
  if (size == 0 || size > protocol::kMaxPacketSize) return false;
  max_frame_data_ = size;
  return true;
}

void MarkRepeated(std::span<uint8_t> frame) {
  if (frame.size() < kFrameOverhead) return;
  frame[kFrameModeOffset] |= protocol::kModeRepeatedFrame;
  const std::size_t end = frame.size() - protocol::kFrameTrailerSize;
  frame[end + 1] = protocol::FrameChecksum(frame.subspan(kFrameLengthOffset, end));
}

}  // namespace vci_sim
