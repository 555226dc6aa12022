// The sim's serial lines as a test sees them: what the PC did to its port, and the VCI's end
// with its latency, its lost bytes and its readable callback.
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_port.h"
#include "platform/sim.h"
#include "suite.h"

namespace suite {
namespace {

using platform::SerialPort;
using platform::sim::SerialLine;

using SimSerialLineTest = PlatformTest;

std::span<const uint8_t> Span(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST_F(SimSerialLineTest, ShowsWhatThePcDidToItsPort) {
  SerialLine line(1);
  SerialPort port;
  EXPECT_FALSE(line.PortOpen());
  ASSERT_TRUE(port.Open(1));
  SerialPort second;
  EXPECT_FALSE(second.Open(1));  // not shared
  EXPECT_EQ(second.LastError(), platform::kDeviceErrorAccessDenied);
  EXPECT_TRUE(line.PortOpen());
  EXPECT_FALSE(line.Settings().has_value());
  EXPECT_FALSE(line.Dtr());

  platform::SerialLineSettings settings;
  settings.baud_rate = 9600;
  settings.parity = 2;
  settings.xon_xoff = true;
  ASSERT_TRUE(port.Configure(settings));
  ASSERT_TRUE(line.Settings().has_value());
  EXPECT_EQ(line.Settings()->baud_rate, 9600u);
  EXPECT_EQ(line.Settings()->parity, 2);
  EXPECT_TRUE(line.Settings()->xon_xoff);
  EXPECT_TRUE(line.Dtr());
  EXPECT_EQ(line.Purges(), 1u);
  port.Purge();
  EXPECT_EQ(line.Purges(), 2u);
  port.DropDtr();
  EXPECT_FALSE(line.Dtr());

  settings.byte_size = 9;
  EXPECT_FALSE(port.Configure(settings));
  EXPECT_EQ(port.LastError(), platform::kDeviceErrorInvalidParameter);
  EXPECT_EQ(line.Settings()->byte_size, 8);  // the last settings applied stay
  port.Close();
  EXPECT_FALSE(line.PortOpen());
}

TEST_F(SimSerialLineTest, BytesCrossAfterTheLatencyWithLossAndACallbackOnTheMakersThread) {
  platform::sim::SetNetworkLatency(5);
  SerialLine line(1);
  std::vector<uint64_t> readable_at;
  bool off_thread = false;
  const std::thread::id maker = std::this_thread::get_id();
  line.SetReadable([&] {
    readable_at.push_back(platform::sim::Now());
    off_thread = off_thread || std::this_thread::get_id() != maker;
  });
  line.Write(Span("before the port is open"));  // lost, as on a real line
  PumpFor(10);
  SerialPort port;
  ASSERT_TRUE(port.Open(1));

  const uint64_t sent_at = platform::sim::Now();
  ASSERT_EQ(port.Write("abc", 3, 100), SerialPort::WriteResult::kDone);
  ASSERT_EQ(port.Write("de", 2, 100), SerialPort::WriteResult::kDone);
  EXPECT_TRUE(line.Take().empty());
  ASSERT_TRUE(PumpUntil([&] { return readable_at.size() == 2; }));
  EXPECT_EQ(readable_at[0], sent_at + 5);
  EXPECT_FALSE(off_thread);
  const std::vector<uint8_t> taken = line.Take();
  EXPECT_EQ(std::string(taken.begin(), taken.end()), "abcde");

  line.LoseNextBytes(2);
  line.Write(Span("12"));
  line.Write(Span("345"));
  EXPECT_EQ(port.BytesWaiting(), 0);
  PumpFor(5);
  char buffer[16];
  const int n = port.Read(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n > 0 ? n : 0)), "345");
}

}  // namespace
}  // namespace suite
