// The simulated VCI on the sim backend's USB device, with the test as the PC through the
// platform's USB device files: found by its interface class, a reader thread on its input pipe as
// the driver has, each packet held until the PC's ready byte, and the device unplugged when the
// link closes.
#include "vci_sim/sim_usb_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "../../unit/vci_sim/wire_helpers.h"
#include "platform/pump.h"
#include "platform/thread.h"
#include "platform/usb.h"
#include "vci_sim/commands.h"
#include "vci_sim/simulator.h"

namespace vci_sim::test {
namespace {

using platform::DeviceFile;

const Bytes kReadSerialAnswer = Hex("10 00 03 13 00 00 00 02 53 49 4D 30 30 30 30 31");

class SimUsbLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::Reset();
    sim = std::make_unique<Simulator>();
    ASSERT_TRUE(sim->Start());
    auto owned = std::make_unique<SimUsbLink>(sim->LinkEvents());
    link = owned.get();
    ASSERT_TRUE(sim->Attach(std::move(owned)));
    ASSERT_EQ(platform::FindDeviceInterface(kVciUsbInterfaceClass, 0, &path),
              platform::InterfaceLookup::kFound);
    ASSERT_TRUE(from_vci.Open((path + "\\" + kPipeToPc).c_str(), DeviceFile::kRead, true));
    ASSERT_TRUE(to_vci.Open((path + "\\" + kPipeFromPc).c_str(),
                            DeviceFile::kRead | DeviceFile::kWrite, false));
    ASSERT_TRUE(reader.Start([this] {
      uint8_t buffer[1024];
      int count;
      while ((count = from_vci.Read(buffer, sizeof buffer)) >= 0) {
        std::lock_guard<std::mutex> guard(lock);
        receiver.Feed(std::span<const uint8_t>(buffer, static_cast<std::size_t>(count)));
      }
      read_error = from_vci.LastError();
    }));
  }
  void TearDown() override {
    from_vci.CancelIo();
    reader.Join();
    if (HasFailure()) std::printf("transcript:\n%s", sim->TheTranscript().Dump().c_str());
    sim.reset();
  }
  bool Send(const Bytes& bytes) {
    return to_vci.Write(bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
  }
  Bytes Request(uint16_t id) { return Frame(Packet(id), protocol::kModeLastFrame, ++sequence); }
  std::size_t Answers() {
    std::lock_guard<std::mutex> guard(lock);
    return collector.packets.size();
  }
  template <class Done>
  bool PumpUntil(Done done, uint32_t ms = 3000) {
    const uint64_t end = platform::sim::Now() + ms;
    while (!done()) {
      if (platform::sim::Now() >= end) return false;
      platform::WaitForMessages(static_cast<uint32_t>(end - platform::sim::Now()));
      platform::PumpMessages();
    }
    return true;
  }

  std::unique_ptr<Simulator> sim;
  SimUsbLink* link = nullptr;
  std::string path;
  DeviceFile from_vci;
  DeviceFile to_vci;
  platform::Thread reader;
  std::mutex lock;
  PacketCollector collector;
  FrameReceiver receiver{collector};
  int read_error = 0;
  uint8_t sequence = 0;
};

TEST_F(SimUsbLinkTest, AnswersEachPacketAfterTheReadyByteOfTheOneBefore) {
  EXPECT_EQ(path, link->Device().Path());
  ASSERT_TRUE(Send(Request(kReadSerial)));
  ASSERT_TRUE(Send(Request(kReadSerial)));
  ASSERT_TRUE(PumpUntil([&] { return Answers() == 1 && sim->Received(kReadSerial) == 2; }));
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(Answers(), 1u) << "the second answer went out before the PC was ready";

  ASSERT_TRUE(Send({protocol::kUsbReady}));
  ASSERT_TRUE(PumpUntil([&] { return Answers() == 2; }));
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(ToHex(collector.packets[0]), ToHex(kReadSerialAnswer));
    EXPECT_EQ(ToHex(collector.packets[1]), ToHex(kReadSerialAnswer));
    EXPECT_TRUE(collector.errors.empty());
  }
  EXPECT_EQ(sim->ReceiveErrors(FrameReceiver::Error::kStrayByte), 0u);
  EXPECT_EQ(sim->Refusals(), 0u);
}

TEST_F(SimUsbLinkTest, ClosingTheLinkUnplugsTheDevice) {
  sim->Disconnect();
  reader.Join();
  EXPECT_EQ(read_error, platform::kDeviceErrorBrokenPipe);
  std::string none;
  EXPECT_EQ(platform::FindDeviceInterface(kVciUsbInterfaceClass, 0, &none),
            platform::InterfaceLookup::kNoMore);
  EXPECT_FALSE(Send(Request(kReadSerial)));
  EXPECT_EQ(to_vci.LastError(), platform::kDeviceErrorNoData);
}

}  // namespace
}  // namespace vci_sim::test
