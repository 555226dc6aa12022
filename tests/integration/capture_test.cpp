// The link's Wireshark dissector over captures that no healthy session makes: garbage, frames
// cut short or malformed, packets whose fields lie, records cut by the capture and a file that
// ends inside a record. tshark marks them and never stops at a Lua error. And its table of
// FunctionID names is the simulator's.
#include "vci_sim/capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "dissector.h"
#include "integration_setup.h"
#include "protocol/frame.h"
#include "protocol/packet.h"
#include "vci_sim/commands.h"

namespace {

constexpr uint16_t kLinkPort = 30003;  // the dissector's own default
constexpr uint16_t kVciPort = 40000;

// A capture file of raw IPv4 records, written record by record.
class CaptureFile {
 public:
  CaptureFile() {
    const auto header = vci_sim::pcap::FileHeader();
    bytes_.assign(header.begin(), header.end());
  }

  // A TCP segment or UDP datagram carrying `payload` between the VCI and the PC's link port.
  void Add(bool tcp, bool from_pc, std::span<const uint8_t> payload) {
    const vci_sim::pcap::Endpoint pc{{127, 0, 0, 1}, kLinkPort};
    const vci_sim::pcap::Endpoint vci{{127, 0, 0, 2}, kVciPort};
    std::optional<vci_sim::pcap::TcpFields> fields;
    uint32_t& sequence = from_pc ? pc_sequence_ : vci_sequence_;
    if (tcp) {
      fields = vci_sim::pcap::TcpFields{sequence, from_pc ? vci_sequence_ : pc_sequence_,
                                        vci_sim::pcap::kTcpPush | vci_sim::pcap::kTcpAck};
      sequence += static_cast<uint32_t>(payload.size());
    }
    std::vector<uint8_t> record(payload.size() + 64);
    const std::size_t size = vci_sim::pcap::EncodeRecord(
        record, time_us_ += 1000, from_pc ? pc : vci, from_pc ? vci : pc, ++id_, fields, payload);
    bytes_.insert(bytes_.end(), record.begin(), record.begin() + static_cast<long>(size));
  }

  // The last record as a capture with a small snapshot length keeps it: only `kept` bytes of its
  // payload are in the file, its lengths still tell the whole.
  void CutLastRecord(std::size_t payload_size, std::size_t kept, bool tcp) {
    const std::size_t headers =
        vci_sim::pcap::kIpv4HeaderSize +
        (tcp ? vci_sim::pcap::kTcpHeaderSize : vci_sim::pcap::kUdpHeaderSize);
    const std::size_t record =
        bytes_.size() - payload_size - headers - vci_sim::pcap::kRecordHeaderSize;
    const uint32_t captured = static_cast<uint32_t>(headers + kept);
    for (int i = 0; i < 4; ++i)
      bytes_[record + 8 + i] = static_cast<uint8_t>(captured >> (24 - 8 * i));
    bytes_.resize(bytes_.size() - (payload_size - kept));
  }

  void Write(const std::string& path, std::size_t drop_tail = 0) const {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes_.data()),
               static_cast<std::streamsize>(bytes_.size() - drop_tail));
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t time_us_ = 1700000000000000;
  uint16_t id_ = 0;
  uint32_t pc_sequence_ = 1000;
  uint32_t vci_sequence_ = 5000;
};

std::vector<uint8_t> Frame(std::span<const uint8_t> data, uint8_t mode, uint8_t sequence) {
  std::vector<uint8_t> frame(data.size() + protocol::kFrameOverhead);
  frame.resize(protocol::EncodeFrame(frame, data, mode, sequence));
  return frame;
}

// A packet with `function_id` and `payload`, its header's fields as they should be.
std::vector<uint8_t> Packet(uint16_t function_id, std::vector<uint8_t> payload) {
  std::vector<uint8_t> packet(protocol::kPacketHeaderSize + payload.size());
  std::copy(payload.begin(), payload.end(), packet.begin() + protocol::kPacketHeaderSize);
  packet.resize(protocol::FinishPacket(packet, function_id, 0, payload.size()));
  return packet;
}

TEST(LinkDissector, MarksGarbageAndMalformedInputAndNeverStopsAtALuaError) {
  const auto tshark = integration::FindTshark();
  if (!tshark) GTEST_SKIP() << "tshark is missing (scripts/setup installs it)";
  const std::string folder = integration::RunFolder("LinkDissectorGarbage");
  CaptureFile file;
  const auto good = Frame(Packet(vci_sim::kConnect, {6, 0, 0, 0}), protocol::kModeLastFrame, 1);

  // Each case once on UDP and once on TCP, where a cut frame waits for more bytes instead.
  const std::vector<std::vector<uint8_t>> cases = {
      {0x02},                                                  // a start byte alone
      {0x02, 0x0D},                                            // and half a length
      {0x02, 0x02, 0x00, 0x80, 0x00, 0x01, 0x03, 0x00},        // LEN below the frame's own bytes
      {0x02, 0xFF, 0xFF, 0x80},                                // LEN beyond any frame
      {0x55, 0xAA, 0x03},                                      // bytes outside any frame
      {0x02, 0x06, 0x00, 0x80, 0x00, 0x01, 0x11, 0x77, 0x00},  // no end byte where LEN says
      Frame(std::vector<uint8_t>{0x08, 0x00}, protocol::kModeLastFrame, 2),  // packet too short
      Frame({}, protocol::kModeLastFrame, 2),                                // a frame without data
      Frame(Packet(vci_sim::kVehicleMessage, std::vector<uint8_t>(24, 0xFF)),
            protocol::kModeLastFrame, 3),  // a record whose DataSize lies
      Frame(Packet(vci_sim::kSendFile, {0xFF, 0xFF, 0xFF, 0x7F, 1}), protocol::kModeLastFrame,
            4),  // a chunk length that lies
      Frame(std::vector<uint8_t>{0x40, 0x00, 0x02, 0x10, 0x00, 0x00, 0x00, 0x00},
            protocol::kModeLastFrame | 0x3F, 5),  // DataLength 64 in 8 bytes; stray mode bits
  };
  for (const bool tcp : {false, true}) {
    for (const auto& bytes : cases) file.Add(tcp, false, bytes);
    // The last case's frame again, marked as its repeat: dropped, and no gap in the numbers.
    file.Add(tcp, false,
             Frame(std::vector<uint8_t>{0x40, 0x00, 0x02, 0x10, 0x00, 0x00, 0x00, 0x00},
                   protocol::kModeLastFrame | protocol::kModeRepeatedFrame, 5));
    file.Add(tcp, true, good);
  }
  // Random bytes, start and end bytes among them, on both transports.
  const unsigned seed = 20270101;
  std::mt19937 random(seed);
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> bytes(random() % 64);
    for (auto& byte : bytes)
      byte = random() % 4 == 0 ? static_cast<uint8_t>(2 + random() % 2)
                               : static_cast<uint8_t>(random());
    file.Add(i % 2 == 0, i % 3 == 0, bytes);
  }
  // A record the capture cut short, and a file that ends inside its last record.
  file.Add(false, false, good);
  file.CutLastRecord(good.size(), 7, false);
  file.Add(false, false, good);
  const std::string capture = folder + "/garbage.pcap";
  file.Write(capture, 5);

  const auto d = integration::Dissect(*tshark, capture, "");
  SCOPED_TRACE("random bytes from seed " + std::to_string(seed));
  for (const char* absent : {"Lua Error", "noxalink.internal"}) {
    EXPECT_EQ(d.output.find(absent), std::string::npos) << absent << "\n"
                                                        << d.output.substr(0, 3000);
  }
  for (const char* marked :
       {"noxalink.frame.truncated", "noxalink.frame.malformed", "noxalink.outside.expert",
        "noxalink.packet.malformed", "noxalink.frame.repeat"}) {
    EXPECT_NE(d.output.find(marked), std::string::npos) << marked;
  }
  for (const auto& frame : d.frames) {
    EXPECT_FALSE(frame.Has("noxalink.frame.repeat") && frame.Has("noxalink.frame.seq_gap"))
        << frame.label << " in record " << frame.record;
  }
  // The good frames among them are still decoded.
  std::size_t connects = 0;
  for (const auto& packet : d.packets)
    connects += packet.Field("noxalink.packet.function") == "0x1000";
  EXPECT_GE(connects, 2u);
}

// A session's verdicts: a command the VCI refuses, a request left without an answer while the
// next is answered, the flags of a record, and two packets in one segment each summed up on its
// own in the Info column.
TEST(LinkDissector, MarksRefusedAndUnansweredCommandsAndSummarisesEachPacket) {
  const auto tshark = integration::FindTshark();
  if (!tshark) GTEST_SKIP() << "tshark is missing (scripts/setup installs it)";
  const std::string folder = integration::RunFolder("LinkDissectorVerdicts");
  CaptureFile file;
  uint8_t pc = 0, vci = 0;
  const auto send = [&](bool from_pc, uint16_t id, std::vector<uint8_t> payload) {
    file.Add(
        true, from_pc,
        Frame(Packet(id, std::move(payload)), protocol::kModeLastFrame, ++(from_pc ? pc : vci)));
  };
  send(true, vci_sim::kReadSerial, {});
  send(true, vci_sim::kEraseRecordFiles, {});
  send(false, vci_sim::kEraseRecordFiles, {0x01});
  send(true, vci_sim::kReadVBatt, {});
  // The battery's answer and a vehicle message (RxStatus TX_MSG_TYPE | CAN_29BIT_ID) in one
  // segment.
  std::vector<uint8_t> record(24 + 5, 0);
  record[0] = 6;                       // ProtocolID ISO15765
  record[4] = 0x01, record[5] = 0x01;  // RxStatus 0x101
  record[16] = 5;                      // DataSize
  record[24 + 2] = 0x07, record[24 + 3] = 0xE8, record[24 + 4] = 0x41;
  auto segment =
      Frame(Packet(vci_sim::kReadVBatt, {'1', '2', '.', '6', 0}), protocol::kModeLastFrame, ++vci);
  const auto message =
      Frame(Packet(vci_sim::kVehicleMessage, record), protocol::kModeLastFrame, ++vci);
  segment.insert(segment.end(), message.begin(), message.end());
  file.Add(true, false, segment);
  const std::string capture = folder + "/verdicts.pcap";
  file.Write(capture);

  const auto d = integration::Dissect(*tshark, capture, "");
  ASSERT_EQ(d.status, 0) << d.output.substr(0, 2000);
  std::vector<std::string> marks;
  for (const auto& packet : d.packets) {
    const std::string what =
        packet.Field("noxalink.packet.function") + " " + packet.Field("noxalink.direction");
    if (packet.Has("noxalink.result.refused")) marks.push_back(what + " refused");
    if (packet.Has("noxalink.packet.unanswered")) marks.push_back(what + " unanswered");
    if (packet.Field("noxalink.msg.rx_status.tx_msg_type") == "1" &&
        packet.Field("noxalink.msg.rx_status.can_29bit_id") == "1" &&
        packet.Field("noxalink.msg.rx_status.start_of_message") == "0") {
      marks.push_back(what + " flags");
    }
  }
  EXPECT_EQ(marks,
            (std::vector<std::string>{"0x1303 1 unanswered", "0x1207 0 refused", "0x1002 0 flags"}))
      << d.output.substr(0, 4000);
  EXPECT_NE(d.output.find("showname=\"Result: 0x01 (refused)\""), std::string::npos);

  const std::string info = folder + "/info.txt";
  const std::string command = *tshark + " -2 -r " + capture +
                              " -X lua_script:" + NOXA_WIRESHARK_DISSECTOR +
                              " -Y noxalink -T fields -e _ws.col.Info >" + info + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(info);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "PC to VCI: ReadSerial",
                       "PC to VCI: EraseRecordFiles request",
                       "VCI to PC: EraseRecordFiles answer refused",
                       "PC to VCI: ReadVBatt request",
                       "VCI to PC: ReadVBatt answer | VehicleMessage ISO15765 id=7E8 000007E841",
                   }));
}

// The dissector's names are those of the simulator's command table, for every FunctionID.
TEST(LinkDissector, NamesEveryFunctionIdAsTheSimulatorDoes) {
  std::ifstream lua(NOXA_WIRESHARK_DISSECTOR);
  std::stringstream text;
  text << lua.rdbuf();
  const std::string source = text.str();
  const std::size_t start = source.find("local function_names = {");
  ASSERT_NE(start, std::string::npos);
  const std::string table = source.substr(start, source.find("\n}", start) - start);
  // Entries of the form [0x1000] = "name",
  std::map<uint16_t, std::string> names;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    unsigned id = 0;
    char name[128] = {};
    if (std::sscanf(line.c_str(), " [0x%4X] = \"%127[^\"]\"", &id, name) == 2) {
      names[static_cast<uint16_t>(id)] = name;
    }
  }
  for (uint32_t id = 0; id <= 0xFFFF; ++id) {
    const std::string expected = vci_sim::CommandName(static_cast<uint16_t>(id));
    const auto it = names.find(static_cast<uint16_t>(id));
    const std::string shown = it == names.end() ? "?" : it->second;
    EXPECT_EQ(shown, expected) << "FunctionID " << std::hex << id;
  }
}

}  // namespace
