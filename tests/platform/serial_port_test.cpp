// Serial ports: device names, open failures, bytes both ways, a burst read in pieces, a reader's
// wait ended by a release or a hang-up without spinning, and a write that times out. Each
// backend supplies the far end of the line (world.h).
#include "platform/serial_port.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"
#include "suite.h"
#include "world.h"

namespace suite {
namespace {

using platform::SerialPort;
using WriteResult = SerialPort::WriteResult;

// The reader's batch, as the driver reads.
constexpr int kReadBlock = 4500;

TEST(SerialPortNameTest, ShortFormUpToNineDeviceNamespaceFromTen) {
  struct Case {
    int number;
    size_t size;
    const char* name;
  };
  for (const Case& c : {Case{1, 16, "COM1"}, Case{9, 16, "COM9"}, Case{10, 16, "\\\\.\\COM10"},
                        Case{255, 16, "\\\\.\\COM255"}, Case{10, 6, "\\\\.\\C"}}) {
    char name[16] = "untouched";
    SerialPort::DeviceName(c.number, name, c.size);
    EXPECT_STREQ(name, c.name) << c.number << " in " << c.size << " bytes";
  }
}

class SerialPortTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    std::string why;
    peer = world::MakeSerialPeer(&number, &why);
    if (peer == nullptr) GTEST_SKIP() << why;
    ASSERT_TRUE(port.Open(number)) << port.LastError();
    ASSERT_TRUE(port.Configure(platform::SerialLineSettings{})) << port.LastError();
  }

  // Reads what the port gets until `count` bytes have come or a wait fails; the size of each
  // read goes to `reads`.
  std::string ReadUntil(size_t count, std::vector<int>* reads = nullptr) {
    std::string bytes;
    char buffer[kReadBlock];
    while (bytes.size() < count && port.WaitForBytes()) {
      const int n = port.Read(buffer, kReadBlock);
      if (n < 0) break;
      if (reads != nullptr && n > 0) reads->push_back(n);
      bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
  }

  // Runs `reader` on a thread of its own, and `meanwhile` here.
  void WithReader(const std::function<void()>& reader, const std::function<void()>& meanwhile) {
    platform::Thread thread;
    ASSERT_TRUE(thread.Start(reader));
    meanwhile();
    thread.Join();
  }

  // A reader's WaitForBytes, with `meanwhile` on this thread: what it returned, and LastError.
  struct WaitOutcome {
    bool waited = true;
    int error = 0;
  };
  WaitOutcome WaitWhile(const std::function<void()>& meanwhile) {
    WaitOutcome outcome;
    WithReader(
        [&] {
          outcome.waited = port.WaitForBytes();
          outcome.error = port.LastError();
        },
        meanwhile);
    return outcome;
  }

  int number = 0;
  std::unique_ptr<world::SerialPeer> peer;
  SerialPort port;
};

TEST_F(SerialPortTest, CarriesBytesBothWaysRaw) {
  // Flow-control and line-end characters pass as they are.
  const std::string to_pc("\x11\x13\r\n\x03\x00\xff", 7);
  ASSERT_TRUE(peer->Send(to_pc));
  EXPECT_EQ(ReadUntil(to_pc.size()), to_pc);
  EXPECT_EQ(port.BytesWaiting(), 0);
  char buffer[8];
  EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);  // nothing waiting: no block

  const std::string to_vci("\x02\x11\x13\n", 4);
  EXPECT_EQ(port.Write(to_vci.data(), static_cast<int>(to_vci.size()), kPatienceMs),
            WriteResult::kDone);
  EXPECT_EQ(peer->Receive(to_vci.size()), to_vci);
}

TEST_F(SerialPortTest, BurstBeyondOneReadComesInSeveralInOrder) {
  std::string burst(10000, '\0');
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<char>(i * 7 % 251);
  std::string received;
  std::vector<int> reads;
  WithReader([&] { received = ReadUntil(burst.size(), &reads); },
             [&] { EXPECT_TRUE(peer->Send(burst)); });
  EXPECT_TRUE(received == burst) << received.size() << " bytes of " << burst.size();
  EXPECT_GE(reads.size(), 3u);
  for (const int n : reads) EXPECT_LE(n, kReadBlock);
}

TEST_F(SerialPortTest, ReleaseEndsTheWaitWithoutSpinningAndIsNotLostBeforeIt) {
  const auto wall_start = std::chrono::steady_clock::now();
  const double cpu_start = platform::ProcessCpuSeconds();
  const WaitOutcome outcome = WaitWhile([&] {
    platform::Sleep(500);
    port.ReleaseWait();
  });
  const double cpu = platform::ProcessCpuSeconds() - cpu_start;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  EXPECT_FALSE(outcome.waited);
  EXPECT_EQ(outcome.error, platform::kDeviceErrorOperationAborted);
  if (!world::VirtualTime()) {
    EXPECT_LT(cpu, wall * 0.25) << cpu << " s of CPU in " << wall << " s of waiting";
  }
  // The release holds for later waits too, even with bytes waiting, until the next Open.
  ASSERT_TRUE(peer->Send("x"));
  platform::Sleep(100);  // it has come; the Configure after the next Open purges it
  EXPECT_FALSE(port.WaitForBytes());
  port.Close();
  ASSERT_TRUE(port.Open(number)) << port.LastError();
  ASSERT_TRUE(port.Configure(platform::SerialLineSettings{}));
  ASSERT_TRUE(peer->Send("y"));
  EXPECT_EQ(ReadUntil(1), "y");
}

TEST_F(SerialPortTest, WriteThatTheLineDoesNotTakeTimesOut) {
  peer->Stall();
  const std::vector<char> block(world::kStallBytes, 'w');
  const uint32_t start = platform::TickCount();
  EXPECT_EQ(port.Write(block.data(), static_cast<int>(block.size()), 300), WriteResult::kTimedOut);
  EXPECT_GE(MsSince(start), 300u * 4 / 5);
}

TEST_F(SerialPortTest, HangUpEndsTheWaitAndLaterCallsFail) {
  bool hung_up = false;
  const WaitOutcome outcome = WaitWhile([&] {
    platform::Sleep(200);
    hung_up = peer->HangUp();
    if (!hung_up) port.ReleaseWait();
  });
  if (!hung_up) GTEST_SKIP() << "this backend's line cannot hang up";
  EXPECT_FALSE(outcome.waited);
  EXPECT_EQ(outcome.error, platform::kDeviceErrorBrokenPipe);
  // A reader that waits again stops at once instead of spinning on a dead line.
  EXPECT_FALSE(port.WaitForBytes());
  char buffer[8];
  EXPECT_EQ(port.Read(buffer, sizeof buffer), platform::kDeviceFailed);
  EXPECT_EQ(port.Write("z", 1, 100), WriteResult::kFailed);
  EXPECT_EQ(port.LastError(), platform::kDeviceErrorBrokenPipe);
}

using SerialPortOpenTest = PlatformTest;

TEST_F(SerialPortOpenTest, PortThatDoesNotExistFailsWithFileNotFound) {
  SerialPort port;
  EXPECT_FALSE(port.Open(200));
  EXPECT_EQ(port.LastError(), platform::kDeviceErrorFileNotFound);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.Configure(platform::SerialLineSettings{}));
  EXPECT_EQ(port.Write("a", 1, 10), WriteResult::kFailed);
}

}  // namespace
}  // namespace suite
