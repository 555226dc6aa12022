// Byte streams (posix backend so far): a pseudo-terminal pair and a serial line on its far end,
// the device's and the host's ends of FIFOs, notifications once and on the opening thread, and
// the folder of a USB device interface.
#include "platform/byte_stream.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/usb.h"
#include "suite.h"

namespace suite {
namespace {

namespace fs = std::filesystem;
using platform::ByteStream;
using Direction = ByteStream::Direction;
using PipeEnd = ByteStream::PipeEnd;

// Counts its notifications; reads everything on OnReceive only when `drain` is set.
class CountingStream : public ByteStream {
 public:
  explicit CountingStream(bool drain = true) : drain_(drain) {}

  int receives = 0, sends = 0, closes = 0;
  bool off_thread = false;
  std::string bytes;
  int read_result = 0;  // of the last Read

  void Drain() {
    char buffer[256];
    while ((read_result = Read(buffer, sizeof buffer)) > 0) {
      bytes.append(buffer, static_cast<size_t>(read_result));
    }
  }
  bool Send(const std::string& text) {
    return Write(text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
  }

 protected:
  void OnReceive(int) override {
    Note();
    ++receives;
    if (drain_) Drain();
  }
  void OnSend(int) override {
    Note();
    ++sends;
  }
  void OnClose(int) override {
    Note();
    ++closes;
  }

 private:
  void Note() { off_thread = off_thread || std::this_thread::get_id() != owner_; }
  bool drain_;
  std::thread::id owner_ = std::this_thread::get_id();
};

class ByteStreamTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    folder = fs::temp_directory_path() / UniqueName("byte-stream");
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path folder;
};

TEST_F(ByteStreamTest, PseudoTerminalCarriesBytesBothWaysAndOutlivesItsFarEnd) {
  CountingStream near_end;
  char far_path[128];
  ASSERT_TRUE(near_end.OpenPseudoTerminal(far_path, sizeof far_path)) << near_end.LastError();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first opening of the far end" : "opened again");
    CountingStream far_end;
    ASSERT_TRUE(far_end.OpenSerialLine(far_path)) << far_end.LastError();
    ASSERT_TRUE(near_end.Send("to far"));
    ASSERT_TRUE(far_end.Send(std::string("\x02\x03\r\n\x11\x13", 6)));
    // Raw: no echo, no line editing, no flow-control characters taken out.
    EXPECT_TRUE(PumpUntil([&] { return far_end.bytes == "to far"; })) << far_end.bytes;
    EXPECT_TRUE(PumpUntil([&] { return near_end.bytes.size() == 6; }));
    EXPECT_EQ(near_end.bytes, std::string("\x02\x03\r\n\x11\x13", 6));
    near_end.bytes.clear();
    EXPECT_FALSE(far_end.off_thread);
  }
  PumpFor(100);
  EXPECT_EQ(near_end.closes, 0);
  EXPECT_TRUE(near_end.IsOpen());
}

TEST_F(ByteStreamTest, ReadNotificationComesOnceUntilTheNextRead) {
  CountingStream near_end(/*drain=*/false);
  char far_path[128];
  ASSERT_TRUE(near_end.OpenPseudoTerminal(far_path, sizeof far_path));
  CountingStream far_end;
  ASSERT_TRUE(far_end.OpenSerialLine(far_path));
  ASSERT_TRUE(far_end.Send("a"));
  ASSERT_TRUE(PumpUntil([&] { return near_end.receives == 1; }));
  ASSERT_TRUE(far_end.Send("b"));
  PumpFor(100);
  EXPECT_EQ(near_end.receives, 1);
  near_end.Drain();
  EXPECT_EQ(near_end.bytes, "ab");
  EXPECT_EQ(near_end.read_result, 0);  // nothing more waiting
  ASSERT_TRUE(far_end.Send("c"));
  EXPECT_TRUE(PumpUntil([&] { return near_end.receives == 2; }));
}

TEST_F(ByteStreamTest, DeviceEndsOfAPipeLiveWhileHostsComeAndGo) {
  platform::UsbDeviceInterface device;
  ASSERT_TRUE(device.Create(folder.string(), "class", "dev", {"PIPE00", "PIPE01"}));
  const std::string to_host = device.PipePath("PIPE00");
  const std::string from_host = device.PipePath("PIPE01");

  CountingStream device_out, device_in;
  ASSERT_TRUE(device_out.OpenPipe(to_host.c_str(), Direction::kOut, PipeEnd::kDevice));
  ASSERT_TRUE(device_in.OpenPipe(from_host.c_str(), Direction::kIn, PipeEnd::kDevice));
  // Written before any host reads: it waits in the pipe.
  ASSERT_TRUE(device_out.Send("early"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    CountingStream host_in, host_out;
    ASSERT_TRUE(host_in.OpenPipe(to_host.c_str(), Direction::kIn, PipeEnd::kHost));
    ASSERT_TRUE(host_out.OpenPipe(from_host.c_str(), Direction::kOut, PipeEnd::kHost));
    ASSERT_TRUE(host_out.Send("request"));
    EXPECT_TRUE(PumpUntil([&] { return device_in.bytes == "request"; })) << device_in.bytes;
    device_in.bytes.clear();
    ASSERT_TRUE(device_out.Send("answer"));
    const std::string expected = round == 0 ? "earlyanswer" : "answer";
    EXPECT_TRUE(PumpUntil([&] { return host_in.bytes == expected; })) << host_in.bytes;
  }
  PumpFor(100);
  EXPECT_EQ(device_in.closes, 0);
  EXPECT_EQ(device_out.closes, 0);
  // A direction a stream was not opened for is refused.
  EXPECT_EQ(device_in.Write("x", 1), platform::kDeviceFailed);
  EXPECT_EQ(device_in.LastError(), platform::kDeviceErrorInvalidParameter);
}

TEST_F(ByteStreamTest, HostEndsOfAPipeSeeTheDeviceGo) {
  platform::UsbDeviceInterface device;
  ASSERT_TRUE(device.Create(folder.string(), "class", "dev", {"PIPE00", "PIPE01"}));
  CountingStream host_out;
  // No device reads yet.
  EXPECT_FALSE(
      host_out.OpenPipe(device.PipePath("PIPE01").c_str(), Direction::kOut, PipeEnd::kHost));
  EXPECT_EQ(host_out.LastError(), platform::kDeviceErrorNotConnected);

  auto device_in = std::make_unique<CountingStream>();
  auto device_out = std::make_unique<CountingStream>();
  ASSERT_TRUE(
      device_in->OpenPipe(device.PipePath("PIPE01").c_str(), Direction::kIn, PipeEnd::kDevice));
  ASSERT_TRUE(
      device_out->OpenPipe(device.PipePath("PIPE00").c_str(), Direction::kOut, PipeEnd::kDevice));
  CountingStream host_in;
  ASSERT_TRUE(host_in.OpenPipe(device.PipePath("PIPE00").c_str(), Direction::kIn, PipeEnd::kHost));
  ASSERT_TRUE(
      host_out.OpenPipe(device.PipePath("PIPE01").c_str(), Direction::kOut, PipeEnd::kHost));
  ASSERT_TRUE(device_out->Send("last"));
  device_in.reset();
  device_out.reset();
  device.Remove();

  // What was sent before is still read; then the stream ends, once.
  EXPECT_TRUE(PumpUntil([&] { return host_in.closes == 1; }));
  EXPECT_EQ(host_in.bytes, "last");
  PumpFor(100);
  EXPECT_EQ(host_in.closes, 1);
  host_in.Drain();
  EXPECT_EQ(host_in.read_result, platform::kDeviceFailed);
  EXPECT_EQ(host_in.LastError(), platform::kDeviceErrorBrokenPipe);
  // A write with nobody reading fails, and the process lives on.
  EXPECT_EQ(host_out.Write("x", 1), platform::kDeviceFailed);
  EXPECT_EQ(host_out.LastError(), platform::kDeviceErrorNoData);
}

TEST_F(ByteStreamTest, FullPipeTakesPartAndTellsWhenItHasRoomAgain) {
  platform::UsbDeviceInterface device;
  ASSERT_TRUE(device.Create(folder.string(), "class", "dev", {"PIPE00"}));
  CountingStream writer, reader(/*drain=*/false);
  ASSERT_TRUE(
      writer.OpenPipe(device.PipePath("PIPE00").c_str(), Direction::kOut, PipeEnd::kDevice));
  ASSERT_TRUE(reader.OpenPipe(device.PipePath("PIPE00").c_str(), Direction::kIn, PipeEnd::kHost));
  const std::string block(4096, 'x');
  int taken = 0;
  size_t total = 0;
  while ((taken = writer.Write(block.data(), static_cast<int>(block.size()))) ==
         static_cast<int>(block.size())) {
    total += block.size();
  }
  ASSERT_GE(taken, 0);
  total += static_cast<size_t>(taken);
  PumpFor(100);
  EXPECT_EQ(writer.sends, 0);
  reader.Drain();
  EXPECT_EQ(reader.bytes.size(), total);
  EXPECT_TRUE(PumpUntil([&] { return writer.sends == 1; }));
  PumpFor(100);
  EXPECT_EQ(writer.sends, 1);
}

TEST_F(ByteStreamTest, OpeningWhatIsNoSerialLineOrNoPipeFailsClearly) {
  platform::UsbDeviceInterface device;
  ASSERT_TRUE(device.Create(folder.string(), "class", "dev", {"PIPE00"}));
  const std::string plain = (folder / "plain").string();
  { std::ofstream(plain) << "text"; }
  const struct {
    const char* name;
    bool serial;
    std::string path;
    int error;
  } cases[] = {
      {"serial line that is a FIFO", true, device.PipePath("PIPE00"),
       platform::kDeviceErrorNotSupported},
      {"serial line that is a file", true, plain, platform::kDeviceErrorNotSupported},
      {"serial line that is missing", true, (folder / "none").string(),
       platform::kDeviceErrorFileNotFound},
      {"pipe that is a file", false, plain, platform::kDeviceErrorNotSupported},
      {"pipe that is missing", false, (folder / "none").string(),
       platform::kDeviceErrorFileNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingStream stream;
    const bool opened = c.serial
                            ? stream.OpenSerialLine(c.path.c_str())
                            : stream.OpenPipe(c.path.c_str(), Direction::kIn, PipeEnd::kDevice);
    EXPECT_FALSE(opened);
    EXPECT_EQ(stream.LastError(), c.error);
    EXPECT_FALSE(stream.IsOpen());
  }
}

TEST_F(ByteStreamTest, UsbDeviceInterfaceFolderAppearsOnceAndGoesAgain) {
  const std::string root = (folder / "usb").string();
  platform::UsbDeviceInterface first, second, other;
  ASSERT_TRUE(first.Create(root, "{class}", "a", {"PIPE00", "PIPE01"}));
  EXPECT_EQ(first.Path(), root + "/{class}/a");
  EXPECT_TRUE(fs::is_fifo(first.PipePath("PIPE00")));
  EXPECT_TRUE(fs::is_fifo(first.PipePath("PIPE01")));
  std::string error;
  EXPECT_FALSE(second.Create(root, "{class}", "a", {"PIPE00"}, &error));
  EXPECT_NE(error.find("exists already"), std::string::npos) << error;
  EXPECT_TRUE(second.Path().empty());
  ASSERT_TRUE(other.Create(root, "{class}", "b", {"PIPE00"}));

  first.Remove();
  EXPECT_FALSE(fs::exists(root + "/{class}/a"));
  EXPECT_TRUE(fs::exists(root + "/{class}/b"));  // the class folder stays for b
  other.Remove();
  EXPECT_FALSE(fs::exists(root + "/{class}"));
}

}  // namespace
}  // namespace suite
