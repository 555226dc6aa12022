// USB device interfaces from the host's side: the present devices of a class in order, the
// device and its pipes opened by path, bytes both ways, and reads that a cancel or the device
// going away ends. Where the backend lets a test make devices (posix, sim); on every backend,
// the class with no device and paths that do not exist.
#include "platform/usb.h"

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/thread.h"
#include "suite.h"
#include "world.h"

namespace suite {
namespace {

using platform::DeviceFile;
using platform::InterfaceLookup;

constexpr const char* kVciClass = "{8E120C45-4968-4188-BA19-9A82361C8FA8}";
constexpr const char* kOtherClass = "{00000000-1111-2222-3333-444444444444}";

std::string Lookup(const char* interface_class, uint32_t index) {
  std::string path;
  switch (platform::FindDeviceInterface(interface_class, index, &path)) {
    case InterfaceLookup::kFound:
      return path;
    case InterfaceLookup::kNoMore:
      return "no more";
    case InterfaceLookup::kFailed:
      return "failed";
  }
  return "?";
}

using UsbTest = PlatformTest;

TEST_F(UsbTest, NoDeviceOfTheClassAndPathsThatDoNotExistFailToOpen) {
  EXPECT_EQ(Lookup(kVciClass, 0), "no more");
  const std::string missing = std::string("\\\\?\\usb#vid_0000&pid_0000#none#") + kVciClass;
  for (const std::string& path : {missing, missing + "\\PIPE00"}) {
    SCOPED_TRACE(path);
    DeviceFile file;
    EXPECT_FALSE(file.Open(path.c_str(), DeviceFile::kRead | DeviceFile::kWrite, false));
    EXPECT_TRUE(file.LastError() == platform::kDeviceErrorFileNotFound ||
                file.LastError() == platform::kDeviceErrorPathNotFound)
        << file.LastError();
    EXPECT_FALSE(file.IsOpen());
  }
}

class UsbDeviceTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    if (!world::UsbTestDevices()) GTEST_SKIP() << "this backend has no devices a test can make";
    device = world::MakeUsbDevice(kVciClass, "dev-a");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(reader.Open((device->Path() + "\\PIPE00").c_str(), DeviceFile::kRead, true))
        << reader.LastError();
    ASSERT_TRUE(writer.Open((device->Path() + "\\PIPE01").c_str(),
                            DeviceFile::kRead | DeviceFile::kWrite, false))
        << writer.LastError();
  }

  // What one Read brings, or its error.
  std::string ReadOnce() {
    char buffer[64];
    const int n = reader.Read(buffer, sizeof buffer);
    if (n < 0) return "error " + std::to_string(reader.LastError());
    return std::string(buffer, static_cast<size_t>(n));
  }

  std::unique_ptr<world::UsbTestDevice> device;
  DeviceFile reader;
  DeviceFile writer;
};

TEST_F(UsbDeviceTest, PresentDevicesAreListedInOrderAndTheirPathsOpen) {
  auto second = world::MakeUsbDevice(kVciClass, "dev-b");
  ASSERT_NE(second, nullptr);
  auto other = world::MakeUsbDevice(kOtherClass, "dev-c");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(Lookup(kVciClass, 0), device->Path());
  EXPECT_EQ(Lookup(kVciClass, 1), second->Path());
  EXPECT_EQ(Lookup(kVciClass, 2), "no more");
  EXPECT_EQ(Lookup(kOtherClass, 0), other->Path());
  EXPECT_EQ(Lookup("{00000000-0000-0000-0000-000000000000}", 0), "no more");

  DeviceFile probe;
  EXPECT_TRUE(probe.Open(device->Path().c_str(), DeviceFile::kRead | DeviceFile::kWrite, false))
      << probe.LastError();
  DeviceFile missing_pipe;
  EXPECT_FALSE(missing_pipe.Open((device->Path() + "\\PIPE07").c_str(), DeviceFile::kRead, true));
  EXPECT_EQ(missing_pipe.LastError(), platform::kDeviceErrorFileNotFound);

  device->Remove();
  EXPECT_EQ(Lookup(kVciClass, 0), second->Path());
  EXPECT_EQ(Lookup(kVciClass, 1), "no more");
}

TEST_F(UsbDeviceTest, PipesCarryBytesBothWays) {
  ASSERT_EQ(writer.Write("request", 7), 7) << writer.LastError();
  std::string received;
  EXPECT_TRUE(PumpUntil([&] { return (received += device->Received()) == "request"; })) << received;

  ASSERT_TRUE(device->Send("answer"));
  std::string read;
  while (read.size() < 6 && !HasFailure()) {
    const std::string piece = ReadOnce();
    ASSERT_EQ(piece.rfind("error", 0), std::string::npos) << piece;
    read += piece;
  }
  EXPECT_EQ(read, "answer");

  // Each pipe carries one way.
  EXPECT_EQ(reader.Write("x", 1), platform::kDeviceFailed);
  EXPECT_EQ(reader.LastError(), platform::kDeviceErrorAccessDenied);
  char byte;
  EXPECT_EQ(writer.Read(&byte, 1), platform::kDeviceFailed);
  EXPECT_EQ(writer.LastError(), platform::kDeviceErrorAccessDenied);
}

TEST_F(UsbDeviceTest, CancelIoEndsABlockedReadWithoutSpinningAndTheReadsThatFollow) {
  std::string result;
  platform::Thread thread;
  const double cpu_start = platform::ProcessCpuSeconds();
  ASSERT_TRUE(thread.Start([&] { result = ReadOnce(); }));
  platform::Sleep(300);
  const double cpu = platform::ProcessCpuSeconds() - cpu_start;
  reader.CancelIo();
  thread.Join();
  EXPECT_EQ(result, "error 995");
  EXPECT_LT(cpu, 0.1) << "the blocked read used the CPU";

  ASSERT_TRUE(device->Send("late"));
  PumpFor(50);
  EXPECT_EQ(ReadOnce(), "error 995");
}

TEST_F(UsbDeviceTest, TheDeviceGoingAwayEndsABlockedReadAndFailsWrites) {
  std::string result;
  platform::Thread thread;
  ASSERT_TRUE(thread.Start([&] { result = ReadOnce(); }));
  platform::Sleep(100);
  device->Remove();
  thread.Join();
  EXPECT_EQ(result, "error 109");  // broken pipe
  EXPECT_EQ(ReadOnce(), "error 109");
  EXPECT_EQ(writer.Write("x", 1), platform::kDeviceFailed);
  EXPECT_EQ(writer.LastError(), platform::kDeviceErrorNoData);
}

}  // namespace
}  // namespace suite
