#include "vci_sim/link.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vci_sim {
namespace {

// One receive takes at most what the PC's frames can carry at once.
constexpr int kReceiveBlock = 4500;
// In a burst, the waiting bytes go to the socket once there are this many.
constexpr std::size_t kBurstSendSize = 16 * 1024;
}  // namespace

bool PendingBytes::Append(std::span<const uint8_t> bytes) {
  if (bytes.size() > Room()) return false;
  // Behind what is waiting, in at most two pieces.
  std::size_t tail = (head_ + count_) % kSize;
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t piece = std::min(bytes.size() - done, kSize - tail);
    std::memcpy(&ring_[tail], &bytes[done], piece);
    done += piece;
    tail = (tail + piece) % kSize;
  }
  count_ += bytes.size();
  return true;
}

std::span<const uint8_t> PendingBytes::Front(std::size_t limit) const {
  return std::span<const uint8_t>(ring_).subspan(head_, std::min({count_, kSize - head_, limit}));
}

void PendingBytes::Drop(std::size_t count) {
  count = std::min(count, count_);
  head_ = (head_ + count) % kSize;
  count_ -= count;
}

TcpLink::TcpLink(Events& events, std::string host, uint16_t port, int32_t max_segment)
    : events_(events), host_(std::move(host)), port_(port), max_segment_(max_segment) {}

TcpLink::~TcpLink() { AsyncSocket::Close(); }

bool TcpLink::Open() {
  Close();
  if (!Create(0, Type::kStream, kEventRead | kEventWrite | kEventConnect | kEventClose)) {
    return false;
  }
  // Only a matter of pace: where the system cannot set it, the link works all the same.
  if (max_segment_ != 0) SetOption(Option::kMaxSegment, max_segment_);
  if (!Connect(host_.c_str(), port_)) {
    AsyncSocket::Close();
    return false;
  }
  return true;
}

void TcpLink::Close() {
  AsyncSocket::Close();
  up_ = false;
  bursting_ = false;
  socket_full_ = false;
  waiting_for_room_ = false;
  out_.Clear();
}

bool TcpLink::Write(std::span<const uint8_t> bytes) {
  if (!up_ || !out_.Append(bytes)) {
    if (up_) waiting_for_room_ = true;
    return false;
  }
  if (!bursting_ || out_.Count() >= kBurstSendSize) Flush();
  return true;
}

void TcpLink::EndBurst() {
  bursting_ = false;
  Flush();
}

void TcpLink::Flush() {
  while (out_.Count() > 0 && up_ && !socket_full_) {
    const auto piece = out_.Front(out_.Count());
    const int sent = Send(piece.data(), static_cast<int>(piece.size()));
    if (sent == platform::kSocketFailed) {
      if (platform::SocketLastError() != platform::kSocketErrorWouldBlock) Lost();
      return;
    }
    out_.Drop(static_cast<std::size_t>(sent));
    socket_full_ = static_cast<std::size_t>(sent) < piece.size();  // OnSend continues
  }
}

std::string TcpLink::Describe() const { return "tcp " + host_ + ":" + std::to_string(port_); }

std::optional<LinkEndpoints> TcpLink::Endpoints() const {
  if (!up_) return std::nullopt;
  return LinkEndpoints{true, LocalAddress(), LocalPort(), host_, port_};
}

void TcpLink::OnConnect(int error) {
  // A connect to a port of this machine where nothing listens can meet itself when the system
  // picks that same port as the local end (a port of the ephemeral range): such a connection
  // reaches no driver and is dropped, so that the next try takes another port.
  const bool to_itself =
      error == 0 && LocalPort() == port_ && (LocalAddress() == host_ || host_ == "localhost");
  if (error != 0 || to_itself) {
    Lost();
    return;
  }
  up_ = true;
  events_.OnLinkUp();
}

void TcpLink::OnReceive(int) {
  uint8_t buffer[kReceiveBlock];
  for (;;) {
    const int count = Receive(buffer, kReceiveBlock);
    if (count > 0) {
      events_.OnLinkBytes(std::span<const uint8_t>(buffer, static_cast<std::size_t>(count)));
      if (!up_) return;  // the bytes made the owner close the link
      continue;
    }
    if (count == 0 || platform::SocketLastError() != platform::kSocketErrorWouldBlock) Lost();
    return;
  }
}

void TcpLink::OnSend(int) {
  socket_full_ = false;
  Flush();
  if (up_ && waiting_for_room_) {
    waiting_for_room_ = false;
    events_.OnLinkWritable();
  }
}

void TcpLink::OnClose(int) { Lost(); }

void TcpLink::Lost() {
  const bool was_open = AsyncSocket::IsOpen();
  Close();
  if (was_open) events_.OnLinkDown();
}

UdpLink::UdpLink(Events& events, std::string peer_host, uint16_t peer_port,
                 std::string local_address, uint16_t local_port)
    : events_(events),
      peer_host_(std::move(peer_host)),
      peer_port_(peer_port),
      local_address_(std::move(local_address)),
      local_port_(local_port) {}

UdpLink::~UdpLink() { AsyncSocket::Close(); }

bool UdpLink::Open() {
  Close();
  const char* address = local_address_.empty() ? nullptr : local_address_.c_str();
  if (!Create(local_port_, Type::kDatagram, kEventRead | kEventWrite, address)) return false;
  up_ = true;
  events_.OnLinkUp();
  return true;
}

void UdpLink::Close() {
  AsyncSocket::Close();
  up_ = false;
}

bool UdpLink::Write(std::span<const uint8_t> bytes) {
  if (!up_ || bytes.size() > Room()) return false;
  return SendTo(bytes.data(), static_cast<int>(bytes.size()), peer_host_.c_str(), peer_port_) ==
         static_cast<int>(bytes.size());
}

std::string UdpLink::Describe() const {
  return "udp " + (local_address_.empty() ? std::string("*") : local_address_) + ":" +
         std::to_string(local_port_) + " -> " + peer_host_ + ":" + std::to_string(peer_port_);
}

std::optional<LinkEndpoints> UdpLink::Endpoints() const {
  if (!up_) return std::nullopt;
  std::string local = LocalAddress();
  // Bound to every address, datagrams to a PC on loopback leave from loopback.
  if (local == "0.0.0.0" && peer_host_.starts_with("127.")) local = "127.0.0.1";
  return LinkEndpoints{false, local, LocalPort(), peer_host_, peer_port_};
}

void UdpLink::OnReceive(int) {
  uint8_t buffer[kDatagramSize];
  char from[64];
  uint16_t port = 0;
  for (;;) {
    const int count = ReceiveFrom(buffer, sizeof buffer, from, sizeof from, &port);
    if (count > 0) {
      events_.OnLinkBytes(std::span<const uint8_t>(buffer, static_cast<std::size_t>(count)));
      if (!up_) return;
      continue;
    }
    // A datagram too large for the buffer is gone; the others wait for the next notification.
    if (count == platform::kSocketFailed &&
        platform::SocketLastError() == platform::kSocketErrorMessageSize) {
      continue;
    }
    return;
  }
}

}  // namespace vci_sim
