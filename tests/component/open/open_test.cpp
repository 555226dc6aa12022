// Opening and closing the device through the exports, against the simulated VCI: the wait for
// the VCI and its time-out, the stop request, the drain of stale packets, the marker file, the
// keep-alive, and the VCI closing, coming back and being refused while one is connected.
#include <algorithm>
#include <atomic>
#include <string>

#include "driver_vci_fixture.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "vci_sim/commands.h"

namespace driver::testing {
namespace {

constexpr char kOpenMarkerPath[] = "c:\\qvci\\temp\\commopen.tmp";
constexpr uint32_t kUntouched = 77;

uint32_t ConnectIso15765() {
  uint32_t channel = kUntouched;
  return PassThruConnect(vci_sim::kProtocolIso15765, 0, &channel);
}

class OpenTest : public DriverVciTest {};

TEST_F(OpenTest, WaitsForTheVciThenDrainsMarksAndStartsTheKeepAlive) {
  uint32_t device_id = kUntouched;
  ASSERT_EQ(Open(&device_id), STATUS_NOERROR);
  EXPECT_EQ(device_id, 1u);
  EXPECT_EQ(App().m_DeviceOpen, 1u);
  EXPECT_EQ(Comm().m_LastError, 0u);
  EXPECT_TRUE(platform::FileExists(kOpenMarkerPath));
  EXPECT_EQ(FileContents(kOpenMarkerPath), "");
  EXPECT_EQ(Vci().Connections(), 1u);
  const std::vector<std::string> trace = TakeDebugOutput();
  for (const std::string& line : {TraceLine("Kov2534DLL -> C2534Comm::PassThruOpen start \r\n"),
                                  TraceLine("Kov2534DLL -> C2534Comm::PassThruOpen end \r\n"),
                                  std::string("C2534Comm::ClearRxBuff start \r\n"),
                                  std::string("C2534Comm::ClearRxBuff end \r\n")}) {
    EXPECT_TRUE(Contains(trace, line)) << line;
  }
  EXPECT_TRUE(LogLines().empty());

  // 35 s without traffic after the open: one keep-alive.
  RunFor(34900);
  EXPECT_EQ(Vci().Device().keep_alives, 0u);
  RunFor(200);
  EXPECT_EQ(Vci().Device().keep_alives, 1u);
}

// Open on a transport whose VCI never reports itself: 13 s, then the transport's line.
struct NoVciCase {
  int16_t comm_type;
  const log::LogEntry<>& line;
};

TEST_F(OpenTest, GivesUpAfterThirteenSecondsWithTheTransportsLine) {
  Vci().Disconnect();
  const NoVciCase cases[] = {{link::kCommTcp, log::kOpenErrorWlan},
                             {link::kCommUsb, log::kOpenErrorUsb}};
  for (const NoVciCase& c : cases) {
    SCOPED_TRACE(c.comm_type);
    KovSetVCICommType(c.comm_type);
    uint32_t device_id = kUntouched;
    const uint64_t start = platform::sim::Now();
    EXPECT_EQ(PassThruOpen(&device_id), ERR_DEVICE_NOT_CONNECTED);
    const uint64_t waited = platform::sim::Now() - start;
    EXPECT_GT(waited, 13000u);
    EXPECT_LE(waited, 13002u);
    EXPECT_EQ(device_id, 0u);
    EXPECT_EQ(Comm().m_LastError, ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(App().m_DeviceOpen, 0u);
    EXPECT_FALSE(platform::FileExists(kOpenMarkerPath));
    EXPECT_EQ(LogLines().back(), LogText(c.line));
    EXPECT_TRUE(Contains(TakeDebugOutput(),
                         TraceLine("Kov2534DLL -> C2534Comm::PassThruOpen step - 3 \r\n")));
  }
  EXPECT_EQ(LogLines().size(), 2u);
}

TEST_F(OpenTest, AStopRequestFromAnotherThreadEndsTheWaitAtOnce) {
  Vci().Disconnect();
  constexpr uint32_t kStopAfterMs = 500;
  const uint64_t start = platform::sim::Now();
  std::atomic<uint64_t> stopped_at{0};
  platform::Thread host;
  ASSERT_TRUE(host.Start([&] {
    platform::Sleep(kStopAfterMs);
    stopped_at = platform::sim::Now();
    KovTerminateProgram();
  }));
  uint32_t device_id = kUntouched;
  EXPECT_EQ(Open(&device_id), ERR_DEVICE_NOT_CONNECTED);
  const uint64_t returned_at = platform::sim::Now();
  host.Join();
  EXPECT_EQ(stopped_at - start, kStopAfterMs);
  EXPECT_EQ(returned_at, stopped_at.load());
  EXPECT_EQ(device_id, kUntouched);
  EXPECT_EQ(Comm().m_LastError, ERR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(Contains(TakeDebugOutput(),
                       TraceLine("Kov2534DLL -> C2534Comm::PassThruOpen step - 2 \r\n")));
  EXPECT_TRUE(LogLines().empty());

  // The next open clears the request and waits for the VCI again.
  Vci().ConnectTcp(kDriverAddress, kTcpPort);
  EXPECT_EQ(Open(&device_id), STATUS_NOERROR);
  EXPECT_EQ(device_id, 1u);
}

TEST_F(OpenTest, ASecondOpenWhileConnectedClosesFirstAndConnectsAgain) {
  OpenConnected();
  uint32_t device_id = kUntouched;
  EXPECT_EQ(Open(&device_id), STATUS_NOERROR);
  EXPECT_EQ(device_id, 1u);
  EXPECT_TRUE(Contains(TakeDebugOutput(),
                       TraceLine("Kov2534DLL ->DLL passthruclose because not cloed \r\n")));
  // The close took the connection down; the VCI came back to the new listener.
  EXPECT_EQ(Vci().Connections(), 2u);
  EXPECT_TRUE(platform::FileExists(kOpenMarkerPath));
  EXPECT_EQ(ConnectIso15765(), STATUS_NOERROR);
}

TEST_F(OpenTest, MoreThanTenQueuedPacketsAreDrainedWithOneStopRequest) {
  OpenConnected();
  const uint8_t message[] = {0x00, 0x00, 0x07, 0xE8, 0x41, 0x0C, 0x0D, 0x48};
  // Packets queued at the open, and the stop requests the drain sends for them: ten are
  // discarded, the eleventh sends the stop, and that stop's wait takes the rest.
  const struct {
    int queued;
    uint32_t stops;
  } cases[] = {{10, 0}, {11, 1}, {15, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queued);
    const uint32_t stops_before = Received(vci_sim::kStopWriteMessages);
    for (int i = 0; i < c.queued; ++i) {
      ASSERT_TRUE(Vci().SendVehicleMessage(vci_sim::kProtocolIso15765, message));
    }
    RunFor(20);
    ASSERT_EQ(Link().m_CommDataTempCount, c.queued);

    // The command layer's open on the link as it stands: the mark is set, so it drains at once.
    uint32_t device_id = kUntouched;
    EXPECT_EQ(Comm().PassThruOpen(&device_id), STATUS_NOERROR);
    EXPECT_EQ(device_id, 1u);
    EXPECT_EQ(Comm().m_LastError, 0u);
    EXPECT_EQ(Received(vci_sim::kStopWriteMessages) - stops_before, c.stops);
    EXPECT_EQ(Link().m_CommDataTempCount, 0);
  }
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(OpenTest, CloseTearsDownRemovesTheMarkerAndStopsTheKeepAlive) {
  OpenConnected();
  EXPECT_EQ(PassThruClose(1), STATUS_NOERROR);
  EXPECT_EQ(Comm().m_LastError, 0u);
  EXPECT_EQ(Link().m_Connected, 0u);
  EXPECT_EQ(App().m_DeviceOpen, 0u);
  EXPECT_FALSE(platform::FileExists(kOpenMarkerPath));
  RunFor(40000);
  EXPECT_FALSE(Vci().LinkUp());
  EXPECT_EQ(Vci().Device().keep_alives, 0u);
  // Nothing was sent for the close, and a close without a marker succeeds as well.
  EXPECT_EQ(Vci().TheTranscript().Entries().end(),
            std::find_if(Vci().TheTranscript().Entries().begin(),
                         Vci().TheTranscript().Entries().end(), [](const auto& entry) {
                           return entry.direction == vci_sim::Transcript::Direction::kFromPc;
                         }));
  EXPECT_EQ(PassThruClose(1), STATUS_NOERROR);
  EXPECT_TRUE(
      Contains(TakeDebugOutput(), TraceLine("Kov2534DLL -> C2534Comm::PassThruClose start \r\n")));
}

TEST_F(OpenTest, AMarkerFileThatExistsIsLeftAsItIs) {
  {
    platform::File marker;
    ASSERT_TRUE(marker.Open(kOpenMarkerPath, platform::File::kWrite | platform::File::kCreate,
                            platform::File::Share::kExclusive));
    ASSERT_TRUE(marker.Write("left", 4));
  }
  OpenConnected();
  EXPECT_EQ(FileContents(kOpenMarkerPath), "left");
}

TEST_F(OpenTest, TheVciClosingTcpGivesClosedByVciUntilItReconnects) {
  OpenConnected();
  Vci().Faults().link.reconnect_delay_ms = 5000;
  Vci().Faults().link.close_after_packets = 1;
  EXPECT_EQ(ConnectIso15765(), STATUS_NOERROR);  // answered, then closed
  RunFor(10);
  ASSERT_EQ(Link().m_ClosedByVci, 1u);
  EXPECT_EQ(ConnectIso15765(), 0x1009u);
  EXPECT_EQ(Comm().m_LastError, 0x1009u);
  EXPECT_EQ(PassThruDisconnect(0), 0x1009u);
  EXPECT_EQ(LogLines().back(), LogText(log::kTcpClosedByVci));

  // The link listens again by itself; once the VCI is back, commands work without a new open.
  RunFor(5100);
  EXPECT_EQ(Vci().Connections(), 2u);
  EXPECT_EQ(Link().m_ClosedByVci, 0u);
  EXPECT_EQ(ConnectIso15765(), STATUS_NOERROR);
  EXPECT_EQ(Received(vci_sim::kConnect), 2u);
}

TEST_F(OpenTest, BytesAVciSentBeforeItsAcceptAreDrained) {
  OpenConnected();
  Vci().Disconnect();
  RunFor(10);
  ASSERT_EQ(Link().m_ClosedByVci, 1u);

  // A VCI comes back while the host calls nothing, so nobody pumps: the link has not taken the
  // connection when stale bytes arrive, two whole drain blocks of them.
  VciPeer peer;
  ASSERT_TRUE(peer.ConnectTo(kTcpPort));
  platform::Sleep(5);
  const Bytes stale(200, 0x02);
  ASSERT_EQ(peer.Send(stale.data(), static_cast<int>(stale.size())),
            static_cast<int>(stale.size()));
  platform::Sleep(5);
  RunFor(10);
  ASSERT_EQ(Link().m_Connected, 1u);
  EXPECT_EQ(Link().m_CommDataTempCount, 0);

  Bytes answer(protocol::kPacketHeaderSize + 1);
  protocol::FinishPacket(answer, vci_sim::kConnect, 0, 1);
  peer.reply = answer;
  EXPECT_EQ(ConnectIso15765(), STATUS_NOERROR);
  const std::vector<Bytes> sent = peer.TakePackets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 23u);
}

TEST_F(OpenTest, ASecondVciIsRefusedWhileOneIsConnected) {
  OpenConnected();
  vci_sim::Simulator second;
  ASSERT_TRUE(second.Start());
  second.Faults().link.reconnect_delay_ms = kVciReconnectDelayMs;
  second.ConnectTcp(kDriverAddress, kTcpPort);
  RunFor(100);
  EXPECT_FALSE(second.LinkUp());
  EXPECT_EQ(second.Connections(), 0u);
  EXPECT_EQ(ConnectIso15765(), STATUS_NOERROR);
  EXPECT_EQ(Received(vci_sim::kConnect), 1u);
  second.Disconnect();
}

TEST_F(OpenTest, AListenerThatCannotBeMadeFailsTheOpenAtOnceAndTheNextOpenListens) {
  platform::sim::FailSocketCalls({.call = platform::sim::SocketCall::kCreate,
                                  .error = platform::kSocketErrorTooManySockets,
                                  .port = kTcpPort});
  uint32_t device_id = kUntouched;
  const uint64_t start = platform::sim::Now();
  EXPECT_EQ(Open(&device_id), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(platform::sim::Now(), start);
  EXPECT_EQ(device_id, kUntouched);
  EXPECT_EQ(Comm().m_LastError, ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(App().m_DeviceOpen, 0u);
  EXPECT_EQ(LogLines().back(),
            LogText(log::kSeverSockCreateError, platform::kSocketErrorTooManySockets));

  EXPECT_EQ(Open(&device_id), STATUS_NOERROR);
  EXPECT_EQ(device_id, 1u);
  EXPECT_EQ(ConnectIso15765(), STATUS_NOERROR);
}

TEST_F(OpenTest, AFailedReceiveClosesTheLinkUntilTheNextOpen) {
  OpenConnected();
  platform::sim::FailSocketCalls({.call = platform::sim::SocketCall::kReceive,
                                  .error = platform::kSocketErrorConnectionReset,
                                  .port = kTcpPort});
  const uint8_t message[] = {0x00, 0x00, 0x07, 0xE8, 0x41};
  ASSERT_TRUE(Vci().SendVehicleMessage(vci_sim::kProtocolIso15765, message));
  // Long enough for the VCI to try again several times: nothing listens.
  RunFor(200);
  EXPECT_EQ(Link().m_Connected, 0u);
  EXPECT_EQ(Link().m_ClosedByVci, 0u);
  EXPECT_EQ(Link().m_CommDataTempCount, 0);
  EXPECT_EQ(LogLines().back(),
            LogText(log::kTcpReceiveError, platform::kSocketErrorConnectionReset));
  EXPECT_EQ(Vci().Connections(), 1u);
  EXPECT_EQ(ConnectIso15765(), ERR_DEVICE_NOT_CONNECTED);

  EXPECT_EQ(Open(), STATUS_NOERROR);
  EXPECT_EQ(Vci().Connections(), 2u);
  EXPECT_EQ(ConnectIso15765(), STATUS_NOERROR);
}

class OpenUdpTest : public DriverVciUdpTest {};

TEST_F(OpenUdpTest, OpensAtOnceConnectsAndSendsNoKeepAlive) {
  const uint64_t start = platform::sim::Now();
  OpenConnected();
  EXPECT_LE(platform::sim::Now() - start, 1u);
  EXPECT_EQ(ConnectIso15765(), STATUS_NOERROR);
  RunFor(80000);
  EXPECT_EQ(Vci().Device().keep_alives, 0u);
}

}  // namespace
}  // namespace driver::testing
