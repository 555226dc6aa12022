// Opening and closing the device through the exports, against the simulated VCI.
#include "driver_vci_fixture.h"

namespace driver::testing {
namespace {

TEST_F(DriverVciTest, TheVciIsRefusedUntilTheDriverListens) {
  RunFor(100);
  EXPECT_FALSE(Vci().LinkUp());
  EXPECT_EQ(Vci().Connections(), 0u);
}

TEST_F(DriverVciUdpTest, TheVciAnswersFromTheConfiguredPeerAddress) {
  ASSERT_TRUE(Vci().LinkUp());
  Link().m_VciCommType = link::kCommUdp;
  ASSERT_EQ(Link().StartComm(), 1);
  ASSERT_EQ(Link().m_Connected, 1u);
  command::Packet packet{};
  EXPECT_EQ(
      Comm().Exchange(packet, {0x1303}, &packet, 1000, command::Line(log::kReadVBattSendError),
                      command::Line(log::kReadVBattTimeout)),
      STATUS_NOERROR);
  EXPECT_EQ(Received(0x1303), 1u);
}

}  // namespace
}  // namespace driver::testing
