// A capture of what crosses a TCP or UDP link, as a classic pcap file that Wireshark and tshark
// read: a 24-byte file header, then one record per piece of bytes, each a raw IPv4 packet
// (link type 101) with a TCP or UDP header whose addresses and ports are the session's own.
//
//   file header  A1 B2 C3 D4 | 00 02 | 00 04 | 0 | 0 | snap length | 00 00 00 65   (big-endian)
//   record       seconds | microseconds | captured length | length, then the IPv4 packet
//
// TCP sequence numbers advance with the bytes, and a connection opens with SYN, SYN-ACK, ACK and
// ends with FIN from both sides, so that Wireshark's TCP layer follows the stream as it follows a
// real capture. Serial lines and USB pipes are not captured.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file.h"
#include "vci_sim/link.h"

namespace vci_sim {
namespace pcap {

inline constexpr std::size_t kFileHeaderSize = 24;
inline constexpr std::size_t kRecordHeaderSize = 16;
inline constexpr std::size_t kIpv4HeaderSize = 20;
inline constexpr std::size_t kTcpHeaderSize = 20;
inline constexpr std::size_t kUdpHeaderSize = 8;
// The most payload one record carries; longer pieces take several.
inline constexpr std::size_t kMaxPayload = 65535 - kIpv4HeaderSize - kTcpHeaderSize;

inline constexpr uint8_t kTcpFin = 0x01;
inline constexpr uint8_t kTcpSyn = 0x02;
inline constexpr uint8_t kTcpPush = 0x08;
inline constexpr uint8_t kTcpAck = 0x10;

struct Endpoint {
  std::array<uint8_t, 4> address;
  uint16_t port;
};

// The four bytes of dotted text "127.0.0.1"; nullopt when it is not of that form.
std::optional<std::array<uint8_t, 4>> ParseIpv4(const std::string& text);

std::array<uint8_t, kFileHeaderSize> FileHeader();

// What a TCP header carries besides the ports.
struct TcpFields {
  uint32_t sequence;
  uint32_t acknowledgement;
  uint8_t flags;
};

// Writes one record at the start of `out`: its header with the time `unix_time_us`, then the IPv4
// packet from `from` to `to` with `id`, a TCP header with `tcp` (or a UDP header without) and
// `payload`, checksums computed. Returns the record's size, or 0, writing nothing, when `payload`
// is longer than kMaxPayload or the record does not fit into `out`.
std::size_t EncodeRecord(std::span<uint8_t> out, uint64_t unix_time_us, const Endpoint& from,
                         const Endpoint& to, uint16_t id, const std::optional<TcpFields>& tcp,
                         std::span<const uint8_t> payload);

}  // namespace pcap

// Records the link's traffic into a file. A write that fails ends the capture: the file is
// closed, `report` gets one message, and the session goes on uncaptured.
class Capture final : public LinkTap {
 public:
  explicit Capture(std::function<void(const std::string&)> report);
  ~Capture() override;  // Closes a connection still open in the file, then the file.

  // Creates the file at `path`, or empties the one there, and writes its header.
  // False when it cannot; `report` is not called for that.
  bool Open(const std::string& path);
  bool Capturing() const { return file_.IsOpen(); }

  // LinkTap
  void OnTapUp(const Link& link) override;
  void OnTapDown() override;
  void OnTapBytes(bool from_pc, std::span<const uint8_t> bytes) override;

 private:
  struct Side {
    pcap::Endpoint endpoint{};
    uint32_t next_sequence = 0;  // TCP: the sequence number of this side's next byte
  };
  void Segment(bool from_pc, uint8_t flags, std::span<const uint8_t> payload);
  void Write(std::span<const uint8_t> bytes);

  std::function<void(const std::string&)> report_;
  std::string path_;
  platform::File file_;
  bool up_ = false;
  bool stream_ = true;
  Side vci_;
  Side pc_;
  uint16_t next_id_ = 1;
  std::vector<uint8_t> record_;
};

}  // namespace vci_sim
