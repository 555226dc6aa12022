// The byte carriers under the simulated VCI: a TCP client that connects to the PC's listening
// port and a UDP socket here, a serial line and a USB device in device_links.h. All run on the
// thread that opened them, with their notifications dispatched by that thread's pumps; none
// blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/socket.h"
#include "protocol/frame.h"

namespace vci_sim {

// The addresses of a TCP or UDP session, as a capture shows them: IPv4 dotted text and ports.
struct LinkEndpoints {
  bool stream = true;  // TCP; otherwise UDP
  std::string vci_address;
  uint16_t vci_port = 0;
  std::string pc_address;
  uint16_t pc_port = 0;
};

class Link;

// Sees the bytes that cross a link as they cross it, for a capture. Called on the link's thread.
class LinkTap {
 public:
  virtual ~LinkTap() = default;
  virtual void OnTapUp(const Link& link) = 0;
  // The connection ended, or a link that never came up gave up; nothing when none was up.
  virtual void OnTapDown() = 0;
  // `from_pc`: bytes the link took from the PC; otherwise bytes the link took for the PC.
  virtual void OnTapBytes(bool from_pc, std::span<const uint8_t> bytes) = 0;
};

class Link {
 public:
  // What a link reports to its owner, on the link's thread, inside a pump.
  class Events {
   public:
    virtual ~Events() = default;
    virtual void OnLinkUp() = 0;
    // The connection ended or could not be made; the owner decides when to Open again.
    virtual void OnLinkDown() = 0;
    virtual void OnLinkBytes(std::span<const uint8_t> bytes) = 0;
    // Room() grew after a write or HasRoomFor found too little.
    virtual void OnLinkWritable() = 0;
  };

  virtual ~Link() = default;
  // Starts the connection (TCP: completes later with OnLinkUp or OnLinkDown) or opens the socket
  // (UDP: up at once). False when it cannot even be started.
  virtual bool Open() = 0;
  // Ends the connection without a notification.
  virtual void Close() = 0;
  virtual bool IsUp() const = 0;
  // Takes all of `bytes` or nothing (false: down, or not enough Room()).
  virtual bool Write(std::span<const uint8_t> bytes) = 0;
  virtual std::size_t Room() const = 0;
  // True when Room() holds `size` bytes; otherwise OnLinkWritable follows once it grows.
  bool HasRoomFor(std::size_t size) {
    if (Room() >= size) return true;
    waiting_for_room_ = true;
    return false;
  }
  // "tcp 127.0.0.1:30003", for the transcript.
  virtual std::string Describe() const = 0;
  // Between the two, writes may wait in the link and go out together in fewer system writes (a
  // stream of many small packets); EndBurst sends what waits. Bytes and their order are the same.
  virtual void BeginBurst() {}
  virtual void EndBurst() {}
  // The session's addresses while up, on TCP and UDP; nullopt on the other links.
  virtual std::optional<LinkEndpoints> Endpoints() const { return std::nullopt; }

  // A link whose peer answers every packet the VCI sends with a single byte between its own
  // frames (USB: protocol::kUsbReady, or protocol::kUsbError when it refused the packet) and
  // that holds the next packet until then. The other links have no such bytes.
  virtual bool Acknowledged() const { return false; }
  // Right after the Write that carried the last byte of a packet.
  virtual void PacketEnd() {}
  // The peer's ready or error byte (`refusal`) came. The error byte also answers a packet that is
  // still going out (the PC's byte time-out cut it short, or the PC closed the device while it
  // came). False when no packet was waiting for one.
  virtual bool TakeAcknowledgement(bool refusal) {
    (void)refusal;
    return false;
  }

 protected:
  // Set when a write or HasRoomFor found too little room; cleared as OnLinkWritable is reported.
  bool waiting_for_room_ = false;
};

// Bytes a link has taken and its device has not yet: a fixed ring, written behind what waits
// and drained from the front.
class PendingBytes {
 public:
  static constexpr std::size_t kSize = 64 * 1024;

  std::size_t Room() const { return kSize - count_; }
  std::size_t Count() const { return count_; }
  // Appends all of `bytes`; false, appending nothing, when they do not fit.
  bool Append(std::span<const uint8_t> bytes);
  // The longest run of waiting bytes that lies in one piece, at most `limit` long.
  std::span<const uint8_t> Front(std::size_t limit) const;
  void Drop(std::size_t count);
  void Clear() { head_ = count_ = 0; }

 private:
  std::array<uint8_t, kSize> ring_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

// The VCI's Ethernet and Wi-Fi links carry TCP segments of at most this many bytes.
inline constexpr int32_t kVciMaxSegmentSize = 1460;

// The VCI's TCP connection to the PC, which listens. Bytes the socket does not take at once wait
// in a fixed buffer and go out on the next write notification. Its segments are of at most
// `max_segment` bytes, or as large as the system makes them with 0 (on loopback 64 KiB: a peer
// unlike the VCI, which benchmarks and tests use to show the driver's receive window).
class TcpLink final : public Link, private platform::AsyncSocket {
 public:
  TcpLink(Events& events, std::string host, uint16_t port,
          int32_t max_segment = kVciMaxSegmentSize);
  ~TcpLink() override;

  bool Open() override;
  void Close() override;
  bool IsUp() const override { return up_; }
  bool Write(std::span<const uint8_t> bytes) override;
  std::size_t Room() const override { return out_.Room(); }
  std::string Describe() const override;
  void BeginBurst() override { bursting_ = true; }
  void EndBurst() override;
  std::optional<LinkEndpoints> Endpoints() const override;

 private:
  void OnConnect(int error) override;
  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnClose(int error) override;
  void Flush();
  void Lost();

  Events& events_;
  std::string host_;
  uint16_t port_;
  int32_t max_segment_;
  bool up_ = false;
  bool bursting_ = false;
  // The socket took only part of what it was given, which arms its write notification; nothing
  // more is sent until that comes.
  bool socket_full_ = false;
  PendingBytes out_;  // not yet taken by the socket
};

// The VCI's UDP socket: bound to `local_address`:`local_port`, each write one datagram to the
// PC's `peer_host`:`peer_port`; datagrams from anywhere are taken.
class UdpLink final : public Link, private platform::AsyncSocket {
 public:
  // Larger than any frame a sender of 1100 data bytes makes, and what the PC reads at once.
  static constexpr std::size_t kDatagramSize = 1500;

  UdpLink(Events& events, std::string peer_host, uint16_t peer_port, std::string local_address,
          uint16_t local_port);
  ~UdpLink() override;

  bool Open() override;
  void Close() override;
  bool IsUp() const override { return up_; }
  bool Write(std::span<const uint8_t> bytes) override;
  // One frame at a time, whatever its size; the socket sends each datagram whole or not at all.
  std::size_t Room() const override { return up_ ? protocol::kFrameBufferSize : 0; }
  std::string Describe() const override;
  std::optional<LinkEndpoints> Endpoints() const override;

 private:
  void OnReceive(int error) override;

  Events& events_;
  std::string peer_host_;
  uint16_t peer_port_;
  std::string local_address_;
  uint16_t local_port_;
  bool up_ = false;
};

}  // namespace vci_sim
