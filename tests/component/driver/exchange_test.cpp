// The common exchange, the answer wait in slices and the TCP keep-alive, against a VCI on the sim
// network in virtual time.
#include <algorithm>
#include <string>

#include "driver_fixture.h"

namespace driver::testing {
namespace {

using ::testing::ElementsAre;

constexpr uint16_t kReadVBattId = 0x1320;

class ExchangeTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    Start();
    ConnectVci(vci_);
  }

  // One exchange as a command with a 0x1320 request makes it.
  uint32_t Exchange(uint32_t timeout_ms, size_t payload_size = 0, bool await_answer = true) {
    command::Packet request{};
    return Comm().Exchange(request, {kReadVBattId, payload_size}, await_answer ? &answer_ : nullptr,
                           timeout_ms, command::Line(log::kReadVBattSendError),
                           command::Line(log::kReadVBattTimeout));
  }

  static size_t Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }

  VciPeer vci_;
  command::Packet answer_{};
};

TEST_F(ExchangeTest, NoAnswerWaitsWholeSlicesLogsAndTearsTheLinkDown) {
  const uint64_t start = platform::sim::Now();
  EXPECT_EQ(Exchange(5000), ERR_FAILED);
  const uint64_t waited = platform::sim::Now() - start;
  EXPECT_GE(waited, 5000u);
  EXPECT_LE(waited, 5500u);
  EXPECT_EQ(Comm().m_LastError, 0x1002u);
  EXPECT_EQ(Link().m_Connected, 0u);

  const std::vector<Bytes> sent = vci_.TakePackets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Hex(sent[0]), Hex(EmptyPacket(kReadVBattId)));
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(Count(lines, LogText(log::kReadFrameNoData, 500)), 10u);
  EXPECT_EQ(lines.back(), LogText(log::kReadVBattTimeout));
  EXPECT_EQ(lines.size(), 11u);
  EXPECT_EQ(Count(platform::sim::TakeDebugOutput(),
                  "C2534Comm::ReadDataFromVCI Timeout Error  = 5000 ms\r\n"),
            1u);

  // After the teardown the next command fails at once.
  EXPECT_EQ(Exchange(5000), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(Comm().m_LastError, ERR_DEVICE_NOT_CONNECTED);
  EXPECT_THAT(platform::sim::TakeDebugOutput(),
              ElementsAre(std::string(kIndent) + "Kov2534DLL -> Device Not Connected \r\n"));
  RunFor(10);
  EXPECT_TRUE(vci_.TakePackets().empty());
}

TEST_F(ExchangeTest, StopRequestMakesTheWaitRunItsFullTimeBlocked) {
  KovTerminateProgram();
  const uint64_t start = platform::sim::Now();
  EXPECT_EQ(Exchange(5000), ERR_FAILED);
  const uint64_t waited = platform::sim::Now() - start;
  EXPECT_GE(waited, 5000u);
  EXPECT_LE(waited, 5500u);
  EXPECT_EQ(Comm().m_LastError, 0x1002u);
  // ReadFrame gave up at once on every slice, so only the command's own line is there.
  EXPECT_THAT(LogLines(), ElementsAre(LogText(log::kReadVBattTimeout)));
}

TEST_F(ExchangeTest, AnswerIsTakenWithinTheFirstSlice) {
  Bytes reply(protocol::kPacketHeaderSize + 3);
  reply[9] = 0x31;
  reply[10] = 0x32;
  protocol::FinishPacket(reply, kReadVBattId, 0, 3);
  vci_.reply = reply;

  const uint64_t start = platform::sim::Now();
  EXPECT_EQ(Exchange(5000), STATUS_NOERROR);
  EXPECT_LT(platform::sim::Now() - start, 500u);
  EXPECT_EQ(Comm().m_LastError, 0u);
  EXPECT_EQ(Hex(Bytes(answer_.begin(), answer_.begin() + 12)), Hex(reply) + "00 ");
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(ExchangeTest, PayloadBeyondAPacketIsNeverSent) {
  EXPECT_EQ(Exchange(5000, protocol::kMaxPayloadSize + 1), ERR_EXCEEDED_LIMIT);
  EXPECT_EQ(Comm().m_LastError, ERR_EXCEEDED_LIMIT);
  RunFor(50);
  EXPECT_TRUE(vci_.TakePackets().empty());

  // The longest payload goes out whole.
  EXPECT_EQ(Exchange(5000, protocol::kMaxPayloadSize, false), STATUS_NOERROR);
  RunFor(50);
  const std::vector<Bytes> sent = vci_.TakePackets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), protocol::kMaxPacketSize);
}

TEST_F(ExchangeTest, AfterTheVciClosedTheConnectionCommandsSaySo) {
  vci_.Close();
  RunFor(50);
  ASSERT_EQ(Link().m_ClosedByVci, 1u);
  EXPECT_EQ(Exchange(5000), 0x1009u);
  EXPECT_EQ(Comm().m_LastError, 0x1009u);
}

class KeepAliveTest : public ExchangeTest {};

TEST_F(KeepAliveTest, ThirtyFiveQuietSecondsOnTcpSendOnePing) {
  // A received packet counts as activity and starts the keep-alive.
  ASSERT_TRUE(vci_.SendPacket(EmptyPacket(kReadVBattId)));
  RunFor(34900);
  EXPECT_TRUE(vci_.TakePackets().empty());
  RunFor(200);
  std::vector<Bytes> sent = vci_.TakePackets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Hex(sent[0]), "08 00 11 E0 00 00 F9 00 ");

  // Activity 15 s later restarts the 35 s: no ping when the period would have ended.
  RunFor(15000);
  ASSERT_TRUE(vci_.SendPacket(EmptyPacket(kReadVBattId)));
  RunFor(34800);
  EXPECT_TRUE(vci_.TakePackets().empty());
  RunFor(400);
  sent = vci_.TakePackets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Hex(sent[0]), "08 00 11 E0 00 00 F9 00 ");

  // So does a frame the PC sends.
  RunFor(15000);
  ASSERT_EQ(Exchange(5000, 0, false), STATUS_NOERROR);
  RunFor(50);
  EXPECT_EQ(vci_.TakePackets().size(), 1u) << "the request";
  RunFor(34750);
  EXPECT_TRUE(vci_.TakePackets().empty());
  RunFor(400);
  sent = vci_.TakePackets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Hex(sent[0]), "08 00 11 E0 00 00 F9 00 ");
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(KeepAliveTest, NoPingOnOtherTransports) {
  ASSERT_TRUE(vci_.SendPacket(EmptyPacket(kReadVBattId)));
  RunFor(10);
  // The keep-alive runs now; in another transport it neither fires a ping nor restarts.
  KovSetVCICommType(link::kCommSerial);
  ASSERT_TRUE(vci_.SendPacket(EmptyPacket(kReadVBattId)));
  RunFor(80000);
  EXPECT_TRUE(vci_.TakePackets().empty());
  EXPECT_TRUE(LogLines().empty());
}

}  // namespace
}  // namespace driver::testing
