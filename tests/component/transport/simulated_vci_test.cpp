// The driver against the simulated VCI on the serial line and the USB device of the sim backend:
// a whole session of device commands and vehicle messages, and a stream that a host reads only
// after it has sent far more than the ring holds, read whole and in order: the flow control holds
// the serial reader's bytes, and on USB the ready byte that the VCI waits for after each packet.
#include <vector>

#include "driver_vci_fixture.h"
#include "vci_sim/commands.h"

namespace driver::testing {
namespace {

class SimulatedVciTest : public DriverVciTest,
                         public ::testing::WithParamInterface<DriverVciTest::Transport> {
 protected:
  SimulatedVciTest() : DriverVciTest(GetParam()) {}
};

TEST_P(SimulatedVciTest, ASessionOfDeviceCommandsAndVehicleMessages) {
  ASSERT_NO_FATAL_FAILURE(OpenConnected());
  char firmware[4497] = {};
  float number = 0;
  EXPECT_EQ(KovFWVersion(firmware, &number), STATUS_NOERROR);
  EXPECT_STREQ(firmware, "2.10");
  uint32_t serial[2] = {};
  EXPECT_EQ(KovReadSerial(serial), STATUS_NOERROR);
  uint32_t channel = 0;
  ASSERT_EQ(PassThruConnect(vci_sim::kProtocolIso15765, 0, &channel), STATUS_NOERROR);
  PASSTHRU_MSG request{};
  request.ProtocolID = ISO15765;
  const uint8_t bytes[] = {0x00, 0x00, 0x07, 0xDF, 0x01, 0x0C};
  std::copy(std::begin(bytes), std::end(bytes), request.Data);
  request.DataSize = sizeof bytes;
  uint32_t count = 1;
  ASSERT_EQ(PassThruWriteMsgs(channel, &request, &count, 1000), STATUS_NOERROR);
  PASSTHRU_MSG answer{};
  count = 1;
  ASSERT_EQ(PassThruReadMsgs(channel, &answer, &count, 2000), STATUS_NOERROR);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(answer.Data[4], 0x41);
  EXPECT_EQ(answer.Data[5], 0x0C);
  EXPECT_EQ(PassThruDisconnect(channel), STATUS_NOERROR);
  EXPECT_EQ(PassThruClose(1), STATUS_NOERROR);
}

TEST_P(SimulatedVciTest, AStreamIsReadWholeAndInOrder) {
  ASSERT_NO_FATAL_FAILURE(OpenConnected());
  uint32_t channel = 0;
  ASSERT_EQ(PassThruConnect(vci_sim::kProtocolCan, 0, &channel), STATUS_NOERROR);
  constexpr uint32_t kMessages = 600;
  vci_sim::Stream stream;
  stream.protocol_id = vci_sim::kProtocolCan;
  stream.count = kMessages;
  Vci().StartStream(stream);
  RunFor(1000);  // the host is busy elsewhere
  std::vector<PASSTHRU_MSG> batch(50);
  uint32_t received = 0;
  uint32_t last_stamp = 0;
  while (received < kMessages) {
    uint32_t count = static_cast<uint32_t>(batch.size());
    if (PassThruReadMsgs(channel, batch.data(), &count, 1000) != STATUS_NOERROR) break;
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_GE(batch[i].Timestamp, last_stamp) << "message " << received + i << " out of order";
      last_stamp = batch[i].Timestamp;
    }
    received += count;
  }
  EXPECT_EQ(received, kMessages);
  EXPECT_EQ(Vci().StreamSent(), kMessages);
}

INSTANTIATE_TEST_SUITE_P(Transports, SimulatedVciTest,
                         ::testing::Values(DriverVciTest::Transport::kSerial,
                                           DriverVciTest::Transport::kUsb),
                         [](const auto& param_info) {
                           return param_info.param == DriverVciTest::Transport::kSerial ? "Serial"
                                                                                        : "Usb";
                         });

// On USB the VCI sends nothing after a packet until the PC answers it. A packet the PC could not
// take whole, or whose ready byte it held back while its ring was full, is answered before the
// next command needs the VCI: the next command works, after a new open where the host closed.
class UsbPacketAnswerTest : public DriverVciTest {
 protected:
  UsbPacketAnswerTest() : DriverVciTest(Transport::kUsb) {}
  // The VCI sends one vehicle message in pieces of `piece` bytes, `gap_ms` apart.
  void SendSplitMessage(uint32_t piece, uint32_t gap_ms) {
    Vci().Faults().link.split_size = piece;
    Vci().Faults().link.split_gap_ms = gap_ms;
    const uint8_t data[] = {0x00, 0x00, 0x07, 0xE8, 0x10, 0x00, 0x01};
    ASSERT_TRUE(Vci().SendVehicleMessage(vci_sim::kProtocolCan, data));
  }
  void ExpectACommandWorks() {
    Vci().Faults().link = {};
    uint32_t serial[2] = {};
    EXPECT_EQ(KovReadSerial(serial), STATUS_NOERROR);
  }
};

TEST_F(UsbPacketAnswerTest, AfterTheByteTimeOutRefusedIt) {
  ASSERT_NO_FATAL_FAILURE(OpenConnected());
  SendSplitMessage(8, 2100);
  RunFor(10000);
  EXPECT_GE(Vci().Refusals(), 1u);
  ExpectACommandWorks();
}

TEST_F(UsbPacketAnswerTest, AfterTheHostClosedTheDeviceWhileItCame) {
  ASSERT_NO_FATAL_FAILURE(OpenConnected());
  SendSplitMessage(1, 5);
  RunFor(50);
  ASSERT_EQ(PassThruClose(1), STATUS_NOERROR);
  RunFor(1000);
  ASSERT_NO_FATAL_FAILURE(OpenConnected());
  ExpectACommandWorks();
}

TEST_F(UsbPacketAnswerTest, AfterTheHostClosedTheDeviceWhileTheReadyByteWaitedForRoom) {
  ASSERT_NO_FATAL_FAILURE(OpenConnected());
  const uint8_t data[] = {0x00, 0x00, 0x07, 0xE8, 0x10, 0x00, 0x01};
  for (int32_t i = 0; i < link::CUartCommKov::kReceiveHighWater + 5; ++i) {
    ASSERT_TRUE(Vci().SendVehicleMessage(vci_sim::kProtocolCan, data));
  }
  RunFor(1000);  // the host reads none of them
  ASSERT_EQ(Link().m_CommDataTempCount, link::CUartCommKov::kReceiveHighWater);
  ASSERT_EQ(PassThruClose(1), STATUS_NOERROR);
  ASSERT_NO_FATAL_FAILURE(OpenConnected());
  ExpectACommandWorks();
}

}  // namespace
}  // namespace driver::testing
