// The wireless settings program's message, broadcast to the top-level windows as that program
// does: on TCP codes 0 and 1 end the running waits and drop the network link, code 100 marks the
// next USB packet for refusal in any transport, and nothing else changes anything.
#include <array>

#include "platform/sim.h"
#include "platform/window.h"
#include "readwrite_fixture.h"

namespace driver::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint16_t kStopWriteMessagesId = 0x1101;
constexpr char kDisconnected1[] =
    "~~~~~~~~~~~~~~~~~~~~~~Kov2534DLL -> RIDIRAZ -> VCI WLAN DISCONNECTED1\r\n";
constexpr char kDisconnected2[] =
    "~~~~~~~~~~~~~~~~~~~~~~Kov2534DLL -> RIDIRAZ -> VCI WLAN DISCONNECTED2\r\n";

class WirelessTest : public ReadWriteTest {
 protected:
  // Posts the message with `code` to every top-level window; a pump of this thread takes it.
  void Broadcast(uintptr_t code) {
    ASSERT_NE(Comm().g_RidiRazMessage, 0u);
    ASSERT_TRUE(platform::BroadcastPost(Comm().g_RidiRazMessage, code, 0));
  }

  // The link dropped by the message: nothing open, every command not connected, the VCI kept
  // out until the next open, which clears the stop request and lets it in again.
  void ExpectLinkDroppedUntilTheNextOpen() {
    EXPECT_EQ(App().m_StopRequested, 1u);
    EXPECT_EQ(Link().m_Connected, 0u);
    EXPECT_EQ(Link().m_Tcp.m_TcpConnected, 0u);
    uint32_t count = 1;
    EXPECT_EQ(PassThruReadMsgs(0, records_.data(), &count, 100), ERR_DEVICE_NOT_CONNECTED);
    std::vector<PASSTHRU_MSG> records{Record(kCanProtocol, {1})};
    EXPECT_EQ(PassThruWriteMsgs(0, records.data(), &count, 100), ERR_DEVICE_NOT_CONNECTED);
    RunFor(200);
    EXPECT_EQ(Link().m_Connected, 0u) << "no socket listens for the VCI";
    uint32_t device_id = 0;
    EXPECT_EQ(Open(&device_id), STATUS_NOERROR);
    EXPECT_EQ(device_id, 1u);
    EXPECT_EQ(App().m_StopRequested, 0u);
  }

  std::array<PASSTHRU_MSG, 2> records_{Filled(0xAA), Filled(0xAA)};
};

struct WlanCase {
  const char* name;
  uintptr_t code;
  const char* trace_line;
};

class WirelessReadTest : public WirelessTest, public ::testing::WithParamInterface<WlanCase> {};

TEST_P(WirelessReadTest, EndsARunningReadAndDropsTheLink) {
  SetProtocol(kCanProtocol);
  Comm().m_StoppingWrite = 0;
  Later during(300, [&] { Broadcast(GetParam().code); });
  uint32_t count = 2;
  const uint64_t start = Now();
  EXPECT_EQ(PassThruReadMsgs(0, records_.data(), &count, 5000), 0x1007u);
  EXPECT_LE(Now() - start, 302u);
  EXPECT_EQ(Comm().m_LastError, 0x1007u);
  EXPECT_EQ(Comm().m_Reading, 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(Contains(TakeDebugOutput(), GetParam().trace_line));
  ExpectLinkDroppedUntilTheNextOpen();
}

INSTANTIATE_TEST_SUITE_P(Codes, WirelessReadTest,
                         ::testing::Values(WlanCase{"Zero", 0, kDisconnected1},
                                           WlanCase{"One", 1, kDisconnected2}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(WirelessTest, CodeZeroEndsAnOpenWaitAndCodeOneDoesNot) {
  Vci().Disconnect();
  {
    Later during(500, [&] { Broadcast(0); });
    const uint64_t start = Now();
    EXPECT_EQ(Open(), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_LE(Now() - start, 502u);
    EXPECT_TRUE(Contains(TakeDebugOutput(),
                         TraceLine("Kov2534DLL -> C2534Comm::PassThruOpen step - 2 \r\n")));
  }
  Later during(500, [&] { Broadcast(1); });
  Later connect(1000, [&] { Vci().ConnectTcp(kDriverAddress, kTcpPort); });
  uint32_t device_id = 0;
  EXPECT_EQ(Open(&device_id), STATUS_NOERROR);
  EXPECT_EQ(device_id, 1u);
  EXPECT_EQ(App().m_StopRequested, 0u);
  EXPECT_FALSE(Contains(TakeDebugOutput(), kDisconnected2));
}

TEST_F(WirelessTest, CodeZeroEndsAWriteSeriesStopAfterItsAnswerWait) {
  Vci().Faults().answers[kStopWriteMessagesId] = {.kind = vci_sim::AnswerFault::Kind::kNever};
  Later during(300, [&] { Broadcast(0); });
  const uint64_t start = Now();
  EXPECT_EQ(PassThruStopWriteMsgs(0), 0x1007u);
  // The answer wait does not look at the stop request and runs out its 10000 ms first.
  EXPECT_GE(Now() - start, 10000u);
  EXPECT_LE(Now() - start, 10500u);
  EXPECT_EQ(Comm().m_LastError, 0x1007u);
  EXPECT_EQ(Comm().m_StoppingWrite, 0u);
  EXPECT_TRUE(Contains(TakeDebugOutput(), kDisconnected1));
  ExpectLinkDroppedUntilTheNextOpen();
}

TEST_F(WirelessTest, CodeOneDuringAWriteSeriesStopOnlyEndsItsMark) {
  Vci().Faults().answers[kStopWriteMessagesId] = {.kind = vci_sim::AnswerFault::Kind::kLate,
                                                  .delay_ms = 2000};
  uint32_t marked_after = 1;
  Later during(300, [&] { Broadcast(1); });
  Later look(400, [&] { marked_after = Comm().m_StoppingWrite; });
  EXPECT_EQ(PassThruStopWriteMsgs(0), STATUS_NOERROR);
  EXPECT_EQ(marked_after, 0u);
  EXPECT_EQ(App().m_StopRequested, 0u);
  EXPECT_EQ(Link().m_Connected, 1u);
  EXPECT_FALSE(Contains(TakeDebugOutput(), kDisconnected2));
}

TEST_F(WirelessTest, CodeOneWithoutAReadOnlyEndsTheStopMark) {
  Comm().m_StoppingWrite = 1;
  Broadcast(1);
  RunFor(10);
  EXPECT_EQ(Comm().m_StoppingWrite, 0u);
  EXPECT_EQ(App().m_StopRequested, 0u);
  EXPECT_EQ(Link().m_Connected, 1u);
  EXPECT_EQ(Vci().Received(0xE010), 0u);
  EXPECT_EQ(KovVciCommTest(8), STATUS_NOERROR);
}

// What must stay as it was after the message: the fields it may touch, and the link.
struct UnchangedCase {
  const char* name;
  int32_t comm_type;
  uintptr_t code;
  const char* running_process;  // besides the suite itself
};

class WirelessUnchangedTest : public WirelessTest,
                              public ::testing::WithParamInterface<UnchangedCase> {};

TEST_P(WirelessUnchangedTest, ChangesNothing) {
  const UnchangedCase& c = GetParam();
  if (c.running_process != nullptr) platform::sim::SetRunningProcesses({c.running_process});
  Link().m_VciCommType = c.comm_type;
  Comm().m_StoppingWrite = 1;
  Comm().m_Reading = 1;
  Broadcast(c.code);
  RunFor(10);
  EXPECT_EQ(Comm().m_StoppingWrite, 1u);
  EXPECT_EQ(Comm().m_Reading, 1u);
  EXPECT_EQ(App().m_StopRequested, 0u);
  EXPECT_EQ(Link().m_Connected, 1u);
  EXPECT_EQ(Link().m_Tcp.m_TcpConnected, 1u);
  EXPECT_EQ(Link().m_CommErrorFlag, 0u);
  EXPECT_THAT(TakeDebugOutput(), IsEmpty());
  Comm().m_StoppingWrite = 0;
  Comm().m_Reading = 0;
  Link().m_VciCommType = link::kCommTcp;
  EXPECT_EQ(KovVciCommTest(8), STATUS_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WirelessUnchangedTest,
    ::testing::Values(UnchangedCase{"SerialZero", link::kCommSerial, 0, nullptr},
                      UnchangedCase{"SerialOne", link::kCommSerial, 1, nullptr},
                      UnchangedCase{"UsbZero", link::kCommUsb, 0, nullptr},
                      UnchangedCase{"UsbOne", link::kCommUsb, 1, nullptr},
                      UnchangedCase{"UdpZero", link::kCommUdp, 0, nullptr},
                      UnchangedCase{"UdpOne", link::kCommUdp, 1, nullptr},
                      UnchangedCase{"SimulatorZero", link::kCommTcp, 0, "TrqSimulator.exe"},
                      UnchangedCase{"SimulatorOne", link::kCommTcp, 1, "trqsimulator.EXE"},
                      UnchangedCase{"CodeTwo", link::kCommTcp, 2, nullptr},
                      UnchangedCase{"CodeNinetyNine", link::kCommTcp, 99, nullptr},
                      UnchangedCase{"CodeOneHundredOne", link::kCommTcp, 101, nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(WirelessTest, AnotherSimulatorNameDoesNotStopCodeZero) {
  platform::sim::SetRunningProcesses({"TRQSIMULATOR.EXE.OLD", "RQSIMULATOR.EXE"});
  Broadcast(0);
  RunFor(10);
  EXPECT_EQ(App().m_StopRequested, 1u);
  EXPECT_EQ(Link().m_Connected, 0u);
}

// Code 100 in every transport, also while the simulator runs and with the trace off: the mark
// and its debug line, nothing else.
class WirelessCommErrorTest : public WirelessTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(WirelessCommErrorTest, MarksTheNextUsbPacketForRefusal) {
  platform::sim::SetRunningProcesses({"TRQSIMULATOR.EXE"});
  D().trace.SetFlag(0);
  Link().m_VciCommType = GetParam();
  Comm().m_Reading = 1;
  Broadcast(100);
  RunFor(10);
  EXPECT_EQ(Link().m_CommErrorFlag, 1u);
  EXPECT_THAT(TakeDebugOutput(),
              ElementsAre(TraceLine("Kov2534DLL -> C2534Comm::MakeCommError \r\n")));
  EXPECT_EQ(App().m_StopRequested, 0u);
  EXPECT_EQ(Comm().m_Reading, 1u);
  EXPECT_EQ(Link().m_Connected, 1u);
  Comm().m_Reading = 0;
}

INSTANTIATE_TEST_SUITE_P(Transports, WirelessCommErrorTest,
                         ::testing::Values(link::kCommSerial, link::kCommTcp, link::kCommUdp,
                                           link::kCommUsb));

}  // namespace
}  // namespace driver::testing
