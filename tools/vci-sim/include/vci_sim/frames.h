// The VCI's side of the framing: a receiver that turns the PC's byte stream into packets and a
// sender that cuts the VCI's packets into frames. Both use the frame layout of protocol/frame.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/frame.h"
#include "protocol/packet.h"

namespace vci_sim {

// Takes bytes as they come, in pieces of any size, finds frames by their start byte and LEN,
// checks their end byte and checksum, drops a repeated frame (mode bit 6 with the sequence number
// of the frame accepted last), and joins the data of consecutive frames into a packet that ends
// with the frame marked last. Allocates nothing; every error drops the current frame (and, for
// an oversized packet, that packet) and the receiver waits for the next start byte.
class FrameReceiver {
 public:
  enum class Error {
    kStrayByte,      // a byte outside a frame
    kBadLength,      // LEN below the frame minimum or beyond the frame buffer
    kBadEnd,         // no end byte where LEN puts it
    kChecksum,       // the checksum byte does not match
    kRepeatedFrame,  // bit 6 and the same sequence number: dropped
    kPacketTooLong,  // the frames of one packet add up to more than a packet can hold
    kByteTimeout,    // the frame stopped in the middle (AbortFrame)
  };

  class Sink {
   public:
    virtual ~Sink() = default;
    // A complete packet: the joined data of its frames (it may be shorter than a header).
    virtual void OnPacket(std::span<const uint8_t> packet) = 0;
    virtual void OnReceiveError(Error error) = 0;
    // Between frames, while acknowledgement bytes are on: protocol::kUsbReady or kUsbError.
    virtual void OnAcknowledgement(uint8_t byte) { (void)byte; }
  };

  explicit FrameReceiver(Sink& sink);

  void Feed(std::span<const uint8_t> bytes);
  // True while a frame is partly received: the caller's byte time-out runs.
  bool InFrame() const { return state_ != State::kIdle; }
  // The byte time-out passed inside a frame: drops the partial frame.
  void AbortFrame();
  // A new connection: forgets the partial frame, the partial packet and the last sequence number.
  void Reset();
  // On a link whose PC acknowledges packets (USB), the ready and error bytes between frames are
  // acknowledgements rather than stray bytes. Off at construction.
  void SetAcknowledgements(bool on) { acknowledgements_ = on; }

 private:
  enum class State { kIdle, kBody };
  void TakeByte(uint8_t byte);
  void FinishFrame();
  void Drop(Error error);

  Sink& sink_;
  State state_ = State::kIdle;
  std::array<uint8_t, protocol::kFrameBufferSize> frame_{};
  std::size_t frame_size_ = 0;
  std::size_t frame_expected_ = 0;  // whole frame length once LEN is known
  std::array<uint8_t, protocol::kMaxPacketSize> packet_{};
  std::size_t packet_size_ = 0;
  bool packet_overflow_ = false;
  bool have_sequence_ = false;
  uint8_t last_sequence_ = 0;
  bool acknowledgements_ = false;
};

const char* FrameErrorName(FrameReceiver::Error error);

// Cuts packets into frames of at most MaxFrameData() data bytes (default 1100, like the PC) with
// consecutive sequence numbers; the first frame after Reset carries 1, and 0 follows 255.
class FrameSender {
 public:
  static constexpr std::size_t kDefaultMaxFrameData = protocol::kMaxFrameDataSize;

  // 1 to a whole packet; other values are refused (false).
  bool SetMaxFrameData(std::size_t size);
  std::size_t MaxFrameData() const { return max_frame_data_; }
  void Reset() { sequence_ = 0; }

  // Builds each frame of `packet` in a buffer of its own and calls write(std::span<uint8_t>),
  // which may alter the frame (fault injection) and returns false to stop. Returns false when
  // `packet` is empty or longer than a packet, or when a write stopped it.
  template <class Write>
  bool Send(std::span<const uint8_t> packet, Write&& write) {
    if (packet.empty() || packet.size() > protocol::kMaxPacketSize) return false;
    for (std::size_t sent = 0; sent < packet.size();) {
      const std::size_t rest = packet.size() - sent;
      const std::size_t size = rest <= max_frame_data_ ? rest : max_frame_data_;
      const uint8_t mode = size == rest ? protocol::kModeLastFrame : 0;
      const std::size_t length =
          protocol::EncodeFrame(frame_, packet.subspan(sent, size), mode, ++sequence_);
      sent += size;
      if (!write(std::span<uint8_t>(frame_).first(length))) return false;
    }
    return true;
  }

 private:
  std::size_t max_frame_data_ = kDefaultMaxFrameData;
  uint8_t sequence_ = 0;
  std::array<uint8_t, protocol::kFrameBufferSize> frame_{};
};

// Gives a built frame mode bit 6 (repeated) and its checksum again.
void MarkRepeated(std::span<uint8_t> frame);

}  // namespace vci_sim
