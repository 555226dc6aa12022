#include "vci_sim/transcript.h"

#include <algorithm>
#include <cstdio>

#include "protocol/byte_order.h"
#include "protocol/packet.h"
#include "vci_sim/commands.h"

namespace vci_sim {
namespace {

constexpr std::size_t kHexShown = 16;  // payload bytes a line shows before "..."

uint32_t U32(std::span<const uint8_t> p, std::size_t offset) {
  if (offset + 4 > p.size()) return 0;
  return protocol::LoadU32(p.subspan(offset).first<4>());
}

std::string Hex(std::span<const uint8_t> bytes, std::size_t limit = kHexShown) {
  std::string out;
  char text[4];
  for (std::size_t i = 0; i < std::min(bytes.size(), limit); ++i) {
    std::snprintf(text, sizeof text, i == 0 ? "%02X" : " %02X", bytes[i]);
    out += text;
  }
  if (bytes.size() > limit) out += " ...";
  return out;
}

std::string Field(const char* name, uint32_t value, bool hex = false) {
  char text[48];
  std::snprintf(text, sizeof text, hex ? " %s=0x%X" : " %s=%u", name, value);
  return text;
}

// The message record image (ProtocolID ... ExtraDataIndex, Data) at `record`.
std::string Message(std::span<const uint8_t> record) {
  const uint32_t size = U32(record, 16);
  constexpr std::size_t kRecordHeader = 24;
  const auto data =
      record.size() > kRecordHeader ? record.subspan(kRecordHeader) : std::span<const uint8_t>();
  return Field("protocol", U32(record, 0), true) + Field("tx_flags", U32(record, 8), true) +
         Field("size", size) + " data=" + Hex(data.first(std::min<std::size_t>(size, data.size())));
}

}  // namespace

std::string DescribePacket(std::span<const uint8_t> packet, bool from_pc) {
  const auto header = protocol::ReadHeader(packet);
  if (!header) return "short packet " + Hex(packet);
  char head[64];
  std::snprintf(head, sizeof head, "%04X %s", header->FunctionID, CommandName(header->FunctionID));
  std::string text = head;
  const std::size_t length = std::min<std::size_t>(header->DataLength, packet.size());
  if (length < protocol::kPacketHeaderSize) return text + " bad DataLength";
  if (header->DataLength != packet.size()) text += Field("DataLength", header->DataLength);
  if (header->CurrentFrame != 0) text += Field("CurrentFrame", header->CurrentFrame);
  const auto p = packet.subspan(protocol::kPacketHeaderSize, length - protocol::kPacketHeaderSize);
  switch (header->FunctionID) {
    case kConnect:
      if (from_pc) {
        return text + Field("protocol", U32(p, 0), true) + Field("flags", U32(p, 4), true) +
               " time=" + Hex(p.subspan(std::min<std::size_t>(8, p.size())));
      }
      break;
    case kWriteMessages:
    case kStartWriteMessages:
      if (from_pc) {
        return text + Field("timeout", U32(p, 0)) +
               Message(p.subspan(std::min<std::size_t>(4, p.size())));
      }
      break;
    case kVehicleMessage:
      return text + Message(p);
    case kIoctl:
      if (from_pc)
        return text + Field("id", U32(p, 0), true) +
               " in=" + Hex(p.subspan(std::min<std::size_t>(4, p.size())));
      break;
    case kProgrammingVoltage:
      if (from_pc) return text + Field("pin", U32(p, 0)) + Field("voltage", U32(p, 4));
      break;
    case kFileChunk:
      return text + Field("status", p.empty() ? 0 : p[0]) + Field("length", U32(p, 1));
    case kMilEvent:
      return text + Field("status", p.empty() ? 0 : p[0]) +
             Field("value", p.size() >= 3 ? static_cast<uint32_t>(p[1] | p[2] << 8) : 0);
    case kChangeProtocol:
      if (from_pc) return text + Field("protocol", U32(p, 0), true);
      break;
    default:
      break;
  }
  if (p.size() == 1) return text + Field("result", p[0]);
  if (!p.empty()) text += " payload=" + Hex(p);
  return text;
}

std::string FormatEntry(const Transcript::Entry& entry) {
  const char* direction = entry.direction == Transcript::Direction::kFromPc ? "PC>VCI"
                          : entry.direction == Transcript::Direction::kToPc ? "VCI>PC"
                                                                            : "note  ";
  char head[64];
  std::snprintf(head, sizeof head, "[%8llu ms %02d:%02d:%02d.%03d] %s ",
                static_cast<unsigned long long>(entry.elapsed_ms), entry.local.hour,
                entry.local.minute, entry.local.second, entry.local.millisecond, direction);
  return head + entry.text;
}

void Transcript::RecordPacket(Direction direction, uint64_t elapsed_ms,
                              std::span<const uint8_t> packet) {
  if (!enabled_) return;
  Add({elapsed_ms, platform::LocalNow(), direction,
       DescribePacket(packet, direction == Direction::kFromPc),
       std::vector<uint8_t>(packet.begin(), packet.end())});
}

void Transcript::Note(uint64_t elapsed_ms, std::string text) {
  if (!enabled_) return;
  Add({elapsed_ms, platform::LocalNow(), Direction::kNote, std::move(text), {}});
}

void Transcript::Add(Entry entry) {
  if (echo_) echo_(FormatEntry(entry));
  entries_.push_back(std::move(entry));
}

std::string Transcript::Dump() const {
  std::string out;
  for (const auto& entry : entries_) out += FormatEntry(entry) + "\n";
  return out;
}

}  // namespace vci_sim
