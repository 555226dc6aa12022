#include "vci_sim/capture.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/clock.h"

namespace vci_sim {
namespace pcap {
namespace {

constexpr uint32_t kMagic = 0xA1B2C3D4;  // microsecond timestamps
constexpr uint16_t kVersionMajor = 2;
constexpr uint16_t kVersionMinor = 4;
constexpr uint32_t kSnapLength = 65535;
constexpr uint32_t kLinkTypeRaw = 101;  // IPv4 packets without a link layer
constexpr uint8_t kProtocolTcp = 6;
constexpr uint8_t kProtocolUdp = 17;
constexpr uint8_t kTimeToLive = 64;
constexpr uint16_t kDontFragment = 0x4000;
constexpr uint16_t kTcpWindow = 65535;

void Put16(std::span<uint8_t> out, std::size_t offset, uint16_t value) {
  out[offset] = static_cast<uint8_t>(value >> 8);
  out[offset + 1] = static_cast<uint8_t>(value);
}

void Put32(std::span<uint8_t> out, std::size_t offset, uint32_t value) {
  Put16(out, offset, static_cast<uint16_t>(value >> 16));
  Put16(out, offset + 2, static_cast<uint16_t>(value));
}

// The one's complement sum of 16-bit big-endian words, an odd last byte padded with zero.
uint32_t WordSum(std::span<const uint8_t> bytes, uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    sum += uint32_t{bytes[i]} << 8 | bytes[i + 1];
  if (bytes.size() % 2 != 0) sum += uint32_t{bytes.back()} << 8;
  return sum;
}

uint16_t Fold(uint32_t sum) {
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

std::optional<std::array<uint8_t, 4>> ParseIpv4(const std::string& text) {
  std::array<uint8_t, 4> address{};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
    unsigned value = 0;
    const auto [next, error] = std::from_chars(at, end, value);
    if (error != std::errc() || next == at || value > 255) return std::nullopt;
    address[i] = static_cast<uint8_t>(value);
    at = next;
  }
  if (at != end) return std::nullopt;
  return address;
}

std::array<uint8_t, kFileHeaderSize> FileHeader() {
  std::array<uint8_t, kFileHeaderSize> header{};
  Put32(header, 0, kMagic);
  Put16(header, 4, kVersionMajor);
  Put16(header, 6, kVersionMinor);
  // Bytes 8 to 15: time zone and accuracy, both 0.
  Put32(header, 16, kSnapLength);
  Put32(header, 20, kLinkTypeRaw);
  return header;
}

std::size_t EncodeRecord(std::span<uint8_t> out, uint64_t unix_time_us, const Endpoint& from,
                         const Endpoint& to, uint16_t id, const std::optional<TcpFields>& tcp,
                         std::span<const uint8_t> payload) {
  const std::size_t transport_header = tcp ? kTcpHeaderSize : kUdpHeaderSize;
  const std::size_t transport_size = transport_header + payload.size();
  const std::size_t packet_size = kIpv4HeaderSize + transport_size;
  if (payload.size() > kMaxPayload || kRecordHeaderSize + packet_size > out.size()) return 0;

  Put32(out, 0, static_cast<uint32_t>(unix_time_us / 1000000));
  Put32(out, 4, static_cast<uint32_t>(unix_time_us % 1000000));
  Put32(out, 8, static_cast<uint32_t>(packet_size));
  Put32(out, 12, static_cast<uint32_t>(packet_size));

  const auto ip = out.subspan(kRecordHeaderSize, packet_size);
  const uint8_t protocol = tcp ? kProtocolTcp : kProtocolUdp;
  ip[0] = 0x45;  // version 4, five words of header
  ip[1] = 0;
  Put16(ip, 2, static_cast<uint16_t>(packet_size));
  Put16(ip, 4, id);
  Put16(ip, 6, kDontFragment);
  ip[8] = kTimeToLive;
  ip[9] = protocol;
  Put16(ip, 10, 0);
  std::copy(from.address.begin(), from.address.end(), ip.begin() + 12);
  std::copy(to.address.begin(), to.address.end(), ip.begin() + 16);
  Put16(ip, 10, Fold(WordSum(ip.first(kIpv4HeaderSize))));

  const auto segment = ip.subspan(kIpv4HeaderSize);
  Put16(segment, 0, from.port);
  Put16(segment, 2, to.port);
  std::size_t checksum_offset = 6;
  if (tcp) {
    Put32(segment, 4, tcp->sequence);
    Put32(segment, 8, tcp->acknowledgement);
    segment[12] = static_cast<uint8_t>(kTcpHeaderSize / 4 << 4);
    segment[13] = tcp->flags;
    Put16(segment, 14, kTcpWindow);
    Put16(segment, 18, 0);  // urgent pointer
    checksum_offset = 16;
  } else {
    Put16(segment, 4, static_cast<uint16_t>(transport_size));
  }
  Put16(segment, checksum_offset, 0);
  std::copy(payload.begin(), payload.end(), segment.begin() + transport_header);
  // Over the pseudo header (addresses, protocol, length) and the segment.
  uint32_t sum = WordSum(ip.subspan(12, 8));
  sum += protocol + static_cast<uint32_t>(transport_size);
  uint16_t checksum = Fold(WordSum(segment, sum));
  if (!tcp && checksum == 0) checksum = 0xFFFF;  // UDP's 0 means "no checksum"
  Put16(segment, checksum_offset, checksum);
  return kRecordHeaderSize + packet_size;
}

}  // namespace pcap

namespace {

// Where the two sides' sequence numbers start; any values do.
constexpr uint32_t kVciInitialSequence = 0x10000000;
constexpr uint32_t kPcInitialSequence = 0x20000000;

}  // namespace

Capture::Capture(std::function<void(const std::string&)> report)
    : report_(std::move(report)),
      record_(pcap::kRecordHeaderSize + pcap::kIpv4HeaderSize + pcap::kTcpHeaderSize +
              pcap::kMaxPayload) {}

Capture::~Capture() { OnTapDown(); }

bool Capture::Open(const std::string& path) {
  file_.Close();
  path_ = path;
  if (!file_.Open(path.c_str(),
                  platform::File::kWrite | platform::File::kCreate | platform::File::kTruncate,
                  platform::File::Share::kRead)) {
    return false;
  }
  const auto header = pcap::FileHeader();
  if (!file_.Write(header.data(), header.size())) {
    file_.Close();
    return false;
  }
  return true;
}

void Capture::OnTapUp(const Link& link) {
  up_ = false;
  const auto endpoints = link.Endpoints();
  if (!endpoints || !Capturing()) return;
  const auto vci = pcap::ParseIpv4(endpoints->vci_address);
  const auto pc = pcap::ParseIpv4(endpoints->pc_address);
  if (!vci || !pc) return;
  up_ = true;
  stream_ = endpoints->stream;
  vci_ = {{*vci, endpoints->vci_port}, kVciInitialSequence};
  pc_ = {{*pc, endpoints->pc_port}, kPcInitialSequence};
  if (!stream_) return;
  // The VCI connects to the PC, which listens.
  Segment(false, pcap::kTcpSyn, {});
  Segment(true, pcap::kTcpSyn | pcap::kTcpAck, {});
  Segment(false, pcap::kTcpAck, {});
}

void Capture::OnTapDown() {
  if (!up_) return;
  if (stream_) {
    Segment(false, pcap::kTcpFin | pcap::kTcpAck, {});
    Segment(true, pcap::kTcpFin | pcap::kTcpAck, {});
    Segment(false, pcap::kTcpAck, {});
  }
  up_ = false;
}

void Capture::OnTapBytes(bool from_pc, std::span<const uint8_t> bytes) {
  for (std::size_t done = 0; up_ && done < bytes.size(); done += pcap::kMaxPayload) {
    Segment(from_pc, pcap::kTcpPush | pcap::kTcpAck,
            bytes.subspan(done, std::min(pcap::kMaxPayload, bytes.size() - done)));
  }
}

void Capture::Segment(bool from_pc, uint8_t flags, std::span<const uint8_t> payload) {
  if (!Capturing()) return;
  Side& from = from_pc ? pc_ : vci_;
  Side& to = from_pc ? vci_ : pc_;
  std::optional<pcap::TcpFields> tcp;
  if (stream_) {
    // A SYN's acknowledgement number means nothing; the others acknowledge all the peer sent.
    const bool acknowledges = (flags & pcap::kTcpAck) != 0;
    tcp = pcap::TcpFields{from.next_sequence, acknowledges ? to.next_sequence : 0, flags};
    // SYN and FIN count as one byte each.
    from.next_sequence += static_cast<uint32_t>(payload.size()) +
                          ((flags & (pcap::kTcpSyn | pcap::kTcpFin)) != 0 ? 1 : 0);
  }
  const std::size_t size = pcap::EncodeRecord(record_, platform::UnixTimeUs(), from.endpoint,
                                              to.endpoint, next_id_++, tcp, payload);
  Write(std::span<const uint8_t>(record_).first(size));
}

void Capture::Write(std::span<const uint8_t> bytes) {
  if (bytes.empty() || file_.Write(bytes.data(), bytes.size())) return;
  file_.Close();
  up_ = false;
  if (report_)
    report_("cannot write the capture " + path_ + "; capturing ends, the session goes on");
}

}  // namespace vci_sim
