// The driver against the simulated VCI on the serial line and the USB device of the sim backend:
// a whole session of device commands and vehicle messages, and a stream that a host reads only
// after it has sent far more than the ring holds, read whole and in order: the flow control holds
// the serial reader's bytes, and on USB the ready byte that the VCI waits for after each packet.
// On USB also: each packet answered whatever cut it short or kept its answer from the VCI, and a
// device gone during the link's start-up.
#include <memory>
#include <string>
#include <vector>

#include "driver_vci_fixture.h"
#include "platform/sim.h"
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
// take whole (its bytes late, the host's close or a failed read cutting it short), whose ready
// byte it held back while its ring was full, or whose answer it could not write, is answered
// before the next command needs the VCI: the next command works, after a new open where the host
// closed or the pipe failed.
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
  // The first USB call of `kind` from now on fails.
  static void FailNextUsbCall(platform::sim::FailableCall kind) {
    platform::sim::StartCallSweep({.fail = {1}, .kinds = {kind}});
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

TEST_F(UsbPacketAnswerTest, AfterTheReadPipeFailedWhileItCame) {
  ASSERT_NO_FATAL_FAILURE(OpenConnected());
  FailNextUsbCall(platform::sim::FailableCall::kUsbRead);  // the read after the first piece
  SendSplitMessage(8, 5);
  RunFor(100);
  platform::sim::EndCallSweep();
  EXPECT_EQ(Link().m_Connected, 0u);
  ASSERT_FALSE(LogLines().empty());
  EXPECT_EQ(LogLines().back(), LogText(log::kUsbDestroyByVci));
  EXPECT_EQ(Vci().Refusals(), 1u);
  ASSERT_EQ(PassThruClose(1), STATUS_NOERROR);
  ASSERT_NO_FATAL_FAILURE(OpenConnected());
  ExpectACommandWorks();
}

TEST_F(UsbPacketAnswerTest, AfterTheWriteOfItsAnswerFailed) {
  const struct {
    const char* answer;
    uint32_t corrupt_checksum;
    log::LogEntry<> line;
  } kCases[] = {{"ready byte", 0, log::kReadySendError}, {"refusal", 1, log::kNakSendError}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer);
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    Vci().Faults().link.corrupt_checksum = c.corrupt_checksum;
    FailNextUsbCall(platform::sim::FailableCall::kUsbWrite);
    const uint8_t data[] = {0x00, 0x00, 0x07, 0xE8, 0x10, 0x00, 0x01};
    ASSERT_TRUE(Vci().SendVehicleMessage(vci_sim::kProtocolCan, data));
    RunFor(100);
    platform::sim::EndCallSweep();
    EXPECT_TRUE(Contains(LogLines(), LogText(c.line)));
    ASSERT_EQ(PassThruClose(1), STATUS_NOERROR);
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    ExpectACommandWorks();
    ASSERT_EQ(PassThruClose(1), STATUS_NOERROR);
  }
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

// The VCI lets go of its pipe in the 500 ms between the pipes' open and the link's start: the
// open fails as for a device that never came, and works again once the device is back.
class UsbStartUpTest : public DriverVciTest {
 protected:
  UsbStartUpTest() : DriverVciTest(Transport::kUsb) {}
};

TEST_F(UsbStartUpTest, ADeviceGoneBeforeTheLinkIsReadyFailsTheOpenAndTheNextOpenWorks) {
  // The poll finds the device at 300 ms and the pipes open at 600 ms; the ready timer is due at
  // 1100 ms.
  Later gone(800, [&] { Vci().Disconnect(); });
  uint32_t device_id = 7;
  EXPECT_EQ(Open(&device_id), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(device_id, 0u);
  EXPECT_EQ(Link().m_Connected, 0u);
  EXPECT_EQ(KovCheckVCIUSB(), ERR_DEVICE_NOT_CONNECTED);
  const std::vector<std::string> lines = LogLines();
  EXPECT_TRUE(Contains(lines, LogText(log::kUsbDestroyByVci)));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), LogText(log::kOpenErrorUsb));
  uint32_t serial[2] = {};
  EXPECT_EQ(KovReadSerial(serial), ERR_DEVICE_NOT_CONNECTED);

  ASSERT_TRUE(Vci().Attach(std::make_unique<vci_sim::SimUsbLink>(Vci().LinkEvents())));
  ASSERT_NO_FATAL_FAILURE(OpenConnected());
  EXPECT_EQ(KovCheckVCIUSB(), STATUS_NOERROR);
  EXPECT_EQ(KovReadSerial(serial), STATUS_NOERROR);
}

}  // namespace
}  // namespace driver::testing
