// The serial transport through the exports, on the sim backend's serial line: the open that
// connects at once or fails at once, the line settings, a reopen on the same port, bursts longer
// than one delivery, and the port closed with the link window.
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "platform/sim.h"
#include "vci_sim/commands.h"

namespace driver::testing {
namespace {

// A packet of `payload` bytes of FunctionID `id`.
Bytes PacketOf(uint16_t id, size_t payload) {
  Bytes packet(protocol::kPacketHeaderSize + payload, 0x5A);
  protocol::FinishPacket(packet, id, 0, payload);
  return packet;
}

// `packet` in one frame, as the VCI may send it.
Bytes FrameOf(const Bytes& packet, uint8_t sequence) {
  Bytes frame(packet.size() + protocol::kFrameOverhead);
  frame.resize(protocol::EncodeFrame(frame, packet, protocol::kModeLastFrame, sequence));
  return frame;
}

// The synchronous deliveries of serial bytes to the link window so far.
int SerialDeliveries() {
  int count = 0;
  for (const std::string& line : platform::sim::Trace()) {
    if (line.find(" S ") != std::string::npos && line.ends_with(" 472")) ++count;
  }
  return count;
}

class SerialTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    Start();
  }
  uint32_t OpenOnSerial(uint32_t* device_id) {
    KovSetVCICommType(static_cast<int16_t>(link::kCommSerial));
    return PassThruOpen(device_id);
  }
};

TEST_F(SerialTest, OpenConnectsAtOnceOnTheFirstPortWithTheLineSettings) {
  platform::sim::SerialLine line(1);
  uint32_t device_id = 0;
  const uint64_t start = platform::sim::Now();
  ASSERT_EQ(OpenOnSerial(&device_id), STATUS_NOERROR);
  EXPECT_EQ(device_id, 1u);
  EXPECT_LT(platform::sim::Now() - start, 100u) << "the open waited for the VCI";
  EXPECT_EQ(Link().m_Connected, 1u);
  EXPECT_TRUE(line.PortOpen());
  ASSERT_TRUE(line.Settings());
  EXPECT_EQ(line.Settings()->baud_rate, 115200u);
  EXPECT_EQ(line.Settings()->byte_size, 8u);
  EXPECT_EQ(line.Settings()->parity, 0u);
  EXPECT_EQ(line.Settings()->stop_bits, 0u);
  EXPECT_EQ(line.Settings()->in_queue, 16384u);
  EXPECT_TRUE(line.Dtr());

  // The close closes the port with its reader, and the next open opens it again.
  EXPECT_EQ(PassThruClose(1), STATUS_NOERROR);
  EXPECT_FALSE(line.PortOpen());
  EXPECT_FALSE(line.Dtr());
  ASSERT_EQ(OpenOnSerial(&device_id), STATUS_NOERROR);
  EXPECT_TRUE(line.PortOpen());
  EXPECT_EQ(Link().m_Connected, 1u);
  // A second open without a close first tears the link down, which leaves the port open: the
  // open closes it itself before it opens it again.
  ASSERT_EQ(OpenOnSerial(&device_id), STATUS_NOERROR);
  EXPECT_TRUE(line.PortOpen());
}

// A port that does not open stops the open before its wait: no device, and no log line.
TEST_F(SerialTest, OpenWithoutAPortFailsAtOnce) {
  uint32_t device_id = 7;
  const uint64_t start = platform::sim::Now();
  EXPECT_EQ(OpenOnSerial(&device_id), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_LT(platform::sim::Now() - start, 100u);
  EXPECT_EQ(device_id, 7u);
  EXPECT_EQ(Link().m_Connected, 0u);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(SerialTest, ABurstLongerThanOneDeliveryArrivesWholeInSeveral) {
  platform::sim::SerialLine line(1);
  uint32_t device_id = 0;
  ASSERT_EQ(OpenOnSerial(&device_id), STATUS_NOERROR);
  // Two packets of 4500 bytes: their frames make more than two deliveries' worth of bytes.
  const Bytes first = PacketOf(0x2001, 4500 - protocol::kPacketHeaderSize);
  const Bytes second = PacketOf(0x2002, 4500 - protocol::kPacketHeaderSize);
  Bytes burst = FrameOf(first, 1);
  const Bytes more = FrameOf(second, 2);
  burst.insert(burst.end(), more.begin(), more.end());
  ASSERT_GT(burst.size(), 2 * link::kMaxDeliverySize);
  const int before = SerialDeliveries();
  line.Write(burst);
  uint8_t packet[protocol::kMaxPacketSize] = {};
  ASSERT_EQ(Link().ReadFrame(packet, 1000), 1);
  EXPECT_EQ(Bytes(packet, packet + first.size()), first);
  ASSERT_EQ(Link().ReadFrame(packet, 1000), 1);
  EXPECT_EQ(Bytes(packet, packet + second.size()), second);
  EXPECT_GE(SerialDeliveries() - before, 3);
}

TEST_F(SerialTest, TheVciAnswersOverTheLineAndTheDriverStopsCleanly) {
  platform::sim::SerialLine line(1);
  uint32_t device_id = 0;
  ASSERT_EQ(OpenOnSerial(&device_id), STATUS_NOERROR);
  // What the PC writes reaches the VCI's end as frames.
  EXPECT_EQ(KovVciCommTest(16), ERR_FAILED);  // no VCI answers here
  RunFor(10);
  EXPECT_FALSE(line.Take().empty());
  owner::StopDriver();
  EXPECT_FALSE(line.PortOpen()) << "the port outlived the driver";
}

}  // namespace
}  // namespace driver::testing
