#include "vci_sim/device_links.h"

#include <algorithm>
#include <utility>

namespace vci_sim {
namespace {

// One read takes at most what the PC's frames can carry at once.
constexpr int kReadBlock = 4500;

}  // namespace

// ---- what both share ----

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
    : StreamLink(events, false), device_(std::move(device)) {}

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

int SerialLink::Put(std::span<const uint8_t> bytes) {
  return stream_.Write(bytes.data(), static_cast<int>(bytes.size()));
}

std::string SerialLink::FarPath() const { return device_.empty() ? far_path_.data() : device_; }

std::string SerialLink::Describe() const {
  return (device_.empty() ? "pty " : "serial ") + FarPath();
}

// ---- USB device ----

UsbLink::UsbLink(Events& events, std::string root)
    : StreamLink(events, true), root_(std::move(root)) {}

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

std::string UsbLink::Describe() const {
  return "usb " + (device_.Path().empty() ? root_ : device_.Path());
}

int UsbLink::Put(std::span<const uint8_t> bytes) {
  return to_pc_.Write(bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace vci_sim
