// The simulated VCI on the sim backend's serial line, with the test as the PC on the other end
// of port 1: the same thread and virtual clock for both, as in the driver's component tests.
#include "vci_sim/sim_serial_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../../unit/vci_sim/harness.h"
#include "platform/serial_port.h"
#include "vci_sim/commands.h"

namespace vci_sim::test {
namespace {

constexpr int kPort = 1;

TEST(SimSerialLinkTest, SimulatorAnswersThePcOverTheLine) {
  platform::sim::Reset();
  Simulator sim;
  ASSERT_TRUE(sim.Start());
  ASSERT_TRUE(sim.Attach(std::make_unique<SimSerialLink>(sim.LinkEvents(), kPort)));
  EXPECT_TRUE(sim.LinkUp());

  platform::SerialPort pc;
  ASSERT_TRUE(pc.Open(kPort)) << pc.LastError();
  ASSERT_TRUE(pc.Configure(platform::SerialLineSettings{}));
  const Bytes frame = Frame(Packet(kReadSerial), protocol::kModeLastFrame, 1);
  ASSERT_EQ(pc.Write(frame.data(), static_cast<int>(frame.size()), 2000),
            platform::SerialPort::WriteResult::kDone);

  PacketCollector collector;
  FrameReceiver receiver{collector};
  const uint64_t end = platform::sim::Now() + 100;
  while (collector.packets.empty() && platform::sim::Now() < end) {
    platform::PumpMessages();
    platform::WaitForMessages(1);
    uint8_t buffer[4500];
    const int count = pc.Read(buffer, sizeof buffer);
    if (count > 0) receiver.Feed(std::span<const uint8_t>(buffer, static_cast<size_t>(count)));
  }
  ASSERT_EQ(collector.packets.size(), 1u) << sim.TheTranscript().Dump();
  EXPECT_EQ(ToHex(collector.packets[0]), "10 00 03 13 00 00 00 02 53 49 4D 30 30 30 30 31");
  EXPECT_NE(sim.TheTranscript().Dump().find("sim serial COM1"), std::string::npos)
      << sim.TheTranscript().Dump();
}

}  // namespace
}  // namespace vci_sim::test
