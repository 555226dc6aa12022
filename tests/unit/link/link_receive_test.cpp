// The receive machine fed through the link window: byte streams as the VCI sends them, the packets
// that ReadFrame then hands out, the error-log texts and the debug lines.
#include <string>
#include <vector>

#include "link_fixture.h"
#include "platform/clock.h"
#include "platform/pump.h"

namespace driver::link::test {
namespace {

// The VCI's answer 0x1003 without payload, and the frame that carries it with sequence number 7.
const Bytes kAnswer{0x08, 0x00, 0x03, 0x10, 0x00, 0x00, 0x1B, 0x00};
const Bytes kAnswerFrame{0x02, 0x0D, 0x00, 0x80, 0x00, 0x07, 0x08, 0x00,
                         0x03, 0x10, 0x00, 0x00, 0x1B, 0x00, 0x03, 0xCD};

// The frames in which the PC would send `packet`, sequence numbers from `first`.
std::vector<Bytes> FramesOf(const Bytes& packet, uint8_t first) {
  std::vector<Bytes> frames;
  for (size_t at = 0; at < packet.size(); at += protocol::kMaxFrameDataSize) {
    const bool last = packet.size() - at <= protocol::kMaxFrameDataSize;
    frames.push_back(MakeFrame(Slice(packet, at, protocol::kMaxFrameDataSize),
                               last ? protocol::kModeLastFrame : 0, first++));
  }
  return frames;
}

// `bytes` in deliveries of `size` bytes.
std::vector<Bytes> Pieces(const Bytes& bytes, size_t size) {
  std::vector<Bytes> pieces;
  for (size_t at = 0; at < bytes.size(); at += size) pieces.push_back(Slice(bytes, at, size));
  return pieces;
}

// The answer's frame with the sequence number that gives it the frame checksum `checksum`.
Bytes AnswerFrameWithChecksum(uint8_t checksum) {
  const auto sequence = static_cast<uint8_t>(checksum - kAnswerFrame.back() + kAnswerFrame[5]);
  return MakeFrame(kAnswer, protocol::kModeLastFrame, sequence);
}

struct ReceiveCase {
  const char* name;
  std::vector<Bytes> deliveries;
  std::vector<Bytes> packets;      // handed out by ReadFrame, oldest first
  std::vector<std::string> log;    // error-log texts, in order
  std::vector<std::string> debug;  // debug lines among the output
};

std::vector<ReceiveCase> ReceiveCases() {
  const Bytes with_delimiters = MakePacket(0x1003, {0x02, 0x03, 0x03, 0x02, 0x03, 0x00, 0x03});
  const Bytes three_frames = PacketOfSize(2500, 0x1003, 0x02);
  const Bytes second = MakePacket(0x1004, {0x00});
  const Bytes two_frames = PacketOfSize(1500);
  const std::vector<Bytes> halves = FramesOf(two_frames, 5);
  Bytes repeated = halves[0];
  repeated[protocol::kFrameModeOffset] = protocol::kModeRepeatedFrame;
  repeated.back() = static_cast<uint8_t>(repeated.back() + protocol::kModeRepeatedFrame);
  Bytes new_sequence_with_bit6 = halves[1];
  new_sequence_with_bit6[protocol::kFrameModeOffset] |= protocol::kModeRepeatedFrame;
  new_sequence_with_bit6.back() =
      static_cast<uint8_t>(new_sequence_with_bit6.back() + protocol::kModeRepeatedFrame);
  // The end byte at offset LEN + 1 turned into data: the frame runs on past its LEN.
  Bytes overlong = kAnswerFrame;
  overlong[14] = 0x04;
  Bytes bad_checksum = kAnswerFrame;
  bad_checksum.back() = 0xCE;
  // LEN 3 leaves no room for mode byte and sequence number; the checksum is right.
  const Bytes too_short{0x02, 0x03, 0x00, 0x80, 0x03, 0x86};
  // A frame that carries a whole 4508-byte packet is still open after more than 4500 bytes.
  const Bytes whole_packet_frame = MakeFrame(PacketOfSize(4508), protocol::kModeLastFrame, 1);
  // 4509 bytes in five frames: more than a slot holds.
  // LEN 32767: the frame would run far past the 4520 bytes kept of it.
  Bytes endless{0x02, 0xFF, 0x7F, 0x80, 0x00, 0x01};
  endless.resize(4600, 0x55);
  // Two packets of three frames each, 5048 bytes in a single delivery.
  const Bytes first_big = PacketOfSize(2500, 0x1003, 0x10);
  const Bytes second_big = PacketOfSize(2500, 0x1004, 0x20);
  std::vector<Bytes> beyond_slot_frames = FramesOf(PacketOfSize(4509), 1);
  beyond_slot_frames.push_back(kAnswerFrame);

  return {
      {"GoldenAnswerFrame", {kAnswerFrame}, {kAnswer}, {}, {}},
      {"DeliveryOver4500BytesIsTakenWhole",
       {Join({Join(FramesOf(first_big, 1)), Join(FramesOf(second_big, 4))})},
       {first_big, second_big},
       {},
       {}},
      {"FrameBeyondItsBufferIsDropped",
       {Slice(endless, 0, 100), Slice(endless, 100, 4500), kAnswerFrame},
       {kAnswer},
       {},
       {TraceLine(log::kTraceDataBufferOver, 32767, 4521)}},
      {"OneBytePerDelivery", Pieces(kAnswerFrame, 1), {kAnswer}, {}, {}},
      {"StartAndEndBytesInsideData",
       Pieces(MakeFrame(with_delimiters, protocol::kModeLastFrame, 1), 7),
       {with_delimiters},
       {},
       {}},
      {"ChecksumByte02", {AnswerFrameWithChecksum(0x02)}, {kAnswer}, {}, {}},
      {"ChecksumByte03", {AnswerFrameWithChecksum(0x03)}, {kAnswer}, {}, {}},
      {"PacketOverThreeFramesInOddPieces",
       Pieces(Join(FramesOf(three_frames, 9)), 701),
       {three_frames},
       {},
       {}},
      {"TwoFramesInOneDelivery",
       {Join({kAnswerFrame, MakeFrame(second, protocol::kModeLastFrame, 8)})},
       {kAnswer, second},
       {},
       {}},
      {"StrayBytesBeforeAFrame",
       {Join({{0x55, 0x03}, kAnswerFrame})},
       {kAnswer},
       {},
       {TraceLine("Kov2534DLL -> NOT DEFINE MESSAGE -> m_CommMode(%d) \r\n", 1)}},
      {"RepeatedFrameIsDropped",
       {halves[0], repeated, halves[1]},
       {two_frames},
       {LogText(log::kRepeatedSequenceNumber)},
       {TraceLine(log::kTraceRepeatedSequenceNumber)}},
      {"RepeatBitWithNewSequenceIsAppended",
       {halves[0], new_sequence_with_bit6},
       {two_frames},
       {},
       {}},
      {"FrameLongerThanItsLenIsDropped",
       {overlong, kAnswerFrame},
       {kAnswer},
       {},
       {TraceLine(log::kTraceDataBroken, 13, 15)}},
      {"BadChecksumLosesTheFrame",
       {bad_checksum},
       {},
       {LogText(log::kReceiveChecksumError, 0xCE, 0xCD)},
       {TraceLine(log::kTraceChecksumMismatch, 0xCE, 0xCD), "\r\n", TraceLine(log::kTraceNak6)}},
      {"FrameTooShortForItsHeaderIsDropped",
       {too_short, kAnswerFrame},
       {kAnswer},
       {},
       {TraceLine(log::kTraceDataBroken, 3, 5)}},
      {"FrameOpenBeyond4500BytesAtTheEndOfADeliveryIsDropped",
       {Slice(whole_packet_frame, 0, 10), Slice(whole_packet_frame, 10, 4500),
        Slice(whole_packet_frame, 4510, 6), kAnswerFrame},
       {kAnswer},
       {},
       {TraceLine(log::kTraceDataBufferOver, 4513, 4510)}},
      {"PacketBeyondASlotIsDroppedWhole",
       beyond_slot_frames,
       {kAnswer},
       {},
       {TraceLine(log::kTraceDataBufferOver, 114, 4509)}},
  };
}

void PrintTo(const ReceiveCase& c, std::ostream* out) { *out << c.name; }

class ReceiveTest : public LinkTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ReceiveTest, PacketsLogAndDebugLines) {
  const ReceiveCase& c = GetParam();
  for (const Bytes& delivery : c.deliveries) Deliver(delivery);

  std::vector<std::string> expected_packets;
  for (const Bytes& packet : c.packets) expected_packets.push_back(Hex(packet));
  EXPECT_EQ(TakePackets(), expected_packets);
  EXPECT_EQ(LogTexts(), c.log);
  const std::vector<std::string> debug = platform::sim::TakeDebugOutput();
  for (const std::string& line : c.debug) EXPECT_GE(CountOf(debug, line), 1) << line;
}

INSTANTIATE_TEST_SUITE_P(Streams, ReceiveTest, ::testing::ValuesIn(ReceiveCases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(LinkTest, HundredthQueuedPacketEmptiesTheRing) {
  std::vector<Bytes> frames;
  for (int i = 0; i < kRingSlots - 1; ++i) {
    frames.push_back(MakeFrame(MakePacket(0x1003, {static_cast<uint8_t>(i)}),
                               protocol::kModeLastFrame, static_cast<uint8_t>(i)));
  }
  Deliver(Join(frames));
  EXPECT_EQ(link_->m_CommDataTempCount, kRingSlots - 1);
  EXPECT_TRUE(LogTexts().empty());

  Deliver(kAnswerFrame);
  EXPECT_EQ(link_->m_CommDataTempCount, 0);
  EXPECT_TRUE(TakePackets().empty());
  EXPECT_EQ(LogTexts(), std::vector<std::string>{LogText(log::kReceiveBufferOverflow)});
  EXPECT_EQ(CountOf(platform::sim::TakeDebugOutput(), TraceLine("Kov2534DLL -> Receive Buff Full")),
            1);
}

TEST_F(LinkTest, RestartEndsTheDiscardOfAPacketBeyondItsSlot) {
  // Five frames of 1000 bytes, none of them the last, put the receiver into discarding a packet
  // beyond its slot; the link then starts afresh (with no transport chosen it only resets), and
  // the next answer is taken.
  std::vector<Bytes> frames;
  for (uint8_t sequence = 1; sequence <= 5; ++sequence) {
    frames.push_back(MakeFrame(Bytes(1000, 0x55), 0x00, sequence));
  }
  Deliver(Join(frames));
  EXPECT_EQ(link_->StartComm(), 0);
  Deliver(kAnswerFrame);
  EXPECT_EQ(TakePackets(), std::vector<std::string>{Hex(kAnswer)});
}

TEST_F(LinkTest, StopOfAWriteSeriesReplacesTheRing) {
  const Bytes stopped = MakePacket(0x1101, {0x00});
  Deliver(Join({kAnswerFrame, MakeFrame(MakePacket(0x1002, {}), protocol::kModeLastFrame, 8),
                MakeFrame(stopped, protocol::kModeLastFrame, 9)}));
  EXPECT_EQ(TakePackets(), std::vector<std::string>{Hex(stopped)});
}

TEST_F(LinkTest, EventPacketsAreFiledApartAndNeverRead) {
  auto chunk = [](uint8_t status, uint32_t length, size_t data_size) {
    Bytes payload{status, 0, 0, 0, 0};
    protocol::StoreU32(std::span(payload).subspan<1, 4>(), length);
    for (size_t i = 0; i < data_size; ++i) payload.push_back(static_cast<uint8_t>(0xA0 + i));
    return MakeFrame(MakePacket(0x1205, payload), protocol::kModeLastFrame, 1);
  };
  Deliver(chunk(7, 3, 3));
  // Refused whole: more than a chunk slot, and more than the packet carries.
  Deliver(chunk(8, 1001, 1001));
  Deliver(chunk(9, 5, 3));
  Deliver(MakeFrame(MakePacket(0x1311, {0x01, 0x34, 0x12}), protocol::kModeLastFrame, 2));
  Deliver(MakeFrame(MakePacket(0x1331, {}), protocol::kModeLastFrame, 3));

  EXPECT_TRUE(TakePackets().empty());
  EXPECT_EQ(link_->m_RecFileCount, 1);
  EXPECT_EQ(link_->m_FileChunkStatus[0], 7);
  EXPECT_EQ(link_->m_FileChunkLength[0], 3u);
  EXPECT_EQ(Hex(Bytes(link_->m_FileChunkData[0], link_->m_FileChunkData[0] + 4)), "A0 A1 A2 00 ");
  EXPECT_EQ(link_->m_MilStatus, 1);
  EXPECT_EQ(link_->m_MilValue, 0x1234);
  EXPECT_EQ(link_->m_MilEventReady, 1u);
  EXPECT_EQ(link_->m_EcuUpgradeEventReady, 1u);
  EXPECT_TRUE(LogTexts().empty());
}

TEST_F(LinkTest, VehicleMessagesAreQueuedAndTracedUpToTwentyBytes) {
  // The payload is a message record: six u32 fields, DataSize the fifth, then the data.
  auto record = [](uint32_t data_size, size_t bytes) {
    Bytes payload(24);
    protocol::StoreU32(std::span(payload).subspan<16, 4>(), data_size);
    for (size_t i = 0; i < bytes; ++i) payload.push_back(static_cast<uint8_t>(0xB0 + i));
    return MakePacket(0x1002, payload);
  };
  const Bytes short_message = record(3, 3);
  const Bytes long_message = record(0xFFFFFFFF, 24);
  Deliver(MakeFrame(short_message, protocol::kModeLastFrame, 1));
  Deliver(MakeFrame(long_message, protocol::kModeLastFrame, 2));

  EXPECT_EQ(TakePackets(), (std::vector<std::string>{Hex(short_message), Hex(long_message)}));
  const std::vector<std::string> debug = platform::sim::TakeDebugOutput();
  EXPECT_EQ(CountOf(debug, TraceLine("Kov2534DLL -> ReadMsg(999, 3) : B0 B1 B2 \r\n")), 1);
  EXPECT_EQ(CountOf(debug, TraceLine("Kov2534DLL -> ReadMsg(999, -1) : B0 B1 B2 B3 B4 B5 B6 B7 "
                                     "B8 B9 BA BB BC BD BE BF C0 C1 C2 C3 \r\n")),
            1);
}

// Virtual time passes between two deliveries of one frame.
struct GapCase {
  const char* name;
  size_t deliveries;  // the frame in this many pieces
  uint32_t gap_ms;    // before each piece after the first
  bool received;
};

void PrintTo(const GapCase& c, std::ostream* out) { *out << c.name; }

class ByteTimeoutTest : public LinkTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(ByteTimeoutTest, FrameIsKeptUnless2000MsPassWithoutAByte) {
  const GapCase& c = GetParam();
  const std::vector<Bytes> pieces = Pieces(kAnswerFrame, kAnswerFrame.size() / c.deliveries);
  Deliver(pieces[0]);
  for (size_t i = 1; i < pieces.size(); ++i) {
    platform::Sleep(c.gap_ms);
    platform::PumpMessages();
    Deliver(pieces[i]);
  }
  const std::vector<std::string> debug = platform::sim::TakeDebugOutput();
  if (c.received) {
    EXPECT_EQ(TakePackets(), std::vector<std::string>{Hex(kAnswer)});
    EXPECT_TRUE(LogTexts().empty());
    EXPECT_EQ(CountOf(debug, TraceLine("Kov2534DLL -> Byte Timeout \r\n")), 0);
  } else {
    EXPECT_TRUE(TakePackets().empty());
    EXPECT_EQ(LogTexts(), std::vector<std::string>{LogText(log::kByteTimeout)});
    EXPECT_EQ(CountOf(debug, TraceLine("Kov2534DLL -> Byte Timeout \r\n")), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, ByteTimeoutTest,
    ::testing::Values(GapCase{"Gap1999", 2, 1999, true}, GapCase{"Gap2000", 2, 2000, false},
                      // One byte every 1500 ms: the frame takes 22.5 s and is still whole.
                      GapCase{"SlowBytes", 16, 1500, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(LinkTest, ReadFrameLookOnceNeitherWaitsNorLogs) {
  const uint64_t start = platform::sim::Now();
  uint8_t buffer[protocol::kMaxPacketSize] = {};
  EXPECT_EQ(link_->ReadFrame(buffer, kReadFrameLookOnce), 0);
  EXPECT_EQ(platform::sim::Now(), start);
  EXPECT_TRUE(LogTexts().empty());
}

TEST_F(LinkTest, ReadFrameLogsAnEmptySliceAfterItsTimeOut) {
  const uint64_t start = platform::sim::Now();
  uint8_t buffer[protocol::kMaxPacketSize] = {};
  EXPECT_EQ(link_->ReadFrame(buffer, 500), 0);
  EXPECT_EQ(platform::sim::Now() - start, 501u);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{LogText(log::kReadFrameNoData, 500)});
  const std::vector<std::string> debug = platform::sim::TakeDebugOutput();
  EXPECT_EQ(CountOf(debug, TraceLine("Kov2534DLL -> CUartCommKov::ReadFrame end \r\n")), 1);
}

// A packet whose DataLength claims more than it brought is handed out that long, the bytes it did
// not bring as zeros rather than what an earlier packet left in its slot.
TEST_F(LinkTest, BytesAPacketClaimsButDidNotBringAreZeros) {
  Deliver(MakeFrame(PacketOfSize(20, 0x1003, 0xA0), protocol::kModeLastFrame, 1));
  ASSERT_EQ(TakePackets().size(), 1u);
  link_->ResetCommBuffer();  // the next packet takes the same slot
  Bytes claims_more = PacketOfSize(12, 0x1003, 0x10);
  claims_more[0] = 20;
  Deliver(MakeFrame(claims_more, protocol::kModeLastFrame, 2));
  Bytes expected = claims_more;
  expected.resize(20, 0x00);
  EXPECT_EQ(TakePackets(), std::vector<std::string>{Hex(expected)});
}

TEST_F(LinkTest, ReadFrameGivesUpAtOnceWhileTheStopRequestIsSet) {
  Deliver(kAnswerFrame);
  stop_ = 1;
  const uint64_t start = platform::sim::Now();
  uint8_t buffer[protocol::kMaxPacketSize] = {};
  EXPECT_EQ(link_->ReadFrame(buffer, 5000), 0);
  EXPECT_EQ(platform::sim::Now(), start);
  EXPECT_TRUE(LogTexts().empty());
  EXPECT_EQ(CountOf(platform::sim::TakeDebugOutput(),
                    TraceLine("Kov2534DLL -> CUartCommKov::ReadFrame end \r\n")),
            0);

  stop_ = 0;
  EXPECT_EQ(TakePackets(), std::vector<std::string>{Hex(kAnswer)});
}

// A stop requested by what ReadFrame's own pump dispatches (here a timer) ends the read then, not
// at the end of the time-out.
TEST_F(LinkTest, ReadFrameEndsWhenItsPumpDispatchesAStopRequest) {
  class StopTimer : public platform::Window {
   public:
    explicit StopTimer(std::atomic<uint32_t>& stop) : stop_(stop) {}

   protected:
    void OnTimer(uint32_t id) override {
      KillTimer(id);
      stop_ = 1;
    }

   private:
    std::atomic<uint32_t>& stop_;
  };
  constexpr uint32_t kStopAfterMs = 100;
  StopTimer window(stop_);
  ASSERT_TRUE(window.CreateTopLevel());
  window.SetTimer(1, kStopAfterMs);
  const uint64_t start = platform::sim::Now();
  uint8_t buffer[protocol::kMaxPacketSize] = {};
  EXPECT_EQ(link_->ReadFrame(buffer, 5000), 0);
  EXPECT_EQ(platform::sim::Now() - start, kStopAfterMs);
  EXPECT_TRUE(LogTexts().empty());
}

TEST_F(LinkTest, UsbAcknowledgementsThatCannotBeWrittenAreLogged) {
  // With no USB device open every write fails, which shows each acknowledgement's path: the
  // transport's line, then the acknowledgement's.
  link_->m_VciCommType = kCommUsb;
  Deliver(kAnswerFrame);
  EXPECT_EQ(TakePackets(), std::vector<std::string>{Hex(kAnswer)});
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{LogText(log::kUsbSendError1Byte),
                                                  LogText(log::kReadySendError)}));

  link_->m_CommErrorFlag = 1;
  Deliver(kAnswerFrame);
  EXPECT_EQ(link_->m_CommErrorFlag, 0u);
  EXPECT_EQ(TakePackets(), std::vector<std::string>{Hex(kAnswer)});
  EXPECT_EQ(LogTexts().size(), 3u);
  EXPECT_EQ(CountOf(platform::sim::TakeDebugOutput(),
                    "CUartCommKov::OnReceiveFrameData : Send NAK USB Comm\r\n"),
            1);

  Bytes bad_checksum = kAnswerFrame;
  bad_checksum.back() = 0x03;
  Deliver(bad_checksum);
  EXPECT_EQ(LogTexts(),
            (std::vector<std::string>{
                LogText(log::kUsbSendError1Byte), LogText(log::kReadySendError),
                LogText(log::kUsbSendError1Byte), LogText(log::kUsbSendError1Byte),
                LogText(log::kNakSendError), LogText(log::kReceiveChecksumError, 0x03, 0xCD)}));
  const std::vector<std::string> debug = platform::sim::TakeDebugOutput();
  EXPECT_EQ(CountOf(debug, TraceLine(log::kTraceNak2)), 1);
  EXPECT_EQ(CountOf(debug, TraceLine("Kov2534DLL ->  Send NAK..\r\n")), 1);
}

}  // namespace
}  // namespace driver::link::test
