// The simulated VCI over the sim backend's network, with the test as the PC: a listening TCP
// socket the VCI connects to (and reconnects to), and a UDP socket.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../unit/vci_sim/harness.h"
#include "platform/socket.h"
#include "vci_sim/commands.h"

namespace vci_sim::test {
namespace {

constexpr uint16_t kPort = 30003;

// The PC's side: a connection socket that collects what the VCI sends.
class PcConnection final : public platform::AsyncSocket {
 public:
  PacketCollector collector;
  FrameReceiver receiver{collector};
  bool closed = false;
  std::vector<uint64_t> arrivals;  // virtual time of each delivery

 private:
  void OnReceive(int) override {
    uint8_t buffer[4500];
    const int count = Receive(buffer, sizeof buffer);
    if (count > 0) {
      arrivals.push_back(platform::sim::Now());
      receiver.Feed(std::span<const uint8_t>(buffer, static_cast<std::size_t>(count)));
    }
  }
  void OnClose(int) override { closed = true; }
};

class PcListener final : public platform::AsyncSocket {
 public:
  std::unique_ptr<PcConnection> connection;
  int accepted = 0;

 private:
  void OnAccept(int) override {
    connection = std::make_unique<PcConnection>();
    if (Accept(*connection)) ++accepted;
  }
};

class VciOverNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::Reset();
    ASSERT_TRUE(platform::SocketStartup());
    sim = std::make_unique<Simulator>();
    ASSERT_TRUE(sim->Start());
  }
  void TearDown() override {
    if (HasFailure()) std::printf("transcript:\n%s", sim->TheTranscript().Dump().c_str());
    sim.reset();
  }
  void Run(uint32_t ms) {
    const uint64_t end = platform::sim::Now() + ms;
    while (platform::sim::Now() < end) {
      platform::PumpMessages();
      platform::WaitForMessages(static_cast<uint32_t>(end - platform::sim::Now()));
    }
    platform::PumpMessages();
  }
  void Listen() {
    listener = std::make_unique<PcListener>();
    ASSERT_TRUE(listener->Create(kPort, platform::AsyncSocket::Type::kStream,
                                 platform::AsyncSocket::kEventsAll));
    ASSERT_TRUE(listener->Listen(1));
  }
  bool SendFrame(const Bytes& packet) {
    const Bytes frame = Frame(packet, protocol::kModeLastFrame, ++sequence);
    return listener->connection->Send(frame.data(), static_cast<int>(frame.size())) ==
           static_cast<int>(frame.size());
  }

  std::unique_ptr<Simulator> sim;
  std::unique_ptr<PcListener> listener;
  uint8_t sequence = 0;
};

TEST_F(VciOverNetwork, ConnectsAnswersAndRecordsTheTranscript) {
  Listen();
  ASSERT_TRUE(sim->ConnectTcp("127.0.0.1", kPort));
  Run(10);
  ASSERT_EQ(listener->accepted, 1);
  EXPECT_TRUE(sim->LinkUp());
  ASSERT_TRUE(SendFrame(Packet(kReadSerial)));
  Run(10);
  ASSERT_EQ(listener->connection->collector.packets.size(), 1u);
  EXPECT_EQ(ToHex(listener->connection->collector.packets[0]),
            "10 00 03 13 00 00 00 02 53 49 4D 30 30 30 30 31");
  const std::string transcript = sim->TheTranscript().Dump();
  EXPECT_NE(transcript.find("PC>VCI 1303 ReadSerial"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("VCI>PC 1303 ReadSerial payload=53 49 4D"), std::string::npos)
      << transcript;
}

TEST_F(VciOverNetwork, KeepsTryingUntilThePcListensAndReconnectsAfterAClose) {
  sim->Faults().link.reconnect_delay_ms = 500;
  ASSERT_FALSE(sim->LinkUp());
  sim->ConnectTcp("127.0.0.1", kPort);
  Run(1200);  // refused twice meanwhile
  EXPECT_FALSE(sim->LinkUp());
  Listen();
  Run(600);
  ASSERT_EQ(listener->accepted, 1);
  EXPECT_EQ(sim->Connections(), 1u);
}

TEST_F(VciOverNetwork, CloseAfterPacketsThenConnectAgain) {
  Listen();
  sim->Faults().link.reconnect_delay_ms = 500;
  sim->Faults().link.close_after_packets = 1;
  sim->ConnectTcp("127.0.0.1", kPort);
  Run(10);
  ASSERT_TRUE(SendFrame(Packet(kStopWriteMessages)));
  Run(10);
  EXPECT_EQ(listener->connection->collector.packets.size(), 1u);  // answered before the close
  EXPECT_TRUE(listener->connection->closed);
  EXPECT_FALSE(sim->LinkUp());
  Run(400);
  EXPECT_EQ(listener->accepted, 1);
  Run(200);
  EXPECT_EQ(listener->accepted, 2);
  EXPECT_EQ(sim->Connections(), 2u);
}

TEST_F(VciOverNetwork, SplitStreamArrivesInPiecesWithTheGap) {
  Listen();
  sim->Faults().link.split_size = 4;
  sim->Faults().link.split_gap_ms = 2100;  // longer than the PC's 2000-ms byte time-out
  sim->ConnectTcp("127.0.0.1", kPort);
  Run(10);
  ASSERT_TRUE(SendFrame(Packet(kStopWriteMessages)));  // a 17-byte answer frame: 5 pieces
  Run(10000);
  const auto& arrivals = listener->connection->arrivals;
  ASSERT_EQ(arrivals.size(), 5u);
  EXPECT_GE(arrivals[1] - arrivals[0], 2100u);
  EXPECT_EQ(listener->connection->collector.packets.size(), 1u);
}

TEST_F(VciOverNetwork, TheRestOfASplitFrameEndsWithTheConnectionItWasWrittenTo) {
  Listen();
  sim->Faults().link.split_size = 4;
  sim->Faults().link.split_gap_ms = 100;
  sim->ConnectTcp("127.0.0.1", kPort);
  Run(10);
  ASSERT_TRUE(SendFrame(Packet(kStopWriteMessages)));  // a 17-byte answer frame: 5 pieces
  Run(150);
  sim->Disconnect();
  sim->ConnectTcp("127.0.0.1", kPort);
  Run(1000);
  ASSERT_EQ(listener->accepted, 2);
  EXPECT_TRUE(listener->connection->arrivals.empty());
}

TEST_F(VciOverNetwork, BurstSplitIntoMorePiecesThanTheSchedulerHasSlotsArrivesWholeInOrder) {
  Listen();
  sim->Faults().link.split_size = 1;
  sim->Faults().link.split_gap_ms = 1;
  sim->ConnectTcp("127.0.0.1", kPort);
  Run(10);
  // Packets of 39 bytes, more in their frames, each byte a piece of its own.
  constexpr uint8_t kMessages = 12;
  static_assert(kMessages * 39 > Simulator::kMaxPendingActions);
  for (uint8_t n = 0; n < kMessages; ++n) {
    const uint8_t data[] = {0x00, 0x00, 0x07, 0xE8, 0x10, 0x00, n};
    sim->SendVehicleMessage(kProtocolIso15765, data);
  }
  Run(2000);
  const auto& packets = listener->connection->collector.packets;
  ASSERT_EQ(packets.size(), kMessages);
  for (uint8_t n = 0; n < kMessages; ++n) EXPECT_EQ(packets[n].back(), n);
}

TEST_F(VciOverNetwork, UdpDatagramsBothWaysAndDroppedOnes) {
  platform::AsyncSocket pc;
  ASSERT_TRUE(pc.Create(kPort, platform::AsyncSocket::Type::kDatagram,
                        platform::AsyncSocket::kEventRead, "127.0.0.1"));
  ASSERT_TRUE(sim->OpenUdp("127.0.0.1", kPort, "127.0.0.2", kPort));
  EXPECT_TRUE(sim->LinkUp());
  const Bytes frame = Frame(Packet(kReadSerial), protocol::kModeLastFrame, 1);
  sim->Faults().link.drop_datagrams = 1;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(pc.SendTo(frame.data(), static_cast<int>(frame.size()), "127.0.0.2", kPort),
              static_cast<int>(frame.size()));
  }
  Run(10);
  uint8_t buffer[1500];
  char from[32];
  uint16_t port = 0;
  int datagrams = 0;
  while (pc.ReceiveFrom(buffer, sizeof buffer, from, sizeof from, &port) > 0) ++datagrams;
  EXPECT_EQ(datagrams, 1);
  EXPECT_STREQ(from, "127.0.0.2");
  EXPECT_EQ(sim->Received(kReadSerial), 2u);
}

}  // namespace
}  // namespace vci_sim::test
