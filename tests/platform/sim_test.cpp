// What only the sim backend promises: a virtual clock that starts just before the tick count
// wraps, captured output, socket faults and send limits, a trace that repeats run for run, and
// the USB devices a test plugs in with their faults.
#include "platform/sim.h"

#include <chrono>

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/pump.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/usb.h"
#include "platform/window.h"
#include "suite.h"

namespace suite {
namespace {

using SimTest = PlatformTest;

TEST_F(SimTest, LongWaitsCostNoRealTimeAndTheTickCountWraps) {
  const auto real_start = std::chrono::steady_clock::now();
  const uint32_t start = platform::TickCount();
  EXPECT_EQ(start, platform::sim::kStartTick);

  // A timer keeps its period across the wrap, five seconds in.
  RecordingWindow window;
  ASSERT_TRUE(window.CreateTopLevel());
  ASSERT_TRUE(window.SetTimer(1, 2000));
  ASSERT_TRUE(PumpUntil([&] { return window.Count(Delivery::kTimer, 1) >= 4; }, 20000));
  ASSERT_TRUE(window.KillTimer(1));
  uint32_t previous = start;
  for (const Delivery& d : window.Log()) {
    if (d.kind != Delivery::kTimer) continue;
    EXPECT_EQ(d.tick - previous, 2000u);
    previous = d.tick;
  }
  EXPECT_LT(platform::TickCount(), start) << "the tick count did not wrap";

  const uint32_t wait_start = platform::TickCount();
  EXPECT_FALSE(platform::WaitForMessages(13000));
  EXPECT_EQ(MsSince(wait_start), 13000u);
  EXPECT_EQ(platform::sim::Now(), 21000u);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(2));
}

TEST_F(SimTest, CapturesDebugOutputAndMessageBoxes) {
  platform::DebugOutput("first line");
  platform::DebugOutput("second line");
  platform::ShowMessageBox("text", "caption");
  EXPECT_EQ(platform::sim::TakeDebugOutput(),
            (std::vector<std::string>{"first line", "second line"}));
  EXPECT_TRUE(platform::sim::TakeDebugOutput().empty());
  EXPECT_EQ(platform::sim::TakeMessageBoxes(), std::vector<std::string>{"caption: text"});
}

// A fault fails as many calls as it names, on its port and option only, and leaves the socket
// usable; a stream send under a limit takes what the limit allows and is told of room again.
TEST_F(SimTest, SocketFaultsFailTheCallsTheyNameAndLeaveTheSocketUsable) {
  using platform::AsyncSocket;
  using platform::sim::SocketCall;
  struct Server : AsyncSocket {
    AsyncSocket connection;
    std::vector<int> accepts;  // the error of each accept, 0 for the one that took the connection
    void OnAccept(int) override {
      accepts.push_back(Accept(connection) ? 0 : platform::SocketLastError());
    }
  } server;
  struct Client : AsyncSocket {
    int write_notes = 0;
    void OnSend(int) override { ++write_notes; }
  } client;
  constexpr auto kStream = AsyncSocket::Type::kStream;
  ASSERT_TRUE(server.Create(0, kStream, AsyncSocket::kEventsAll));
  const uint16_t port = server.LocalPort();
  platform::sim::FailSocketCalls({.call = SocketCall::kAccept,
                                  .error = platform::kSocketErrorConnectionReset,
                                  .count = 2,
                                  .port = port});
  platform::sim::FailSocketCalls({.call = SocketCall::kSetOption,
                                  .error = platform::kSocketErrorInvalidArgument,
                                  .option = AsyncSocket::Option::kSendBuffer});
  platform::sim::FailSocketCalls({.call = SocketCall::kReceive,
                                  .error = platform::kSocketErrorTimedOut,
                                  .port = static_cast<uint16_t>(port + 1)});
  ASSERT_TRUE(server.Listen(1));
  ASSERT_TRUE(client.Create(0, kStream, AsyncSocket::kEventsAll));
  ASSERT_TRUE(client.Connect("127.0.0.1", port));
  PumpFor(20);
  EXPECT_EQ(server.accepts, (std::vector<int>{platform::kSocketErrorConnectionReset,
                                              platform::kSocketErrorConnectionReset, 0}));

  EXPECT_TRUE(server.connection.SetOption(AsyncSocket::Option::kReceiveBuffer, 100));
  EXPECT_FALSE(server.connection.SetOption(AsyncSocket::Option::kSendBuffer, 100));
  EXPECT_EQ(platform::SocketLastError(), platform::kSocketErrorInvalidArgument);
  EXPECT_TRUE(server.connection.SetOption(AsyncSocket::Option::kSendBuffer, 100));

  platform::sim::SetStreamSendLimit(3);
  const int write_notes = client.write_notes;
  EXPECT_EQ(client.Send("ping", 4), 3);
  PumpFor(20);
  EXPECT_EQ(client.write_notes, write_notes + 1);
  char buffer[8] = {};
  EXPECT_EQ(server.connection.Receive(buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "pin");
}

// Timers, posts from another thread, a TCP exchange and a USB one, which all leave trace lines.
void Scenario() {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateTopLevel());
  ASSERT_TRUE(window.SetTimer(1, 70));
  ASSERT_TRUE(window.SetTimer(2, 110));
  platform::Thread poster;
  ASSERT_TRUE(poster.Start([&] {
    for (uintptr_t i = 0; i < 5; ++i) {
      platform::Sleep(45);
      window.Post(platform::kWmUser, i, 0);
    }
  }));

  struct Server : platform::AsyncSocket {
    platform::AsyncSocket connection;
    void OnAccept(int) override { Accept(connection); }
  } server;
  platform::AsyncSocket client;
  constexpr auto kStream = platform::AsyncSocket::Type::kStream;
  ASSERT_TRUE(platform::SocketStartup());
  ASSERT_TRUE(server.Create(0, kStream, platform::AsyncSocket::kEventsAll));
  ASSERT_TRUE(server.Listen(1));
  ASSERT_TRUE(client.Create(0, kStream, platform::AsyncSocket::kEventsAll));
  ASSERT_TRUE(client.Connect("127.0.0.1", server.LocalPort()));
  PumpFor(20);
  EXPECT_EQ(client.Send("ping", 4), 4);

  platform::sim::UsbDevice device("{8E120C45-4968-4188-BA19-9A82361C8FA8}", "vci");
  device.Plug();
  platform::DeviceFile to_device;
  ASSERT_TRUE(
      to_device.Open((device.Path() + "\\PIPE01").c_str(), platform::DeviceFile::kWrite, false));
  EXPECT_EQ(to_device.Write("ping", 4), 4);
  const uint8_t pong[] = {'p', 'o', 'n', 'g'};
  EXPECT_TRUE(device.Write("PIPE00", pong));
  PumpFor(400);
  poster.Join();
}

TEST_F(SimTest, TheSameTestGivesTheSameTrace) {
  Scenario();
  const std::vector<std::string> first = platform::sim::Trace();
  platform::sim::Reset();
  Scenario();
  const std::vector<std::string> second = platform::sim::Trace();
  EXPECT_GT(first.size(), 20u);
  EXPECT_EQ(first, second);
}

// ---- USB devices ----

constexpr const char* kUsbClass = "{8E120C45-4968-4188-BA19-9A82361C8FA8}";

std::string UsbLookup(uint32_t index) {
  std::string path;
  const platform::InterfaceLookup found = platform::FindDeviceInterface(kUsbClass, index, &path);
  return found == platform::InterfaceLookup::kFound    ? path
         : found == platform::InterfaceLookup::kNoMore ? "no more"
                                                       : "failed";
}

int UsbOpenError(const std::string& path, uint32_t access) {
  platform::DeviceFile file;
  return file.Open(path.c_str(), access, true) ? 0 : file.LastError();
}

TEST_F(SimTest, UsbDevicesAreListedInPluggingOrderAndTakeTheirFaults) {
  using platform::DeviceFile;
  platform::sim::UsbDevice b(kUsbClass, "b");
  platform::sim::UsbDevice a(kUsbClass, "a");
  b.Plug();
  a.Plug();
  EXPECT_EQ(UsbLookup(0), b.Path());
  EXPECT_EQ(UsbLookup(1), a.Path());
  a.SetPathUnreadable(true);
  EXPECT_EQ(UsbLookup(1), "failed");
  EXPECT_EQ(UsbLookup(2), "no more");
  a.SetPathUnreadable(false);

  b.SetPathLength(300);
  EXPECT_EQ(b.Path().size(), 300u);
  EXPECT_EQ(UsbLookup(0), b.Path());
  const std::string read_pipe = b.Path() + "\\PIPE00";
  const std::string write_pipe = b.Path() + "\\PIPE01";
  EXPECT_EQ(UsbOpenError(read_pipe, DeviceFile::kRead), 0);

  b.FailOpen("PIPE00", platform::kDeviceErrorUnmapped);
  b.FailOpen(nullptr, platform::kDeviceErrorAccessDenied);
  EXPECT_EQ(UsbOpenError(read_pipe, DeviceFile::kRead), platform::kDeviceErrorUnmapped);
  EXPECT_EQ(UsbOpenError(write_pipe, DeviceFile::kRead | DeviceFile::kWrite), 0);
  EXPECT_EQ(UsbOpenError(b.Path(), DeviceFile::kRead), platform::kDeviceErrorAccessDenied);
  b.FailOpen("PIPE00", 0);
  b.FailOpen(nullptr, 0);
  EXPECT_EQ(UsbOpenError(read_pipe, DeviceFile::kRead), 0);
  // A pipe opened for the way it does not carry.
  EXPECT_EQ(UsbOpenError(read_pipe, DeviceFile::kWrite), platform::kDeviceErrorAccessDenied);

  // Plugged again, it comes last, and what was opened before stays dead.
  DeviceFile old_reader;
  ASSERT_TRUE(old_reader.Open(read_pipe.c_str(), DeviceFile::kRead, true));
  b.Unplug();
  EXPECT_EQ(UsbOpenError(read_pipe, DeviceFile::kRead), platform::kDeviceErrorFileNotFound);
  b.Plug();
  EXPECT_EQ(UsbLookup(0), a.Path());
  EXPECT_EQ(UsbLookup(1), b.Path());
  char byte;
  EXPECT_EQ(old_reader.Read(&byte, 1), platform::kDeviceFailed);
  EXPECT_EQ(old_reader.LastError(), platform::kDeviceErrorBrokenPipe);
}

// Bytes cross one network latency later each way; what the host writes is announced in a pump of
// the thread that made the device, whichever thread wrote it.
TEST_F(SimTest, UsbBytesTakeTheLatencyAndReachTheDeviceInItsOwnersPump) {
  using platform::DeviceFile;
  platform::sim::SetNetworkLatency(7);
  platform::sim::UsbDevice device(kUsbClass, "vci");
  device.Plug();
  std::string taken;
  std::thread::id callback_thread;
  uint64_t callback_at = 0;
  device.SetReadable([&](const char* pipe) {
    EXPECT_STREQ(pipe, "PIPE01");
    callback_thread = std::this_thread::get_id();
    callback_at = platform::sim::Now();
    uint8_t buffer[16];
    const size_t n = device.Take(pipe, buffer);
    taken.append(reinterpret_cast<const char*>(buffer), n);
  });
  DeviceFile writer;
  ASSERT_TRUE(writer.Open((device.Path() + "\\PIPE01").c_str(), DeviceFile::kWrite, false));
  platform::Thread host;
  uint64_t written_at = 0;
  ASSERT_TRUE(host.Start([&] {
    written_at = platform::sim::Now();
    EXPECT_EQ(writer.Write("ping", 4), 4);
  }));
  host.Join();
  EXPECT_TRUE(PumpUntil([&] { return taken == "ping"; }));
  EXPECT_EQ(callback_thread, std::this_thread::get_id());
  EXPECT_EQ(callback_at, written_at + 7);

  DeviceFile reader;
  ASSERT_TRUE(reader.Open((device.Path() + "\\PIPE00").c_str(), DeviceFile::kRead, true));
  const uint8_t pong[] = {'p', 'o', 'n', 'g'};
  const uint64_t sent_at = platform::sim::Now();
  ASSERT_TRUE(device.Write("PIPE00", pong));
  EXPECT_FALSE(device.Write("PIPE01", pong));  // a pipe from the host
  char buffer[8] = {};
  EXPECT_EQ(reader.Read(buffer, sizeof buffer), 4);
  EXPECT_STREQ(buffer, "pong");
  EXPECT_EQ(platform::sim::Now(), sent_at + 7);
}

}  // namespace
}  // namespace suite
