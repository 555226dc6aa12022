// The send path with a VCI on the in-memory network: the test connects to the link's TCP listener
// (or listens at the UDP peer address), and reads back what crossed the network.
#include <string>
#include <vector>

#include "link_fixture.h"
#include "platform/clock.h"
#include "platform/pump.h"
#include "platform/socket.h"

namespace driver::link::test {
namespace {

using platform::AsyncSocket;

const Bytes kKeepAlive{0x08, 0x00, 0x11, 0xE0, 0x00, 0x00, 0xF9, 0x00};
const Bytes kKeepAliveFirstFrame{0x02, 0x0D, 0x00, 0x80, 0x00, 0x01, 0x08, 0x00,
                                 0x11, 0xE0, 0x00, 0x00, 0xF9, 0x00, 0x03, 0x83};

class SendTest : public LinkTest {
 protected:
  // The VCI connected over TCP, the link started as PassThruOpen starts it.
  void ConnectTcp() {
    link_->m_VciCommType = kCommTcp;
    ASSERT_EQ(link_->StartComm(), 1);
    ASSERT_TRUE(vci_.Create(0, AsyncSocket::Type::kStream, 0));
    ASSERT_TRUE(vci_.Connect("127.0.0.1", platform::GetSettings().tcp_port));
    for (int i = 0; i < 10 && link_->m_Connected == 0; ++i) {
      platform::WaitForMessages(100);
      platform::PumpMessages();
    }
    ASSERT_EQ(link_->m_Connected, 1u);
    platform::sim::TakeDebugOutput();
    parent_->activity = 0;
  }

  // What reached the VCI's socket by now.
  Bytes Wire() {
    platform::Sleep(10);
    Bytes wire;
    uint8_t buffer[8192];
    for (int n; (n = vci_.Receive(buffer, sizeof buffer)) > 0;)
      wire.insert(wire.end(), buffer, buffer + n);
    return wire;
  }

  int Send(const Bytes& packet) { return link_->SendFrame(packet.data()); }

  AsyncSocket vci_;
};

TEST_F(SendTest, FirstFrameAfterAStartIsTheGoldenKeepAlive) {
  ConnectTcp();
  EXPECT_EQ(Send(kKeepAlive), 1);
  EXPECT_EQ(Hex(Wire()), Hex(kKeepAliveFirstFrame));
  EXPECT_EQ(parent_->activity, 2);
  const std::vector<std::string> debug = platform::sim::TakeDebugOutput();
  EXPECT_EQ(CountOf(debug, TraceLine("Kov2534DLL -> CUartCommKov::SendFrame "
                                     "CommDataBuff.FunctionID : E011  CurrentFrame : 0 \r\n")),
            1);
  EXPECT_EQ(CountOf(debug, TraceLine("Kov2534DLL ->SendPacket m_SendTotalDataLength = 8, "
                                     "m_SendFrameDataCounter = 0 SendDataLength = 8, "
                                     "ModeCode1 = 80\r\n")),
            1);
}

struct SizeCase {
  size_t packet_size;
  std::vector<size_t> slices;  // data bytes of each frame; only the last has mode 0x80
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.packet_size << " bytes"; }

class PacketSizeTest : public SendTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PacketSizeTest, CutIntoFramesOfAtMost1100Bytes) {
  ConnectTcp();
  const Bytes packet = PacketOfSize(GetParam().packet_size);
  EXPECT_EQ(Send(packet), 1);

  std::vector<Bytes> frames;
  size_t at = 0;
  for (size_t i = 0; i < GetParam().slices.size(); ++i) {
    const bool last = i + 1 == GetParam().slices.size();
    frames.push_back(MakeFrame(Slice(packet, at, GetParam().slices[i]),
                               last ? protocol::kModeLastFrame : 0, static_cast<uint8_t>(i + 1)));
    at += GetParam().slices[i];
  }
  EXPECT_EQ(Hex(Wire()), Hex(Join(frames)));
  EXPECT_EQ(parent_->activity, static_cast<int>(frames.size()) + 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PacketSizeTest,
                         ::testing::Values(SizeCase{1100, {1100}}, SizeCase{1101, {1100, 1}},
                                           SizeCase{4508, {1100, 1100, 1100, 1100, 108}}),
                         [](const auto& test) { return std::to_string(test.param.packet_size); });

TEST_F(SendTest, SequenceNumbersRunOnAcrossPacketsAndWrapAfter255) {
  ConnectTcp();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(Send(kKeepAlive), 1);
  const Bytes wire = Wire();
  ASSERT_EQ(wire.size(), 256 * kKeepAliveFirstFrame.size());
  for (size_t i = 0; i < 256; ++i) {
    EXPECT_EQ(wire[i * kKeepAliveFirstFrame.size() + protocol::kFrameSequenceOffset],
              static_cast<uint8_t>(i + 1))
        << "frame " << i;
  }
}

TEST_F(SendTest, PacketsThatCannotBeFramedWholeAreNotSent) {
  ConnectTcp();
  Bytes too_short = kKeepAlive;
  too_short[0] = 7;
  Bytes too_long = PacketOfSize(protocol::kMaxPacketSize);
  too_long.push_back(0);
  protocol::StoreU16(std::span(too_long).subspan<0, 2>(), protocol::kMaxPacketSize + 1);

  EXPECT_EQ(Send(too_short), 0);
  EXPECT_EQ(Send(too_long), 0);
  EXPECT_TRUE(Wire().empty());
  EXPECT_EQ(parent_->activity, 0);
  EXPECT_EQ(link_->m_Connected, 1u);
  EXPECT_TRUE(LogTexts().empty());
}

TEST_F(SendTest, WriteWithoutAConnectionLogsAndTearsTheLinkDown) {
  link_->m_VciCommType = kCommTcp;
  ASSERT_EQ(link_->StartComm(), 1);
  link_->m_Connected = 1;  // as the command layer's gate found it; no VCI has connected

  EXPECT_EQ(Send(PacketOfSize(1101)), 0);
  // The first frame failed, so the second was never tried.
  EXPECT_EQ(LogTexts(), std::vector<std::string>{LogText(log::kSendDataToByteError, 1108)});
  EXPECT_EQ(parent_->activity, 2);
  EXPECT_EQ(link_->m_Connected, 0u);
  EXPECT_EQ(CountOf(platform::sim::TakeDebugOutput(),
                    TraceLine("Kov2534DLL -> CUartCommKov::SendFrame SendData Error \r\n")),
            1);
}

// A socket write that takes less than it was given: a frame cut short or not sent is a failed
// frame write, so the rest of the packet stays unsent and the link goes down; a lone byte that
// fails is logged on its own and leaves the link up.
struct WriteFailureCase {
  const char* name;
  int32_t transport;
  int error;            // of the failing send, 0: none fails
  uint32_t send_limit;  // bytes a stream send takes at most, 0: all
  bool single_byte;
  const log::LogEntry<int>* socket_line;
  size_t wire_size;  // what reached the VCI
};

void PrintTo(const WriteFailureCase& c, std::ostream* out) { *out << c.name; }

class WriteFailureTest : public SendTest, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(WriteFailureTest, IsLoggedAndAFrameEndsTheLink) {
  const WriteFailureCase& c = GetParam();
  if (c.transport == kCommTcp) {
    ConnectTcp();
  } else {
    link_->m_VciCommType = kCommUdp;
    ASSERT_EQ(link_->StartComm(), 1);
    ASSERT_TRUE(
        vci_.Create(platform::GetSettings().udp_port, AsyncSocket::Type::kDatagram, 0, kUdpPeer));
    platform::sim::TakeDebugOutput();
  }
  platform::sim::FailSocketCalls({.call = platform::sim::SocketCall::kSend, .error = c.error});
  platform::sim::SetStreamSendLimit(c.send_limit);

  EXPECT_EQ(c.single_byte ? link_->SendByte(0x08) : Send(PacketOfSize(1101)), 0);
  // A send cut short has no error of its own; the line names it as would-block.
  std::vector<std::string> expected = {
      LogText(*c.socket_line, c.error != 0 ? c.error : platform::kSocketErrorWouldBlock)};
  if (!c.single_byte) expected.push_back(LogText(log::kSendDataToByteError, 1108));
  EXPECT_EQ(LogTexts(), expected);
  EXPECT_EQ(Wire().size(), c.wire_size);
  EXPECT_EQ(link_->m_Connected, c.single_byte ? 1u : 0u);
  EXPECT_EQ(CountOf(platform::sim::TakeDebugOutput(),
                    TraceLine("Kov2534DLL -> CUartCommKov::SendFrame SendData Error \r\n")),
            c.single_byte ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, WriteFailureTest,
    ::testing::Values(WriteFailureCase{"TcpFrameCutShort", kCommTcp, 0, 1000, false,
                                       &log::kTcpSendErrorNByte, 1000},
                      WriteFailureCase{"TcpFrameFails", kCommTcp, platform::kSocketErrorNoBuffers,
                                       0, false, &log::kTcpSendErrorNByte, 0},
                      WriteFailureCase{"UdpFrameFails", kCommUdp,
                                       platform::kSocketErrorHostUnreachable, 0, false,
                                       &log::kUdpSendErrorNByte, 0},
                      WriteFailureCase{"TcpByteFails", kCommTcp,
                                       platform::kSocketErrorConnectionAborted, 0, true,
                                       &log::kTcpSendError1Byte, 0},
                      WriteFailureCase{"UdpByteFails", kCommUdp, platform::kSocketErrorNetworkDown,
                                       0, true, &log::kUdpSendError1Byte, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SendTest, FramesGoToTheUdpPeer) {
  link_->m_VciCommType = kCommUdp;
  ASSERT_EQ(link_->StartComm(), 1);
  ASSERT_TRUE(
      vci_.Create(platform::GetSettings().udp_port, AsyncSocket::Type::kDatagram, 0, kUdpPeer));
  EXPECT_EQ(Send(kKeepAlive), 1);
  platform::Sleep(10);
  uint8_t datagram[64] = {};
  const int n = vci_.Receive(datagram, sizeof datagram);
  ASSERT_GT(n, 0);
  EXPECT_EQ(Hex(Bytes(datagram, datagram + n)), Hex(kKeepAliveFirstFrame));
}

TEST_F(SendTest, ReadFrameTakesAPacketAsItArrivesAndSendsNothingBack) {
  ConnectTcp();
  const Bytes answer = MakePacket(0x1003, {0x00});
  const Bytes frame = MakeFrame(answer, protocol::kModeLastFrame, 1);
  ASSERT_EQ(vci_.Send(frame.data(), static_cast<int>(frame.size())),
            static_cast<int>(frame.size()));

  const uint64_t start = platform::sim::Now();
  uint8_t buffer[protocol::kMaxPacketSize] = {};
  ASSERT_EQ(link_->ReadFrame(buffer, 5000), 1);
  EXPECT_LE(platform::sim::Now() - start, 2u);  // one network latency
  EXPECT_EQ(Hex(Bytes(buffer, buffer + answer.size())), Hex(answer));
  EXPECT_EQ(parent_->activity, 1);
  EXPECT_TRUE(Wire().empty());
  EXPECT_TRUE(LogTexts().empty());
}

}  // namespace
}  // namespace driver::link::test
