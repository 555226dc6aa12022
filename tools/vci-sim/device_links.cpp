#include "vci_sim/device_links.h"

#include <algorithm>
#include <utility>

namespace vci_sim {
namespace {

// One read takes at most what the PC's frames can carry at once.
constexpr int kReadBlock = 4500;

}  // namespace

// ---- what both share ----

bool StreamLink::Write(std::span<const uint8_t> bytes) {
  if (!up_ || bytes.size() > Room() || !out_.Append(bytes)) {
    if (up_) waiting_for_room_ = true;
    return false;
  }
  written_ += bytes.size();
  FlushNow();
  return true;
}

bool StreamLink::Flush(platform::ByteStream& stream, std::size_t limit) {
  while (limit > 0 && out_.Count() > 0) {
    const auto piece = out_.Front(limit);
    const int taken = stream.Write(piece.data(), static_cast<int>(piece.size()));
    if (taken == platform::kDeviceFailed) {
      Lost();
      return false;
    }
    out_.Drop(static_cast<std::size_t>(taken));
    flushed_ += static_cast<std::size_t>(taken);
    limit -= static_cast<std::size_t>(taken);
    if (static_cast<std::size_t>(taken) < piece.size()) break;  // full; OnSend continues
  }
  if (waiting_for_room_ && Room() > 0) {
    waiting_for_room_ = false;
    events_.OnLinkWritable();
  }
  return true;
}

void StreamLink::Up() {
  out_.Clear();
  written_ = flushed_ = 0;
  waiting_for_room_ = false;
  open_error_ = 0;
  up_ = true;
  events_.OnLinkUp();
}

void StreamLink::Lost() {
  const bool was_up = up_;
  Close();
  if (was_up) events_.OnLinkDown();
}

void StreamLink::StreamReadable(LinkStream& stream) {
  uint8_t buffer[kReadBlock];
  for (;;) {
    const int count = stream.Read(buffer, kReadBlock);
    if (count > 0) {
      events_.OnLinkBytes(std::span<const uint8_t>(buffer, static_cast<std::size_t>(count)));
      if (!up_) return;  // the bytes made the owner close the link
      continue;
    }
    if (count == platform::kDeviceFailed) Lost();
    return;
  }
}

void StreamLink::StreamWritable() { FlushNow(); }

void StreamLink::StreamLost(int) { Lost(); }

// ---- serial line ----

SerialLink::SerialLink(Events& events, std::string device)
    : StreamLink(events), device_(std::move(device)) {}

SerialLink::~SerialLink() { CloseStreams(); }

bool SerialLink::Open() {
  Close();
  const bool opened = device_.empty()
                          ? stream_.OpenPseudoTerminal(far_path_.data(), far_path_.size())
                          : stream_.OpenSerialLine(device_.c_str());
  if (!opened) {
    open_error_ = stream_.LastError();
    return false;
  }
  Up();
  return true;
}

void SerialLink::Close() {
  CloseStreams();
  up_ = false;
}

void SerialLink::CloseStreams() { stream_.Close(); }

void SerialLink::FlushNow() {
  if (up_) Flush(stream_, out_.Count());
}

std::string SerialLink::FarPath() const { return device_.empty() ? far_path_.data() : device_; }

std::string SerialLink::Describe() const {
  return (device_.empty() ? "pty " : "serial ") + FarPath();
}

// ---- USB device ----

UsbLink::UsbLink(Events& events, std::string root) : StreamLink(events), root_(std::move(root)) {}

UsbLink::~UsbLink() { CloseStreams(); }

bool UsbLink::Open() {
  Close();
  open_failure_.clear();
  if (!device_.Create(root_, kVciUsbInterfaceClass, kUsbDeviceName, {kPipeToPc, kPipeFromPc},
                      &open_failure_)) {
    return false;
  }
  const auto direction_in = platform::ByteStream::Direction::kIn;
  const auto direction_out = platform::ByteStream::Direction::kOut;
  const auto end = platform::ByteStream::PipeEnd::kDevice;
  if (!from_pc_.OpenPipe(device_.PipePath(kPipeFromPc).c_str(), direction_in, end) ||
      !to_pc_.OpenPipe(device_.PipePath(kPipeToPc).c_str(), direction_out, end)) {
    open_error_ = from_pc_.IsOpen() ? to_pc_.LastError() : from_pc_.LastError();
    open_failure_ = "cannot open the pipes of " + device_.Path() + " (error " +
                    std::to_string(open_error_) + ")";
    CloseStreams();
    return false;
  }
  ends_head_ = ends_count_ = 0;
  Up();
  return true;
}

void UsbLink::Close() {
  CloseStreams();
  up_ = false;
}

void UsbLink::CloseStreams() {
  from_pc_.Close();
  to_pc_.Close();
  device_.Remove();
}

std::size_t UsbLink::Room() const {
  return ends_count_ == kMaxHeldPackets ? 0 : StreamLink::Room();
}

std::string UsbLink::Describe() const {
  return "usb " + (device_.Path().empty() ? root_ : device_.Path());
}

void UsbLink::PacketEnd() {
  if (!up_ || ends_count_ == kMaxHeldPackets) return;  // Room() kept the writer from here
  ends_[(ends_head_ + ends_count_) % kMaxHeldPackets] = written_;
  ++ends_count_;
}

bool UsbLink::TakeAcknowledgement() {
  // Only a packet that is out completely can be answered.
  if (ends_count_ == 0 || flushed_ < ends_[ends_head_]) return false;
  ends_head_ = (ends_head_ + 1) % kMaxHeldPackets;
  --ends_count_;
  FlushNow();
  return true;
}

void UsbLink::FlushNow() {
  if (!up_) return;
  const uint64_t limit = ends_count_ == 0 ? written_ : ends_[ends_head_];
  Flush(to_pc_, static_cast<std::size_t>(limit - flushed_));
}

}  // namespace vci_sim
