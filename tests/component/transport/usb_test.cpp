// The USB transport through the exports, on the sim backend's USB device: the choice of USB when
// the device is present, the start-up timers, the ready byte after each packet and the refusal
// byte, the device unplugged and plugged in again, and paths that do not fit the device path.
#include <optional>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "platform/sim.h"
#include "platform/window.h"

namespace driver::testing {
namespace {

constexpr char kReadPipe[] = "PIPE00";
constexpr char kWritePipe[] = "PIPE01";

class UsbTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    device_.emplace(transport::GUID_VCI_USB_INTERFACE, "vci");
    Start();
  }
  void TearDown() override {
    DriverTest::TearDown();
    device_.reset();
  }
  platform::sim::UsbDevice& Device() { return *device_; }
  uint32_t OpenOnUsb() {
    uint32_t device_id = 0;
    KovSetVCICommType(static_cast<int16_t>(link::kCommUsb));
    return PassThruOpen(&device_id);
  }
  // A packet of FunctionID `id` without payload, in one frame (`checksum_fault`: a wrong one).
  static Bytes Frame(uint16_t id, uint8_t sequence, bool checksum_fault = false) {
    const Bytes packet = EmptyPacket(id);
    Bytes frame(packet.size() + protocol::kFrameOverhead);
    frame.resize(protocol::EncodeFrame(frame, packet, protocol::kModeLastFrame, sequence));
    if (checksum_fault) frame.back() ^= 0xFF;
    return frame;
  }
  // What the PC wrote on the device's pipe from it, once it arrived.
  Bytes FromPc() {
    RunFor(10);
    uint8_t buffer[protocol::kFrameBufferSize];
    const size_t count = device_->Take(kWritePipe, buffer);
    return Bytes(buffer, buffer + count);
  }

  // Made after the fresh world of the test, which forgets every device.
  std::optional<platform::sim::UsbDevice> device_;
};

TEST_F(UsbTest, ThePresentDeviceIsChosenAndConnectsAfterThePollTheOpenAndTheReadyTimer) {
  Device().Plug();
  uint32_t device_id = 0;
  const uint64_t start = platform::sim::Now();
  ASSERT_EQ(PassThruOpen(&device_id), STATUS_NOERROR);
  EXPECT_EQ(Link().m_VciCommType, link::kCommUsb);
  EXPECT_GE(platform::sim::Now() - start, 300u + 300u + 500u);
  EXPECT_EQ(Link().m_Connected, 1u);
  EXPECT_EQ(KovCheckVCIUSB(), STATUS_NOERROR);
  EXPECT_EQ(PassThruClose(1), STATUS_NOERROR);
  EXPECT_EQ(KovCheckVCIUSB(), ERR_DEVICE_NOT_CONNECTED);
}

TEST_F(UsbTest, WithoutTheDeviceTcpIsChosenAndASetTypeStaysInForce) {
  Link().SelectTransport();
  EXPECT_EQ(Link().m_VciCommType, link::kCommTcp);
  Device().Plug();
  KovSetVCICommType(static_cast<int16_t>(link::kCommTcp));
  Link().SelectTransport();
  EXPECT_EQ(Link().m_VciCommType, link::kCommTcp);
  KovSetVCICommType(static_cast<int16_t>(link::kCommNone));
  Link().SelectTransport();
  EXPECT_EQ(Link().m_VciCommType, link::kCommUsb);
}

TEST_F(UsbTest, EachPacketIsAnsweredWithTheReadyByteAndAFaultWithTheRefusal) {
  Device().Plug();
  ASSERT_EQ(OpenOnUsb(), STATUS_NOERROR);
  FromPc();
  ASSERT_TRUE(Device().Write(kReadPipe, Frame(0x2001, 1)));
  EXPECT_EQ(FromPc(), Bytes{protocol::kUsbReady});

  ASSERT_TRUE(Device().Write(kReadPipe, Frame(0x2001, 2, true)));
  EXPECT_EQ(FromPc(), Bytes{protocol::kUsbError});

  // A frame cut off: the byte time-out refuses it.
  Bytes cut = Frame(0x2001, 3);
  cut.resize(cut.size() - 3);
  ASSERT_TRUE(Device().Write(kReadPipe, cut));
  RunFor(2100);
  EXPECT_EQ(FromPc(), Bytes{protocol::kUsbError});

  // The wireless settings program's code 100 refuses the next packet.
  ASSERT_NE(Comm().g_RidiRazMessage, 0u);
  ASSERT_TRUE(platform::BroadcastPost(Comm().g_RidiRazMessage, 100, 0));
  RunFor(10);
  ASSERT_EQ(Link().m_CommErrorFlag, 1u);
  ASSERT_TRUE(Device().Write(kReadPipe, Frame(0x2001, 4)));
  EXPECT_EQ(FromPc(), Bytes{protocol::kUsbError});
  EXPECT_EQ(Link().m_CommErrorFlag, 0u);
}

TEST_F(UsbTest, UnpluggingEndsTheLinkAndAReplugWorksAfterTheNextOpen) {
  Device().Plug();
  ASSERT_EQ(OpenOnUsb(), STATUS_NOERROR);
  Device().Unplug();
  RunFor(10);
  EXPECT_EQ(Link().m_Connected, 0u);
  ASSERT_FALSE(LogLines().empty());
  EXPECT_EQ(LogLines().back(), LogText(log::kUsbDestroyByVci));
  uint32_t serial[2] = {};
  EXPECT_EQ(KovReadSerial(serial), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(KovCheckVCIUSB(), ERR_DEVICE_NOT_CONNECTED);

  Device().Plug();
  ASSERT_EQ(OpenOnUsb(), STATUS_NOERROR);
  EXPECT_EQ(Link().m_Connected, 1u);
}

TEST_F(UsbTest, AnInterfaceThatCannotBeReadOrOpenedOrWhosePathIsTooLongIsSkipped) {
  platform::sim::UsbDevice unreadable(transport::GUID_VCI_USB_INTERFACE, "a");
  platform::sim::UsbDevice refusing(transport::GUID_VCI_USB_INTERFACE, "b");
  platform::sim::UsbDevice too_long(transport::GUID_VCI_USB_INTERFACE, "c");
  unreadable.SetPathUnreadable(true);
  refusing.FailOpen(nullptr, platform::kDeviceErrorAccessDenied);
  too_long.SetPathLength(256);
  for (platform::sim::UsbDevice* device : {&unreadable, &refusing, &too_long}) device->Plug();
  EXPECT_FALSE(Link().m_Usb.DevicePresent());
  Device().Plug();
  EXPECT_TRUE(Link().m_Usb.DevicePresent());
  EXPECT_EQ(std::string(Link().m_Usb.m_VciUsb.m_DevicePath), Device().Path());
}

TEST_F(UsbTest, APipeThatDoesNotOpenEndsTheStartUpWithItsLogLines) {
  Device().Plug();
  Device().FailOpen(kReadPipe, platform::kDeviceErrorAccessDenied);
  EXPECT_EQ(OpenOnUsb(), ERR_DEVICE_NOT_CONNECTED);
  const std::vector<std::string> lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      LogText(log::kUsbOpenReadError, int{platform::kDeviceErrorAccessDenied})),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), LogText(log::kUsbReadPipeOpenError)),
            lines.end());
  EXPECT_EQ(lines.back(), LogText(log::kOpenErrorUsb));
}

}  // namespace
}  // namespace driver::testing
