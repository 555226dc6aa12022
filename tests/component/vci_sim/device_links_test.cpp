// The simulated VCI on its serial and USB links (posix backend, real time), with the test as the
// PC: on a pseudo-terminal pair, and on the FIFOs of a USB device interface it makes, where each
// packet it sends waits for the PC's ready byte.
#include "vci_sim/device_links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "../../unit/vci_sim/wire_helpers.h"
#include "platform/byte_stream.h"
#include "platform/clock.h"
#include "platform/pump.h"
#include "vci_sim/commands.h"
#include "vci_sim/simulator.h"

namespace vci_sim::test {
namespace {

namespace fs = std::filesystem;
using platform::ByteStream;

constexpr uint32_t kPatienceMs = 3000;
// Long enough for a held packet to show up if the hold did not work.
constexpr uint32_t kQuietMs = 300;

// The PC's end of a line or pipe: collects the packets in what it reads.
class PcStream final : public ByteStream {
 public:
  PacketCollector collector;
  FrameReceiver receiver{collector};
  bool closed = false;

  bool Send(const Bytes& bytes) {
    return Write(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  }

 private:
  void OnReceive(int) override {
    uint8_t buffer[4500];
    for (int count; (count = Read(buffer, sizeof buffer)) > 0;) {
      receiver.Feed(std::span<const uint8_t>(buffer, static_cast<std::size_t>(count)));
    }
  }
  void OnClose(int) override { closed = true; }
};

template <class Done>
bool PumpUntil(Done done, uint32_t ms = kPatienceMs) {
  const uint32_t start = platform::TickCount();
  while (!done()) {
    if (platform::TickCount() - start > ms) return false;
    platform::WaitForMessages(20);
    platform::PumpMessages();
  }
  return true;
}

void PumpFor(uint32_t ms) {
  PumpUntil([] { return false; }, ms);
}

const Bytes kReadSerialAnswer = Hex("10 00 03 13 00 00 00 02 53 49 4D 30 30 30 30 31");

class DeviceLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.Start()); }
  void TearDown() override {
    if (HasFailure()) std::printf("transcript:\n%s", sim.TheTranscript().Dump().c_str());
  }
  Bytes Request(uint16_t id) { return Frame(Packet(id), protocol::kModeLastFrame, ++sequence); }

  Simulator sim;
  PcStream pc;
  uint8_t sequence = 0;
};

TEST_F(DeviceLinkTest, SerialLineAnswersOverAPseudoTerminalPairEitherSideMakes) {
  // The VCI makes the pair (--pty), or opens a line it is given (--serial), here the far end of
  // a pair the test makes.
  for (const bool vci_makes_pair : {true, false}) {
    SCOPED_TRACE(vci_makes_pair ? "pair made by the VCI" : "line given to the VCI");
    PcStream pc_line;
    char far_path[128] = "";
    if (!vci_makes_pair) {
      ASSERT_TRUE(pc_line.OpenPseudoTerminal(far_path, sizeof far_path));
    }
    auto owned = std::make_unique<SerialLink>(sim.LinkEvents(), far_path);
    SerialLink& link = *owned;
    ASSERT_TRUE(sim.Attach(std::move(owned))) << link.OpenError();
    ASSERT_TRUE(sim.LinkUp());
    if (vci_makes_pair) {
      ASSERT_EQ(link.FarPath().rfind("/dev/pts/", 0), 0u) << link.FarPath();
      ASSERT_TRUE(pc_line.OpenSerialLine(link.FarPath().c_str())) << pc_line.LastError();
    }
    const uint32_t before = sim.Received(kReadSerial);
    ASSERT_TRUE(pc_line.Send(Request(kReadSerial)));
    ASSERT_TRUE(PumpUntil([&] { return !pc_line.collector.packets.empty(); }));
    EXPECT_EQ(ToHex(pc_line.collector.packets[0]), ToHex(kReadSerialAnswer));
    EXPECT_EQ(sim.Received(kReadSerial), before + 1);
    EXPECT_TRUE(pc_line.collector.errors.empty());
    sim.Disconnect();
  }
}

TEST_F(DeviceLinkTest, SerialLineThatIsNoTtyIsRefused) {
  SerialLink link(sim.LinkEvents(), "/dev/null");
  EXPECT_FALSE(link.Open());
  EXPECT_EQ(link.OpenError(), platform::kDeviceErrorNotSupported);
  SerialLink missing(sim.LinkEvents(), "/nonexistent/tty");
  EXPECT_FALSE(missing.Open());
  EXPECT_EQ(missing.OpenError(), platform::kDeviceErrorFileNotFound);
}

class UsbLinkTest : public DeviceLinkTest {
 protected:
  void SetUp() override {
    DeviceLinkTest::SetUp();
    // A root of its own, so that runs side by side do not meet.
    root = (fs::temp_directory_path() / ("vci-sim-usb-" + std::to_string(std::random_device{}())))
               .string();
    fs::remove_all(root);
    auto owned = std::make_unique<UsbLink>(sim.LinkEvents(), root);
    link = owned.get();
    ASSERT_TRUE(sim.Attach(std::move(owned))) << link->OpenFailure();
    device = link->DevicePath();
    ASSERT_TRUE(pc.OpenPipe((device + "/" + kPipeToPc).c_str(), ByteStream::Direction::kIn,
                            ByteStream::PipeEnd::kHost))
        << pc.LastError();
    ASSERT_TRUE(pc_out.OpenPipe((device + "/" + kPipeFromPc).c_str(), ByteStream::Direction::kOut,
                                ByteStream::PipeEnd::kHost))
        << pc_out.LastError();
  }
  void TearDown() override {
    DeviceLinkTest::TearDown();
    fs::remove_all(root);
  }
  std::size_t Answers() const { return pc.collector.packets.size(); }

  std::string root;
  std::string device;
  UsbLink* link = nullptr;
  PcStream pc_out;
};

TEST_F(UsbLinkTest, DeviceFolderHoldsBothPipesWhileTheLinkIsOpen) {
  EXPECT_EQ(device, root + "/" + kVciUsbInterfaceClass + "/" + kUsbDeviceName);
  EXPECT_TRUE(fs::is_fifo(device + "/" + kPipeToPc));
  EXPECT_TRUE(fs::is_fifo(device + "/" + kPipeFromPc));
  // A second device of the same name cannot appear beside it.
  UsbLink second(sim.LinkEvents(), root);
  EXPECT_FALSE(second.Open());
  EXPECT_NE(second.OpenFailure().find("exists already"), std::string::npos) << second.OpenFailure();
  EXPECT_TRUE(fs::exists(device));

  sim.Disconnect();
  EXPECT_FALSE(fs::exists(device));
  EXPECT_FALSE(fs::exists(root + "/" + kVciUsbInterfaceClass));
  // The PC's read end sees the device go.
  EXPECT_TRUE(PumpUntil([&] { return pc.closed; }));
}

TEST_F(UsbLinkTest, EachPacketWaitsForTheReadyByteOfThePacketBefore) {
  ASSERT_TRUE(pc_out.Send(Request(kReadSerial)));
  ASSERT_TRUE(pc_out.Send(Request(kReadSerial)));
  ASSERT_TRUE(PumpUntil([&] { return Answers() == 1; }));
  ASSERT_TRUE(PumpUntil([&] { return sim.Received(kReadSerial) == 2; }));
  PumpFor(kQuietMs);
  EXPECT_EQ(Answers(), 1u) << "the second answer went out before the PC was ready";

  ASSERT_TRUE(pc_out.Send({protocol::kUsbReady}));
  ASSERT_TRUE(PumpUntil([&] { return Answers() == 2; }));
  EXPECT_EQ(ToHex(pc.collector.packets[1]), ToHex(kReadSerialAnswer));
  // The ready bytes are no stray bytes to the VCI's receiver.
  EXPECT_EQ(sim.ReceiveErrors(FrameReceiver::Error::kStrayByte), 0u);
  EXPECT_EQ(sim.Refusals(), 0u);
}

TEST_F(UsbLinkTest, ErrorByteCountsAsRefusedAndFreesTheNextPacket) {
  ASSERT_TRUE(pc_out.Send(Request(kReadSerial)));
  ASSERT_TRUE(pc_out.Send(Request(kReadSerial)));
  ASSERT_TRUE(PumpUntil([&] { return Answers() == 1 && sim.Received(kReadSerial) == 2; }));
  ASSERT_TRUE(pc_out.Send({protocol::kUsbError}));
  ASSERT_TRUE(PumpUntil([&] { return Answers() == 2; }));
  EXPECT_EQ(sim.Refusals(), 1u);
  EXPECT_NE(sim.TheTranscript().Dump().find("PC refused the packet (0xF8)"), std::string::npos);

  // An answer byte with nothing in flight is noted and changes nothing.
  ASSERT_TRUE(pc_out.Send({protocol::kUsbReady, protocol::kUsbReady}));
  ASSERT_TRUE(PumpUntil([&] {
    return sim.TheTranscript().Dump().find("0x08 while no packet awaited an answer") !=
           std::string::npos;
  }));
}

}  // namespace
}  // namespace vci_sim::test
