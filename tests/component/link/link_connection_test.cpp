// The link's connection management on the sim backend. The test plays the VCI with sockets of its
// own on the in-memory network, on the test's thread, so the pumps that run the link dispatch the
// VCI's notifications too. Each test reads as a conversation: what was started, what crossed the
// network, the link's flags, and the error-log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "driver/link/uart_comm_kov.h"
#include "driver/log/catalogue.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/settings.h"
#include "platform/sim.h"
#include "platform/socket.h"
#include "protocol/frame.h"
#include "protocol/packet.h"
#include "test_support/hex.h"
#include "test_support/log_text.h"
#include "test_support/scratch.h"
#include "test_support/sim_time.h"

namespace driver::link {
namespace {

using test_support::Hex;
using test_support::LogText;
using test_support::RunFor;

using Bytes = std::vector<uint8_t>;
using platform::AsyncSocket;

constexpr uint16_t kTcpPort = 40311;
constexpr uint16_t kUdpPort = 40312;
constexpr char kDriverAddress[] = "127.0.0.1";
constexpr char kVciAddress[] = "127.0.0.2";
constexpr char kStrangerAddress[] = "127.0.0.3";
constexpr int kLinkControlId = 1326;
constexpr size_t kLogStampSize = 34;  // "YYMMDD/HHMMSS/NOXA32_WL/NULL/NULL/"
constexpr char kIndent[] = "          ";

Bytes Sequence(size_t count, uint8_t first = 0) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// `count` answers without payload, function id 0x1234, one frame each, numbered from `first`.
Bytes AnswerFrames(int count, uint8_t first) {
  Bytes stream;
  for (int i = 0; i < count; ++i) {
    uint8_t packet[protocol::kPacketHeaderSize] = {};
    protocol::FinishPacket(packet, 0x1234, 0, 0);
    uint8_t frame[protocol::kPacketHeaderSize + protocol::kFrameOverhead];
    const size_t length = protocol::EncodeFrame(frame, packet, protocol::kModeLastFrame,
                                                static_cast<uint8_t>(first + i));
    stream.insert(stream.end(), frame, frame + length);
  }
  return stream;
}

std::string TraceLine(const std::string& text) { return kIndent + text; }

// The link, with the deliveries it hands to its receiver and the timers it gets recorded.
class RecordingLink : public CUartCommKov {
 public:
  using CUartCommKov::CUartCommKov;

  std::vector<Bytes> deliveries;
  std::vector<uint32_t> timers;

 protected:
  intptr_t OnMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    if (message == WM_VCI_RECEIVE) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(wparam);
      deliveries.emplace_back(bytes, bytes + lparam);
    }
    return CUartCommKov::OnMessage(message, wparam, lparam);
  }
  void OnTimer(uint32_t id) override {
    timers.push_back(id);
    CUartCommKov::OnTimer(id);
  }
};

// The VCI's end of a TCP connection or its UDP socket.
class VciSocket : public AsyncSocket {
 public:
  std::optional<int> connect_result;
  Bytes received;
  std::vector<Bytes> datagrams;
  bool closed = false;

  bool ConnectTo(uint16_t port) {
    return Create(0, Type::kStream, kEventsAll) && Connect(kDriverAddress, port);
  }
  bool BindDatagram(const char* address) {
    datagram_ = true;
    return Create(kUdpPort, Type::kDatagram, kEventRead, address);
  }

 protected:
  void OnConnect(int error) override { connect_result = error; }
  void OnReceive(int) override {
    uint8_t buffer[4096];
    int count = 0;
    if (datagram_) {
      char from[32];
      uint16_t port = 0;
      count = ReceiveFrom(buffer, sizeof buffer, from, sizeof from, &port);
      if (count >= 0) datagrams.emplace_back(buffer, buffer + count);
      return;
    }
    while ((count = Receive(buffer, sizeof buffer)) > 0) {
      received.insert(received.end(), buffer, buffer + count);
    }
  }
  void OnClose(int) override { closed = true; }

 private:
  bool datagram_ = false;
};

class LinkConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::sim::Reset();
    drive_c_ = test_support::FreshTestFolder(NOXA_TEST_SCRATCH_DIR);
    std::filesystem::create_directories(drive_c_ / "qvci");
    setenv("NOXA_DRIVE_C", drive_c_.c_str(), 1);
    setenv("NOXA_TCP_PORT", std::to_string(kTcpPort).c_str(), 1);
    setenv("NOXA_UDP_PORT", std::to_string(kUdpPort).c_str(), 1);
    setenv("NOXA_UDP_PEER", kVciAddress, 1);
    platform::ReloadSettings();
    trace_.SetFlag(1);
    log_ = std::make_unique<log::CErrorLog>(trace_);
    ASSERT_EQ(log_->OpenLog(), 1);
    ASSERT_TRUE(command_window_.CreateTopLevel());
    CreateLink();
  }

  void TearDown() override {
    link_.reset();
    command_window_.Destroy();
    log_->CloseLog();
    for (const char* name : {"NOXA_DRIVE_C", "NOXA_TCP_PORT", "NOXA_UDP_PORT", "NOXA_UDP_PEER"}) {
      unsetenv(name);
    }
    platform::ReloadSettings();
  }

  void CreateLink() {
    link_ = std::make_unique<RecordingLink>(*log_, trace_, stop_requested_);
    link_->m_pParentComm = &command_window_;
    ASSERT_TRUE(link_->CreateChild(command_window_, kLinkControlId));
  }

  int StartTcp() {
    link_->m_VciCommType = kCommTcp;
    return link_->StartComm();
  }

  // A VCI that connects to the listening link and is accepted.
  void ConnectVci(VciSocket& vci) {
    ASSERT_TRUE(vci.ConnectTo(kTcpPort));
    RunFor(10);
    ASSERT_EQ(vci.connect_result, 0);
    ASSERT_EQ(link_->m_Connected, 1u);
    ASSERT_EQ(link_->m_Tcp.m_TcpConnected, 1u);
  }

  void ExpectDelivered(const std::vector<Bytes>& expected) {
    ASSERT_EQ(link_->deliveries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(Hex(link_->deliveries[i]), Hex(expected[i])) << "delivery " << i;
    }
  }

  // The error-log lines written so far, without their time stamps.
  std::vector<std::string> LogLines() {
    log_->CloseLog();
    std::ifstream in(platform::NativePath("c:\\QVci\\VciLog.txt"), std::ios::binary);
    const std::string contents((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    for (size_t at = 0; at < contents.size();) {
      const size_t end = contents.find("\r\n", at);
      lines.push_back(contents.substr(at + kLogStampSize, end - at - kLogStampSize));
      at = end + 2;
    }
    log_->OpenLog();
    return lines;
  }

  std::filesystem::path drive_c_;
  log::TraceOutput trace_;
  std::unique_ptr<log::CErrorLog> log_;
  std::atomic<uint32_t> stop_requested_{0};
  platform::Window command_window_;
  std::unique_ptr<RecordingLink> link_;
};

TEST_F(LinkConnectionTest, NoTypeSelectsTcpAndATypeSetIsKept) {
  link_->SelectTransport();
  EXPECT_EQ(link_->m_VciCommType, kCommTcp);
  link_->m_VciCommType = kCommUdp;
  link_->SelectTransport();
  EXPECT_EQ(link_->m_VciCommType, kCommUdp);
}

TEST_F(LinkConnectionTest, TcpListensAcceptsOneVciAndCarriesItsBytes) {
  ASSERT_EQ(StartTcp(), 1);
  EXPECT_EQ(link_->m_Connected, 0u);
  VciSocket vci;
  ConnectVci(vci);

  VciSocket second;
  ASSERT_TRUE(second.ConnectTo(kTcpPort));
  RunFor(10);
  EXPECT_EQ(second.connect_result, platform::kSocketErrorConnectionRefused);

  const Bytes from_vci = {0x02, 0x0D, 0x00, 0x80};
  ASSERT_EQ(vci.Send(from_vci.data(), static_cast<int>(from_vci.size())), 4);
  const Bytes to_vci = {0x08, 0x00, 0x11};
  EXPECT_EQ(link_->SendBytes(to_vci.data(), static_cast<int>(to_vci.size())), 3);
  RunFor(10);
  ExpectDelivered({from_vci});
  EXPECT_EQ(Hex(vci.received), Hex(to_vci));
  EXPECT_EQ(link_->m_Connected, 1u);
  EXPECT_TRUE(LogLines().empty());
  const std::vector<std::string> trace = platform::sim::TakeDebugOutput();
  for (const char* line :
       {"Kov2534DLL -> ListenTCP OK\r\n", "Kov2534DLL -> CUartCommKov::OnAccept \r\n",
        "Kov2534DLL -> CUartCommKov::OnAcceptm_pSeverSock DestroySocket "
        "OnAccept\r\n"}) {
    EXPECT_EQ(std::count(trace.begin(), trace.end(), TraceLine(line)), 1) << line;
  }
}

TEST_F(LinkConnectionTest, BytesSentBeforeTheAcceptAreDrainedAndLaterOnesDelivered) {
  // Whole and short drain blocks; the notification the early bytes raised finds nothing left.
  for (const size_t early : {size_t{100}, size_t{250}}) {
    SCOPED_TRACE(early);
    ASSERT_EQ(StartTcp(), 1);
    link_->deliveries.clear();
    VciSocket vci;
    ASSERT_TRUE(vci.ConnectTo(kTcpPort));
    // Without a pump the link cannot take the connection yet, while the network carries on.
    platform::Sleep(5);
    const Bytes before = Sequence(early);
    ASSERT_EQ(vci.Send(before.data(), static_cast<int>(before.size())),
              static_cast<int>(before.size()));
    platform::Sleep(5);
    RunFor(10);
    EXPECT_EQ(link_->m_Connected, 1u);
    const Bytes after = {0xA1, 0xA2, 0xA3};
    ASSERT_EQ(vci.Send(after.data(), 3), 3);
    RunFor(10);
    ExpectDelivered({after});
    EXPECT_EQ(link_->m_Connected, 1u);
    EXPECT_TRUE(LogLines().empty());
    link_->TeardownLink();
  }
}

TEST_F(LinkConnectionTest, VciClosingMarksItAndTheLinkListensForItsReturn) {
  ASSERT_EQ(StartTcp(), 1);
  trace_.SetFlag(0);
  platform::sim::TakeDebugOutput();
  VciSocket vci;
  ConnectVci(vci);
  vci.Close();
  RunFor(10);
  EXPECT_EQ(link_->m_ClosedByVci, 1u);
  EXPECT_EQ(link_->m_Connected, 0u);
  EXPECT_EQ(link_->m_Tcp.m_TcpConnected, 0u);
  // With the trace off only the lines that are always written appear.
  EXPECT_EQ(platform::sim::TakeDebugOutput(),
            (std::vector<std::string>{
                TraceLine("Kov2534DLL -> OnReceiveSocketTCP Socket closed\r\n"),
                TraceLine("Kov2534DLL -> CUartCommKov::DestroySocket step - 3\r\n"),
                TraceLine("Kov2534DLL -> CUartCommKov::DestroySocket step - 4\r\n"),
            }));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{LogText(log::kClientSockOnCloseError, 0),
                                                  LogText(log::kTcpClosedByVci)}));
  EXPECT_EQ(LogLines()[0], "400003/400001/CClientSock::OnClose Error Code : 0");

  VciSocket again;
  ConnectVci(again);
  EXPECT_EQ(link_->m_ClosedByVci, 0u);
  const Bytes bytes = {0x55};
  ASSERT_EQ(again.Send(bytes.data(), 1), 1);
  RunFor(10);
  ExpectDelivered({bytes});
}

TEST_F(LinkConnectionTest, AFullRingHoldsTheReceiveBackUntilReadFrameTakesPackets) {
  constexpr int kMark = CUartCommKov::kReceiveHighWater;
  constexpr int kHeld = 5;
  ASSERT_EQ(StartTcp(), 1);
  VciSocket vci;
  ConnectVci(vci);
  const Bytes filling = AnswerFrames(kMark, 1);
  const Bytes held = AnswerFrames(kHeld, kMark + 1);
  ASSERT_EQ(vci.Send(filling.data(), static_cast<int>(filling.size())),
            static_cast<int>(filling.size()));
  RunFor(10);
  ASSERT_EQ(link_->m_CommDataTempCount, kMark);
  ASSERT_EQ(vci.Send(held.data(), static_cast<int>(held.size())), static_cast<int>(held.size()));
  RunFor(10);
  EXPECT_EQ(link_->m_CommDataTempCount, kMark);
  EXPECT_EQ(link_->deliveries.size(), 1u);

  uint8_t packet[protocol::kMaxPacketSize];
  ASSERT_EQ(link_->ReadFrame(packet, kReadFrameLookOnce), 1);
  RunFor(10);
  ExpectDelivered({filling, held});
  EXPECT_EQ(link_->m_CommDataTempCount, kMark - 1 + kHeld);
  int taken = 1;
  while (link_->ReadFrame(packet, kReadFrameLookOnce) == 1) ++taken;
  EXPECT_EQ(taken, kMark + kHeld);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(LinkConnectionTest, StartCommWhileConnectedKeepsTheConnection) {
  ASSERT_EQ(StartTcp(), 1);
  VciSocket vci;
  ConnectVci(vci);
  link_->m_ClosedByVci = 1;
  EXPECT_EQ(link_->StartComm(), 1);
  RunFor(10);
  EXPECT_EQ(link_->m_ClosedByVci, 0u);
  EXPECT_EQ(link_->m_Connected, 1u);
  EXPECT_FALSE(vci.closed);
}

TEST_F(LinkConnectionTest, TeardownClosesTheConnectionAndLeavesNoListener) {
  ASSERT_EQ(StartTcp(), 1);
  VciSocket vci;
  ConnectVci(vci);
  EXPECT_EQ(link_->TeardownLink(), 1);
  RunFor(10);
  EXPECT_TRUE(vci.closed);
  EXPECT_EQ(link_->m_Connected, 0u);
  EXPECT_EQ(link_->m_Tcp.m_TcpConnected, 0u);
  VciSocket late;
  ASSERT_TRUE(late.ConnectTo(kTcpPort));
  RunFor(10);
  EXPECT_EQ(late.connect_result, platform::kSocketErrorConnectionRefused);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(LinkConnectionTest, DestroyingTheWindowClosesTheTransport) {
  ASSERT_EQ(StartTcp(), 1);
  VciSocket vci;
  ConnectVci(vci);
  platform::sim::TakeDebugOutput();
  link_->Destroy();
  RunFor(10);
  EXPECT_TRUE(vci.closed);
  const std::vector<std::string> trace = platform::sim::TakeDebugOutput();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.front(), TraceLine("Kov2534DLL -> CUartCommKov::OnDestroy \r\n"));
  EXPECT_EQ(trace.back(), TraceLine("Kov2534DLL -> CUartCommKov::ClosePGM \r\n"));
}

TEST_F(LinkConnectionTest, DestroySocketWithNothingOpenOnlyClearsTheFlags) {
  link_->m_Connected = 1;
  link_->m_Tcp.m_TcpConnected = 1;
  link_->m_Udp.m_UdpCreated = 1;
  link_->DestroySocket();
  EXPECT_EQ(link_->m_Connected, 0u);
  EXPECT_EQ(link_->m_Tcp.m_TcpConnected, 0u);
  EXPECT_EQ(link_->m_Udp.m_UdpCreated, 0u);
  EXPECT_EQ(platform::sim::TakeDebugOutput(),
            (std::vector<std::string>{
                TraceLine("Kov2534DLL -> CUartCommKov::DestroySocket \r\n"),
                TraceLine("Kov2534DLL -> CUartCommKov::DestroySocket start\r\n"),
                TraceLine("Kov2534DLL -> CUartCommKov::DestroySocket end\r\n"),
            }));
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(LinkConnectionTest, PortInUseFailsTheStartWithItsLogLine) {
  struct Case {
    int32_t type;
    AsyncSocket::Type socket_type;
    uint16_t port;
    std::string log_line;
  };
  const Case cases[] = {
      {kCommTcp, AsyncSocket::Type::kStream, kTcpPort,
       "300008/300003/m_pSeverSock->Create Error.Error Code = 10048"},
      {kCommUdp, AsyncSocket::Type::kDatagram, kUdpPort, "300007/300001/UDP Creation Error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    AsyncSocket squatter;
    ASSERT_TRUE(squatter.Create(c.port, c.socket_type, AsyncSocket::kEventRead));
    link_->m_VciCommType = c.type;
    EXPECT_EQ(link_->StartComm(), 0);
    EXPECT_EQ(link_->m_Connected, 0u);
    EXPECT_EQ(link_->m_Tcp.m_TcpConnected, 0u);
    EXPECT_EQ(link_->m_Udp.m_UdpCreated, 0u);
    EXPECT_EQ(LogLines().back(), c.log_line);
  }
}

TEST_F(LinkConnectionTest, ListeningThatCannotBeSetUpFailsTheStartUntilTheNextOne) {
  struct Case {
    platform::sim::SocketCall call;
    const log::LogEntry<int>& entry;
    int error;
    const char* trace_line;
  };
  const Case cases[] = {
      {platform::sim::SocketCall::kCreate, log::kSeverSockCreateError,
       platform::kSocketErrorTooManySockets, "Kov2534DLL -> Server Socket creation errorr\r\n"},
      {platform::sim::SocketCall::kListen, log::kSeverSockListenError,
       platform::kSocketErrorNoBuffers, "Kov2534DLL -> Server Socket listen errorr\r\n"},
  };
  for (const Case& c : cases) {
    for (const int flag : {1, 0}) {
      SCOPED_TRACE(testing::Message() << c.trace_line << " trace flag " << flag);
      trace_.SetFlag(flag);
      platform::sim::TakeDebugOutput();
      const size_t logged = LogLines().size();
      platform::sim::FailSocketCalls({.call = c.call, .error = c.error, .port = kTcpPort});
      EXPECT_EQ(StartTcp(), 0);
      EXPECT_EQ(LogLines().size(), logged + 1);
      EXPECT_EQ(LogLines().back(), LogText(c.entry, c.error));
      const std::vector<std::string> trace = platform::sim::TakeDebugOutput();
      EXPECT_EQ(std::count(trace.begin(), trace.end(), TraceLine(c.trace_line)), flag);
      VciSocket refused;
      ASSERT_TRUE(refused.ConnectTo(kTcpPort));
      RunFor(10);
      EXPECT_EQ(refused.connect_result, platform::kSocketErrorConnectionRefused);

      // The next start closes what the failed one left and listens.
      ASSERT_EQ(StartTcp(), 1);
      VciSocket vci;
      ConnectVci(vci);
      link_->TeardownLink();
    }
  }
}

TEST_F(LinkConnectionTest, EachOptionThatCannotBeSetIsLoggedAndWrittenAndTheVciStays) {
  using Option = AsyncSocket::Option;
  struct Case {
    Option option;
    const log::LogEntry<int>& entry;
    int error;
  };
  // In the order the options are set.
  const Case cases[] = {
      {Option::kDontLinger, log::kSetOptDontLingerError, platform::kSocketErrorInvalidArgument},
      {Option::kSendBuffer, log::kSetOptSndBufError, platform::kSocketErrorNoBuffers},
      {Option::kReceiveBuffer, log::kSetOptRcvBufError, platform::kSocketErrorNotSocket},
      {Option::kDontRoute, log::kSetOptDontRouteError, platform::kSocketErrorNetworkDown},
      {Option::kReceiveTimeout, log::kSetOptRcvTimeoError, platform::kSocketErrorUnmapped},
  };
  // The connection's options, each failing alone, then all of them: the options after a failure
  // are set all the same. Then the buffer options on the listener, which sets them before it
  // listens: logged alike, and the listener listens all the same.
  struct Run {
    std::vector<Case> cases;
    bool on_listener = false;
  };
  std::vector<Run> runs;
  for (const Case& c : cases) runs.push_back({{c}});
  runs.push_back({{std::begin(cases), std::end(cases)}});
  runs.push_back({{cases[1], cases[2]}, true});
  trace_.SetFlag(0);  // the lines are written whatever the flag says
  for (const Run& run : runs) {
    SCOPED_TRACE(run.on_listener         ? "the listener's buffers"
                 : run.cases.size() == 1 ? LogText(run.cases[0].entry, run.cases[0].error)
                                         : "every option");
    const size_t logged = LogLines().size();
    std::vector<std::string> expected;
    const auto inject = [&] {
      for (const Case& c : run.cases) {
        platform::sim::FailSocketCalls(
            {.call = platform::sim::SocketCall::kSetOption, .error = c.error, .option = c.option});
        expected.push_back(LogText(c.entry, c.error));
      }
    };
    platform::sim::TakeDebugOutput();
    if (run.on_listener) inject();
    ASSERT_EQ(StartTcp(), 1);
    if (!run.on_listener) inject();
    link_->deliveries.clear();
    VciSocket vci;
    ConnectVci(vci);
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<ptrdiff_t>(logged), lines.end()),
              expected);
    const std::vector<std::string> trace = platform::sim::TakeDebugOutput();
    for (const std::string& text : expected) {
      EXPECT_EQ(std::count(trace.begin(), trace.end(), text), 1) << text;
    }
    const Bytes bytes = {0x02, 0x0D};
    ASSERT_EQ(vci.Send(bytes.data(), 2), 2);
    RunFor(10);
    ExpectDelivered({bytes});
    EXPECT_EQ(link_->m_Connected, 1u);
    link_->TeardownLink();
  }
}

TEST_F(LinkConnectionTest, AReceiveThatFailsClosesEverySocketUntilTheNextStart) {
  ASSERT_EQ(StartTcp(), 1);
  VciSocket vci;
  ConnectVci(vci);
  platform::sim::FailSocketCalls({.call = platform::sim::SocketCall::kReceive,
                                  .error = platform::kSocketErrorConnectionReset,
                                  .port = kTcpPort});
  const Bytes lost = {0x02, 0x0D};
  ASSERT_EQ(vci.Send(lost.data(), 2), 2);
  RunFor(10);
  ExpectDelivered({});
  EXPECT_TRUE(vci.closed);
  EXPECT_EQ(link_->m_Connected, 0u);
  EXPECT_EQ(link_->m_Tcp.m_TcpConnected, 0u);
  EXPECT_EQ(link_->m_ClosedByVci, 0u);
  EXPECT_EQ(LogLines(), std::vector<std::string>{
                            LogText(log::kTcpReceiveError, platform::kSocketErrorConnectionReset)});
  // Unlike a close by the VCI, no listening follows.
  VciSocket refused;
  ASSERT_TRUE(refused.ConnectTo(kTcpPort));
  RunFor(10);
  EXPECT_EQ(refused.connect_result, platform::kSocketErrorConnectionRefused);

  ASSERT_EQ(StartTcp(), 1);
  VciSocket again;
  ConnectVci(again);
  const Bytes bytes = {0x55};
  ASSERT_EQ(again.Send(bytes.data(), 1), 1);
  RunFor(10);
  ExpectDelivered({bytes});
}

TEST_F(LinkConnectionTest, TypesWithoutATransportOpenNothing) {
  // Serial: the port fails to open as a missing device does. -1 and 5: no transport at all.
  for (const int32_t type : {-1, kCommSerial, 5}) {
    SCOPED_TRACE(type);
    link_->m_VciCommType = type;
    EXPECT_EQ(link_->StartComm(), 0);
    EXPECT_EQ(link_->m_Connected, 0u);
    VciSocket vci;
    ASSERT_TRUE(vci.ConnectTo(kTcpPort));
    RunFor(10);
    EXPECT_EQ(vci.connect_result, platform::kSocketErrorConnectionRefused);
  }
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(LinkConnectionTest, UsbPollsForItsDeviceUntilTheTeardown) {
  link_->m_VciCommType = kCommUsb;
  EXPECT_EQ(link_->StartComm(), 1);
  RunFor(1000);
  EXPECT_EQ(link_->timers,
            (std::vector<uint32_t>{ID_TIMER_USB_POLL, ID_TIMER_USB_POLL, ID_TIMER_USB_POLL}));
  EXPECT_EQ(link_->m_Connected, 0u);
  link_->TeardownLink();
  RunFor(1000);
  EXPECT_EQ(link_->timers.size(), 3u);
}

class UdpLinkTest : public LinkConnectionTest {
 protected:
  void OpenVci() { ASSERT_TRUE(vci_.BindDatagram(kVciAddress)); }
  static void SendFrom(AsyncSocket& socket, const Bytes& bytes) {
    ASSERT_EQ(socket.SendTo(bytes.data(), static_cast<int>(bytes.size()), kDriverAddress, kUdpPort),
              static_cast<int>(bytes.size()));
  }
  int StartUdp() {
    link_->m_VciCommType = kCommUdp;
    return link_->StartComm();
  }

  VciSocket vci_;
};

TEST_F(UdpLinkTest, ConnectedOnlyWithAPeerAddress) {
  struct Case {
    const char* peer;
    uint32_t connected;
  };
  for (const Case c : {Case{kVciAddress, 1}, Case{"", 0}}) {
    SCOPED_TRACE(c.peer);
    setenv("NOXA_UDP_PEER", c.peer, 1);
    platform::ReloadSettings();
    EXPECT_EQ(StartUdp(), 1);
    EXPECT_EQ(link_->m_Udp.m_UdpCreated, 1u);
    EXPECT_EQ(link_->m_Connected, c.connected);
    link_->TeardownLink();
  }
}

TEST_F(UdpLinkTest, ForwardsThePeersDatagramsOnlyAndSendsToIt) {
  ASSERT_EQ(StartUdp(), 1);
  OpenVci();
  VciSocket stranger;
  ASSERT_TRUE(stranger.BindDatagram(kStrangerAddress));
  const Bytes first = Sequence(5, 0x10);
  const Bytes longest = Sequence(driver::transport::UdpTransport::kDatagramSize, 0x40);
  SendFrom(vci_, first);
  SendFrom(stranger, Sequence(4, 0x20));
  SendFrom(vci_, Sequence(driver::transport::UdpTransport::kDatagramSize + 1));
  SendFrom(vci_, longest);
  RunFor(10);
  ExpectDelivered({first, longest});

  const Bytes answer = {0x02, 0x03};
  EXPECT_EQ(link_->SendBytes(answer.data(), 2), 2);
  RunFor(10);
  ASSERT_EQ(vci_.datagrams.size(), 1u);
  EXPECT_EQ(Hex(vci_.datagrams[0]), Hex(answer));
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(UdpLinkTest, StartCommMakesTheSocketAgainAfterDestroySocket) {
  ASSERT_EQ(StartUdp(), 1);
  link_->DestroySocket();
  EXPECT_EQ(link_->m_Udp.m_UdpCreated, 0u);
  EXPECT_EQ(link_->m_Connected, 0u);
  ASSERT_EQ(link_->StartComm(), 1);
  EXPECT_EQ(link_->m_Udp.m_UdpCreated, 1u);
  OpenVci();
  const Bytes bytes = {0x99};
  SendFrom(vci_, bytes);
  RunFor(10);
  ExpectDelivered({bytes});
}

TEST_F(UdpLinkTest, AReceiveThatFailsForwardsNothingAndTheSocketReadsOn) {
  ASSERT_EQ(StartUdp(), 1);
  OpenVci();
  platform::sim::FailSocketCalls({.call = platform::sim::SocketCall::kReceive,
                                  .error = platform::kSocketErrorConnectionReset,
                                  .port = kUdpPort});
  const Bytes bytes = Sequence(5);
  SendFrom(vci_, bytes);
  RunFor(10);
  // The failed receive took nothing; the datagram came with the next one.
  ExpectDelivered({bytes});
  EXPECT_EQ(link_->m_Udp.m_UdpCreated, 1u);
  EXPECT_EQ(link_->m_Connected, 1u);
  EXPECT_TRUE(LogLines().empty());
}

}  // namespace
}  // namespace driver::link
