// The VCI's answers to each packet family, against byte strings built from the packet tables.
#include <gtest/gtest.h>

#include "harness.h"
#include "vci_sim/commands.h"

namespace vci_sim::test {
namespace {

struct AnswerCase {
  const char* name;
  Bytes request;
  std::vector<std::string> answers;  // hex, in order; none when the VCI stays silent
};

Bytes U32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// A message write packet: time-out, then the record image.
Bytes WritePacket(uint16_t id, uint16_t current_frame, uint32_t protocol_id, const Bytes& data) {
  Bytes payload = U32(5000);
  for (const uint32_t field : {protocol_id, 0u, 0u, 0u, static_cast<uint32_t>(data.size()), 0u}) {
    const Bytes bytes = U32(field);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
  }
  payload.insert(payload.end(), data.begin(), data.end());
  return Packet(id, payload, current_frame);
}

class DeviceAnswers : public SimulatorTest {};

TEST_F(DeviceAnswers, EveryFamilyAnswersAsAHealthyVci) {
  const AnswerCase cases[] = {
      {"connect",
       Packet(kConnect, Hex("06 00 00 00 00 00 00 00 24 06 05 94 05 09 03")),
       {"09 00 00 10 00 00 19 00 00"}},
      {"disconnect: no answer", Packet(kDisconnect), {}},
      {"write, not the last of the series: no answer",
       WritePacket(kWriteMessages, 1, 5, Hex("01 02")),
       {}},
      {"write, last of the series: one confirmation",
       WritePacket(kWriteMessages, 0, 5, Hex("01 02")),
       {"09 00 03 10 00 00 1C 00 00"}},
      {"start write series: no answer", WritePacket(kStartWriteMessages, 0, 5, Hex("01")), {}},
      {"stop write series", Packet(kStopWriteMessages), {"09 00 01 11 00 00 1B 00 00"}},
      {"five-baud init: key bytes",
       Packet(kIoctl, Hex("04 00 00 00 01 00 00 00 33")),
       {"12 00 06 10 00 00 3A 00 00 00 00 00 02 00 00 00 08 08"}},
      {"changed setting values are confirmed with 0x1102",
       Packet(kHwReValueSet, Hex("AA BB")),
       {"09 00 02 11 00 00 1C 00 00"}},
      {"read serial", Packet(kReadSerial), {"10 00 03 13 00 00 00 02 53 49 4D 30 30 30 30 31"}},
      {"read CAN voltages",
       Packet(kReadCanVolt),
       {"10 00 04 13 00 00 C1 01 C4 09 00 00 C4 09 00 00"}},
      {"read high CAN identifiers",
       Packet(kReadHighCanId),
       {"0D 00 05 13 00 00 15 01 01 E8 07 00 00"}},
      {"firmware version, float and text",
       Packet(kFwVersion),
       {"11 00 10 22 00 00 16 02 66 66 06 40 32 2E 31 30 00"}},
      {"application-module version", Packet(kAmFwVersion), {"0A 00 11 22 00 00 3E 00 00 01"}},
      {"VCI information",
       Packet(kReadVciInformation),
       {"0F 00 45 01 00 00 56 00 00 01 00 00 00 00 00"}},
      {"battery text", Packet(kReadVBatt), {"0D 00 20 13 00 00 07 01 31 32 2E 36 00"}},
      {"link test echoes its payload",
       Packet(kLinkTest, Hex("55 AA")),
       {"0A 00 10 E0 00 00 F9 01 55 AA"}},
      {"keep-alive: no answer", Packet(kKeepAlive), {}},
      {"read buffered with nothing buffered: silent", Packet(kReadBuffered), {}},
      {"unknown command: silent", Packet(0x7777), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FromPc(c.request);
    std::vector<std::string> answers;
    for (const auto& answer : Answers()) answers.push_back(ToHex(answer));
    EXPECT_EQ(answers, c.answers);
  }
  EXPECT_EQ(sim->Device().protocol_id, 6u);
  EXPECT_EQ(sim->Device().connect_time, (std::array<uint8_t, 7>{0x24, 6, 5, 0x94, 5, 9, 3}));
  EXPECT_TRUE(sim->Device().write_series == false);
  EXPECT_EQ(sim->Device().series_messages, 1u);
  EXPECT_EQ(sim->Device().hw_blocks[kHwReValueSet], Hex("AA BB"));
  EXPECT_EQ(sim->Device().keep_alives, 1u);
  EXPECT_EQ(sim->Device().unknown_commands, 1u);
}

TEST_F(DeviceAnswers, FilesGoInAndComeBackAsChunksAtThePace) {
  FromPc(Packet(kSendFileOpen, [] {
    Bytes name(25, 0);
    name[0] = 'L';
    name[1] = 'O';
    name[2] = 'G';
    const Bytes word = U32(7);
    name.insert(name.end(), word.begin(), word.end());
    return name;
  }()));
  FromPc(Packet(kSendFile, Hex("03 00 00 00 01 02 03")));
  FromPc(Packet(kSendFileClose));
  EXPECT_EQ(Answers().size(), 3u);
  EXPECT_EQ(sim->Device().files["LOG"], (StoredFile{7, Hex("01 02 03")}));

  sim->Device().chunk_size = 2;
  sim->Device().chunk_pace_ms = 100;
  Bytes name(25, 0);
  name[0] = 'L';
  name[1] = 'O';
  name[2] = 'G';
  FromPc(Packet(kReceiveFileOpen, name));
  auto answers = Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(ToHex(answers[0]), "0D 00 04 12 00 00 26 00 00 03 00 00 00");
  Run(150);
  answers = Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(ToHex(answers[0]), ToHex(Packet(kFileChunk, Hex("00 02 00 00 00 01 02"))));
  Run(100);
  answers = Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(ToHex(answers[0]), ToHex(Packet(kFileChunk, Hex("01 01 00 00 00 03"))));

  sim->Device().record_list = Hex("41 42");
  FromPc(Packet(kReadRecordFileList));
  answers = Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(ToHex(answers[0]), "0F 00 08 12 00 00 AE 00 00 02 00 00 00 41 42");
}

TEST_F(DeviceAnswers, MilEventsFollowTheStartOnScheduleUntilStopped) {
  sim->Device().mil_events = {{100, 1, 0x1234}, {300, 2, 0x0001}};
  FromPc(Packet(kMilStart));
  EXPECT_EQ(Answers().size(), 1u);
  Run(150);
  auto answers = Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(ToHex(answers[0]), ToHex(Packet(kMilEvent, Hex("01 34 12"))));
  FromPc(Packet(kMilStop));
  Run(300);
  EXPECT_EQ(Answers().size(), 1u);  // the stop's answer; the second event is cancelled
}

TEST_F(DeviceAnswers, BufferedMessagesAnswerTheBufferRequests) {
  sim->BufferMessage(6, Hex("00 00 07 E8 41 0D 00"));
  FromPc(Packet(kReadBufferedRepeated));
  const auto answers = Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(protocol::ReadHeader(answers[0])->FunctionID, kVehicleMessage);
  EXPECT_EQ(sim->BufferedMessages(), 0u);
  EXPECT_TRUE(sim->SendReadTimeout());
  EXPECT_EQ(ToHex(Answers().at(0)), "08 00 02 20 00 00 2A 00");
}

struct FaultCase {
  const char* name;
  AnswerFault fault;
  uint32_t wait_ms;
  std::vector<std::string> answers;
};

TEST_F(DeviceAnswers, AnswerFaults) {
  const FaultCase cases[] = {
      {"never", {.kind = AnswerFault::Kind::kNever}, 0, {}},
      {"twice",
       {.kind = AnswerFault::Kind::kTwice},
       0,
       {"09 00 01 11 00 00 1B 00 00", "09 00 01 11 00 00 1B 00 00"}},
      {"negative",
       {.kind = AnswerFault::Kind::kNegative, .result = 2},
       0,
       {"09 00 01 11 00 00 1D 00 02"}},
      {"other identifier",
       {.kind = AnswerFault::Kind::kOtherId, .other_id = 0x1003},
       0,
       {"09 00 03 10 00 00 1C 00 00"}},
      {"late", {.kind = AnswerFault::Kind::kLate, .delay_ms = 3000}, 2900, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim->Faults().answers[kStopWriteMessages] = c.fault;
    FromPc(Packet(kStopWriteMessages));
    Run(c.wait_ms);
    std::vector<std::string> answers;
    for (const auto& answer : Answers()) answers.push_back(ToHex(answer));
    EXPECT_EQ(answers, c.answers);
  }
  Run(200);  // the late answer comes after its 3000 ms
  EXPECT_EQ(Answers().size(), 1u);

  sim->Faults().answers[kStopWriteMessages] = {.kind = AnswerFault::Kind::kNever, .times = 1};
  FromPc(Packet(kStopWriteMessages));
  FromPc(Packet(kStopWriteMessages));
  EXPECT_EQ(Answers().size(), 1u);  // only the first one withheld
}

TEST_F(DeviceAnswers, LinkFaultsOnTheFramesSent) {
  using Error = FrameReceiver::Error;
  sim->Faults().link.corrupt_checksum = 1;
  sim->Faults().link.repeat_frames = 1;
  FromPc(Packet(kStopWriteMessages));  // corrupted, and repeated with bit 6
  FromPc(Packet(kStopWriteMessages));  // whole again
  ASSERT_EQ(link->writes.size(), 3u);
  EXPECT_EQ(link->writes[1][protocol::kFrameModeOffset], 0xC0);
  PacketCollector collector;
  FrameReceiver receiver(collector);
  for (const auto& write : link->writes) receiver.Feed(write);
  link->writes.clear();
  // The corrupted frame is lost; its copy, with the same sequence number but a good checksum,
  // is taken since no frame of that number came before it.
  EXPECT_EQ(collector.errors, std::vector<Error>{Error::kChecksum});
  EXPECT_EQ(collector.packets.size(), 2u);

  // Pieces of 5 bytes, 2500 ms apart: longer than the PC's byte time-out.
  sim->Faults().link.split_size = 5;
  sim->Faults().link.split_gap_ms = 2500;
  FromPc(Packet(kStopWriteMessages));  // a 17-byte frame: 4 pieces
  EXPECT_EQ(link->writes.size(), 1u);
  Run(2600);
  EXPECT_EQ(link->writes.size(), 2u);
  Run(5000);
  EXPECT_EQ(link->writes.size(), 4u);
  EXPECT_EQ(link->writes[3].size(), 2u);
}

}  // namespace
}  // namespace vci_sim::test
