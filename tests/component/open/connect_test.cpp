// Connecting and disconnecting a protocol and the link test through the exports, against the
// simulated VCI: the connect request's date bytes, the answer rules, the time-outs.
#include <algorithm>
#include <iterator>
#include <string>

#include "driver_vci_fixture.h"
#include "vci_sim/commands.h"

namespace driver::testing {
namespace {

constexpr uint32_t kUntouched = 77;

class ConnectTest : public DriverVciTest {
 protected:
  void SetUp() override {
    DriverVciTest::SetUp();
    OpenConnected();
  }

  uint32_t channel_ = kUntouched;
};

struct DateCase {
  platform::LocalTime now;
  const char* bytes;
};

TEST_F(ConnectTest, SendsTheProtocolTheFlagsAndTheLocalTimeInBcd) {
  const DateCase cases[] = {
      {{2024, 6, 5, 14, 5, 9, 0, 3}, "24 06 05 94 05 09 03 "},
      // February: the 9th goes out as the 10th and the 19th as the 20th; the 29th stays.
      {{2024, 2, 9, 9, 0, 0, 0, 5}, "24 02 10 89 00 00 05 "},
      {{2024, 2, 19, 0, 0, 0, 0, 1}, "24 02 20 80 00 00 01 "},
      {{2024, 2, 29, 23, 59, 59, 0, 4}, "24 02 29 A3 59 59 04 "},
      {{2031, 12, 9, 10, 30, 0, 0, 2}, "31 12 09 90 30 00 02 "},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    platform::sim::SetLocalTime(c.now);
    ASSERT_EQ(PassThruConnect(vci_sim::kProtocolIso15765, 0x800, &channel_), STATUS_NOERROR);
    const auto& sent = Vci().Device().connect_time;
    EXPECT_EQ(Hex(Bytes(sent.begin(), sent.end())), c.bytes);
  }
  EXPECT_EQ(Vci().Device().protocol_id, vci_sim::kProtocolIso15765);
  EXPECT_EQ(Vci().Device().connect_flags, 0x800u);
  EXPECT_EQ(channel_, 0u);
  EXPECT_EQ(App().m_ProtocolId, vci_sim::kProtocolIso15765);
  EXPECT_TRUE(LogLines().empty());
}

struct AnswerCase {
  const char* name;
  vci_sim::AnswerFault fault;
  uint32_t result;
  uint32_t last_error;
  const char* last_error_text;
};

TEST_F(ConnectTest, AnswerRules) {
  using Kind = vci_sim::AnswerFault::Kind;
  const AnswerCase cases[] = {
      {"accepted with 0", {}, STATUS_NOERROR, 0, "Error Not Define"},
      {"accepted with 1",
       {.kind = Kind::kNegative, .result = 1},
       STATUS_NOERROR,
       0,
       "Error Not Define"},
      {"refused with 2",
       {.kind = Kind::kNegative, .result = 2},
       ERR_FAILED,
       0x1003,
       "Vci Operation Error"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Vci().Faults().answers[vci_sim::kConnect] = c.fault;
    channel_ = kUntouched;
    EXPECT_EQ(PassThruConnect(vci_sim::kProtocolIso15765, 0, &channel_), c.result);
    EXPECT_EQ(Comm().m_LastError, c.last_error);
    EXPECT_EQ(LastErrorText(), c.last_error_text);
    EXPECT_EQ(channel_, c.result == STATUS_NOERROR ? 0u : kUntouched);
    EXPECT_EQ(Link().m_Connected, 1u);
  }
  // An accepting answer of another id (a late answer of an earlier command) is dropped: the
  // connect's own refusal counts.
  const uint8_t accepted[] = {0};
  ASSERT_TRUE(Vci().SendPacket(vci_sim::kReadSerial, accepted));
  RunFor(20);
  Vci().Faults().answers[vci_sim::kConnect] = {.kind = Kind::kNegative, .result = 2};
  EXPECT_EQ(PassThruConnect(vci_sim::kProtocolIso15765, 0, &channel_), ERR_FAILED);
  EXPECT_EQ(Comm().m_LastError, 0x1003u);
  EXPECT_EQ(Link().m_CommDataTempCount, 0);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(ConnectTest, NoAnswerWithinTwelveSecondsTearsTheLinkDown) {
  Vci().Faults().answers[vci_sim::kConnect] = {.kind = vci_sim::AnswerFault::Kind::kNever};
  ExpectNoAnswerAfter(12000,
                      [&] { return PassThruConnect(vci_sim::kProtocolIso15765, 0, &channel_); });
  EXPECT_EQ(LogLines().back(), LogText(log::kConnectTimeout));
  EXPECT_EQ(Link().m_Connected, 0u);
  EXPECT_EQ(PassThruConnect(vci_sim::kProtocolIso15765, 0, &channel_), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(PassThruDisconnect(0), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(Comm().m_LastError, ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(Received(vci_sim::kConnect), 1u);
}

TEST_F(ConnectTest, ARequestTheSocketDoesNotTakeWholeFailsAndTheLinkIsDownUntilTheNextOpen) {
  struct Case {
    const char* name;
    int error;            // of the failing send, 0: none fails
    uint32_t send_limit;  // bytes a stream send takes at most, 0: all
  };
  const Case cases[] = {{"cut short", 0, 10}, {"not taken", platform::kSocketErrorNoBuffers, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t connects = Received(vci_sim::kConnect);
    platform::sim::FailSocketCalls(
        {.call = platform::sim::SocketCall::kSend, .error = c.error, .port = kTcpPort});
    platform::sim::SetStreamSendLimit(c.send_limit);
    EXPECT_EQ(PassThruConnect(vci_sim::kProtocolIso15765, 0, &channel_), ERR_FAILED);
    platform::sim::SetStreamSendLimit(0);
    EXPECT_EQ(channel_, kUntouched);
    EXPECT_EQ(Comm().m_LastError, 0x1001u);
    EXPECT_EQ(LastErrorText(), "Send Data To Vci Error");
    EXPECT_EQ(Link().m_Connected, 0u);
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{
                  LogText(log::kTcpSendErrorNByte,
                          c.error != 0 ? c.error : platform::kSocketErrorWouldBlock),
                  LogText(log::kSendDataToByteError, 31), LogText(log::kConnectSendError)}));
    RunFor(50);
    EXPECT_EQ(Received(vci_sim::kConnect), connects);
    EXPECT_EQ(PassThruConnect(vci_sim::kProtocolIso15765, 0, &channel_), ERR_DEVICE_NOT_CONNECTED);

    OpenConnected();
    EXPECT_EQ(PassThruConnect(vci_sim::kProtocolIso15765, 0, &channel_), STATUS_NOERROR);
    EXPECT_EQ(Received(vci_sim::kConnect), connects + 1);
    channel_ = kUntouched;
  }
}

TEST_F(ConnectTest, DisconnectSendsItsRequestAndAwaitsNothing) {
  ASSERT_EQ(PassThruConnect(vci_sim::kProtocolIso15765, 0, &channel_), STATUS_NOERROR);
  ASSERT_TRUE(Vci().Device().protocol_connected);
  TakeDebugOutput();
  const uint64_t start = platform::sim::Now();
  EXPECT_EQ(PassThruDisconnect(0), STATUS_NOERROR);
  EXPECT_EQ(platform::sim::Now(), start);
  EXPECT_EQ(Comm().m_LastError, 0u);
  RunFor(10);
  EXPECT_FALSE(Vci().Device().protocol_connected);
  EXPECT_EQ(Received(vci_sim::kDisconnect), 1u);
  EXPECT_EQ(App().m_ProtocolId, vci_sim::kProtocolIso15765);
  EXPECT_TRUE(Contains(TakeDebugOutput(),
                       TraceLine("Kov2534DLL -> C2534Comm::PassThruDisconnect start \r\n")));
}

class ConnectWithoutOpenTest : public DriverVciTest {};

TEST_F(ConnectWithoutOpenTest, IsRefusedAsNotConnected) {
  uint32_t channel = kUntouched;
  EXPECT_EQ(PassThruConnect(vci_sim::kProtocolIso15765, 0, &channel), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(channel, kUntouched);
  EXPECT_EQ(PassThruDisconnect(0), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(Contains(TakeDebugOutput(), TraceLine("Kov2534DLL -> Device Not Connected \r\n")));
  EXPECT_EQ(Received(vci_sim::kConnect), 0u);
}

class VciLinkTest : public ConnectTest {};

TEST_F(VciLinkTest, SendsWhatTheSharedPacketHoldsAndTakesOnlyItsOwnAnswer) {
  EXPECT_EQ(KovVciCommTest(0), STATUS_NOERROR);
  EXPECT_EQ(Received(vci_sim::kLinkTest), 1u);
  EXPECT_NE(Transcript().find("PC>VCI E010 LinkTest\n"), std::string::npos);

  // The payload is what the shared packet held behind its header.
  const uint8_t held[] = {0xA1, 0xA2, 0xA3, 0xA4};
  std::copy(std::begin(held), std::end(held), command::PayloadOf(Comm().m_SharedPacket).begin());
  EXPECT_EQ(KovVciCommTest(4), STATUS_NOERROR);
  EXPECT_NE(Transcript().find("PC>VCI E010 LinkTest payload=A1 A2 A3 A4"), std::string::npos);
  EXPECT_TRUE(LogLines().empty());

  // A packet of another identifier before the answer is logged and dropped; the answer counts.
  ASSERT_TRUE(Vci().SendPacket(vci_sim::kKeepAlive, {}));
  RunFor(20);
  EXPECT_EQ(KovVciCommTest(0), STATUS_NOERROR);
  EXPECT_EQ(Comm().m_LastError, 0u);
  EXPECT_THAT(LogLines(), ::testing::ElementsAre(LogText(log::kVciCommTestNotE010, 0xE011)));
}

TEST_F(VciLinkTest, ASizeBeyondThePacketIsNeverSent) {
  EXPECT_EQ(KovVciCommTest(protocol::kMaxPayloadSize + 1), ERR_EXCEEDED_LIMIT);
  EXPECT_EQ(Comm().m_LastError, ERR_EXCEEDED_LIMIT);
  RunFor(10);
  EXPECT_EQ(Received(vci_sim::kLinkTest), 0u);
  // The largest size goes out whole.
  EXPECT_EQ(KovVciCommTest(protocol::kMaxPayloadSize), STATUS_NOERROR);
  EXPECT_EQ(Received(vci_sim::kLinkTest), 1u);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(VciLinkTest, NoAnswerWithinFiveSecondsTearsTheLinkDown) {
  Vci().Faults().answers[vci_sim::kLinkTest] = {.kind = vci_sim::AnswerFault::Kind::kNever};
  const uint64_t start = platform::sim::Now();
  EXPECT_EQ(KovVciCommTest(0), ERR_FAILED);
  const uint64_t waited = platform::sim::Now() - start;
  EXPECT_GT(waited, 5000u);
  EXPECT_LE(waited, 5500u);
  EXPECT_EQ(Comm().m_LastError, 0x1002u);
  EXPECT_EQ(LogLines().back(), LogText(log::kVciCommTestTimeout));
  EXPECT_EQ(Link().m_Connected, 0u);

  // Without a link the send fails and is logged, and the answer is still awaited.
  EXPECT_EQ(KovVciCommTest(3), ERR_FAILED);
  const std::vector<std::string> lines = LogLines();
  EXPECT_TRUE(Contains(lines, LogText(log::kVciCommTestSendError, 3)));
  EXPECT_EQ(lines.back(), LogText(log::kVciCommTestTimeout));
}

}  // namespace
}  // namespace driver::testing
