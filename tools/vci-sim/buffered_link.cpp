#include "vci_sim/buffered_link.h"

#include "platform/device_error.h"

namespace vci_sim {

bool BufferedLink::Write(std::span<const uint8_t> bytes) {
  if (!up_ || bytes.size() > Room() || !out_.Append(bytes)) {
    if (up_) waiting_for_room_ = true;
    return false;
  }
  written_ += bytes.size();
  FlushNow();
  return true;
}

std::size_t BufferedLink::Room() const { return ends_count_ == kMaxHeldPackets ? 0 : out_.Room(); }

void BufferedLink::PacketEnd() {
  if (!acknowledged_ || !up_) return;
  last_end_ = written_;
  if (refused_early_) {
    refused_early_ = false;  // answered already
    return;
  }
  if (ends_count_ == kMaxHeldPackets) return;  // Room() kept the writer
  ends_[(ends_head_ + ends_count_) % kMaxHeldPackets] = written_;
  ++ends_count_;
}

bool BufferedLink::TakeAcknowledgement(bool refusal) {
  // The PC answers the oldest packet not yet answered, the one it receives. Its ready byte can
  // only follow a packet that is out completely; its error byte may come while the packet still
  // goes out, and one whose end is not written yet needs no other answer when it ends.
  if (ends_count_ > 0 && (refusal || flushed_ >= ends_[ends_head_])) {
    ends_head_ = (ends_head_ + 1) % kMaxHeldPackets;
    --ends_count_;
    FlushNow();
    return true;
  }
  if (refusal && ends_count_ == 0 && written_ > last_end_ && !refused_early_) {
    refused_early_ = true;
    return true;
  }
  return false;
}

void BufferedLink::FlushNow() {
  if (!up_) return;
  const uint64_t limit = ends_count_ == 0 ? written_ : ends_[ends_head_];
  while (flushed_ < limit) {
    const auto piece = out_.Front(static_cast<std::size_t>(limit - flushed_));
    const int taken = Put(piece);
    if (taken == platform::kDeviceFailed) {
      Lost();
      return;
    }
    out_.Drop(static_cast<std::size_t>(taken));
    flushed_ += static_cast<std::size_t>(taken);
    if (static_cast<std::size_t>(taken) < piece.size()) break;  // full; the device says when not
  }
  if (waiting_for_room_ && Room() > 0) {
    waiting_for_room_ = false;
    events_.OnLinkWritable();
  }
}

void BufferedLink::Up() {
  out_.Clear();
  written_ = flushed_ = 0;
  ends_head_ = ends_count_ = 0;
  last_end_ = 0;
  refused_early_ = false;
  waiting_for_room_ = false;
  open_error_ = 0;
  up_ = true;
  events_.OnLinkUp();
}

void BufferedLink::Lost() {
  const bool was_up = up_;
  Close();
  if (was_up) events_.OnLinkDown();
}

}  // namespace vci_sim
