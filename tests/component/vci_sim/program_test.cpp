// The vci-sim program (posix backend, real time): against a plain listening socket on loopback it
// connects, answers one request, prints the transcript line, and ends cleanly on SIGINT; on the
// pseudo-terminal it makes and on the USB device folder it makes it answers one request, and
// the folder is gone again after SIGTERM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "../../unit/vci_sim/wire_helpers.h"
#include "platform/byte_stream.h"
#include "platform/clock.h"
#include "platform/pump.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace vci_sim::test {
namespace {

class Connection final : public platform::AsyncSocket {
 public:
  PacketCollector collector;
  FrameReceiver receiver{collector};

 private:
  void OnReceive(int) override {
    uint8_t buffer[4500];
    const int count = Receive(buffer, sizeof buffer);
    if (count > 0) receiver.Feed(std::span<const uint8_t>(buffer, static_cast<std::size_t>(count)));
  }
};

class Listener final : public platform::AsyncSocket {
 public:
  std::unique_ptr<Connection> connection;

 private:
  void OnAccept(int) override {
    auto accepted = std::make_unique<Connection>();
    if (Accept(*accepted)) connection = std::move(accepted);
  }
};

// Pumps until `done` or `ms` of real time passed.
template <class Done>
bool PumpUntil(Done done, uint32_t ms) {
  const uint32_t start = platform::TickCount();
  while (!done()) {
    if (platform::TickCount() - start > ms) return false;
    platform::WaitForMessages(50);
    platform::PumpMessages();
  }
  return true;
}

TEST(Program, ConnectsAnswersOneRequestAndPrintsItsTranscript) {
  ASSERT_TRUE(platform::SocketStartup());
  Listener listener;
  // A port of the system's choosing, so that runs side by side do not collide.
  ASSERT_TRUE(listener.Create(0, platform::AsyncSocket::Type::kStream,
                              platform::AsyncSocket::kEventsAll, "127.0.0.1"));
  ASSERT_TRUE(listener.Listen(1));
  const uint16_t port = listener.LocalPort();

  std::filesystem::create_directories(NOXA_TEST_SCRATCH_DIR);
  const std::string output = std::string(NOXA_TEST_SCRATCH_DIR) + "/transcript.txt";
  // SIGINT after 3 s; --preserve-status passes on the program's own exit status.
  const std::string command = std::string("timeout --preserve-status -s INT 3 ") + VCI_SIM_PROGRAM +
                              " --tcp 127.0.0.1:" + std::to_string(port) + " --transcript > " +
                              output + " 2>&1";
  int status = -1;
  platform::Thread program;
  ASSERT_TRUE(program.Start([&] { status = std::system(command.c_str()); }));

  ASSERT_TRUE(PumpUntil([&] { return listener.connection != nullptr; }, 2500));
  const Bytes frame = Frame(Packet(0x1303), protocol::kModeLastFrame, 1);
  ASSERT_EQ(listener.connection->Send(frame.data(), static_cast<int>(frame.size())),
            static_cast<int>(frame.size()));
  ASSERT_TRUE(PumpUntil([&] { return !listener.connection->collector.packets.empty(); }, 2000));
  EXPECT_EQ(ToHex(listener.connection->collector.packets[0]),
            "10 00 03 13 00 00 00 02 53 49 4D 30 30 30 30 31");
  program.Join();
  EXPECT_EQ(status, 0);

  std::ifstream file(output);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("PC>VCI 1303 ReadSerial"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("VCI>PC 1303 ReadSerial"), std::string::npos) << text.str();
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The PC's end of the line or pipe the program serves.
class PcStream final : public platform::ByteStream {
 public:
  PacketCollector collector;
  FrameReceiver receiver{collector};

 private:
  void OnReceive(int) override {
    uint8_t buffer[4500];
    for (int count; (count = Read(buffer, sizeof buffer)) > 0;) {
      receiver.Feed(std::span<const uint8_t>(buffer, static_cast<std::size_t>(count)));
    }
  }
};

const char* const kReadSerialAnswer = "10 00 03 13 00 00 00 02 53 49 4D 30 30 30 30 31";

// Runs the program with `arguments` until `signal` after `seconds`, its output in `output`.
void StartProgram(platform::Thread& program, int& status, const std::string& arguments,
                  const char* signal, int seconds, const std::string& output) {
  const std::string command = std::string("timeout --preserve-status -s ") + signal + " " +
                              std::to_string(seconds) + " " + VCI_SIM_PROGRAM + " " + arguments +
                              " > " + output + " 2>&1";
  ASSERT_TRUE(program.Start([&status, command] { status = std::system(command.c_str()); }));
}

// The first line the program printed, once it is there.
std::string FirstLine(const std::string& output) {
  std::string line;
  PumpUntil(
      [&] {
        const std::string text = ReadFile(output);
        const std::size_t end = text.find('\n');
        if (end != std::string::npos) line = text.substr(0, end);
        return end != std::string::npos;
      },
      2500);
  return line;
}

TEST(Program, PtyPrintsThePathThatThePcOpensAndAnswersThere) {
  std::filesystem::create_directories(NOXA_TEST_SCRATCH_DIR);
  const std::string output = std::string(NOXA_TEST_SCRATCH_DIR) + "/pty.txt";
  std::filesystem::remove(output);
  int status = -1;
  platform::Thread program;
  StartProgram(program, status, "--pty", "INT", 3, output);
  const std::string path = FirstLine(output);
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << ReadFile(output);

  PcStream line;
  ASSERT_TRUE(line.OpenSerialLine(path.c_str())) << line.LastError();
  const Bytes frame = Frame(Packet(0x1303), protocol::kModeLastFrame, 1);
  ASSERT_EQ(line.Write(frame.data(), static_cast<int>(frame.size())),
            static_cast<int>(frame.size()));
  ASSERT_TRUE(PumpUntil([&] { return !line.collector.packets.empty(); }, 2000));
  EXPECT_EQ(ToHex(line.collector.packets[0]), kReadSerialAnswer);
  program.Join();
  EXPECT_EQ(status, 0) << ReadFile(output);
}

TEST(Program, UsbRootMakesTheDeviceFolderAnswersThereAndRemovesItOnSigterm) {
  const std::string root =
      std::string(NOXA_TEST_SCRATCH_DIR) + "/usb-" + std::to_string(std::random_device{}());
  std::filesystem::create_directories(NOXA_TEST_SCRATCH_DIR);
  const std::string output = root + ".txt";
  int status = -1;
  platform::Thread program;
  StartProgram(program, status, "--usb-root " + root, "TERM", 3, output);
  const std::string device = FirstLine(output);
  ASSERT_EQ(device, root + "/{8E120C45-4968-4188-BA19-9A82361C8FA8}/vci-sim") << ReadFile(output);

  PcStream in;
  PcStream out;
  ASSERT_TRUE(in.OpenPipe((device + "/PIPE00").c_str(), platform::ByteStream::Direction::kIn,
                          platform::ByteStream::PipeEnd::kHost));
  ASSERT_TRUE(out.OpenPipe((device + "/PIPE01").c_str(), platform::ByteStream::Direction::kOut,
                           platform::ByteStream::PipeEnd::kHost));
  const Bytes frame = Frame(Packet(0x1303), protocol::kModeLastFrame, 1);
  ASSERT_EQ(out.Write(frame.data(), static_cast<int>(frame.size())),
            static_cast<int>(frame.size()));
  ASSERT_TRUE(PumpUntil([&] { return !in.collector.packets.empty(); }, 2000));
  EXPECT_EQ(ToHex(in.collector.packets[0]), kReadSerialAnswer);
  program.Join();
  EXPECT_EQ(status, 0) << ReadFile(output);
  EXPECT_FALSE(std::filesystem::exists(device));
  std::filesystem::remove_all(root);
}

TEST(Program, RefusesBadArgumentsClearly) {
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"--tcp nowhere", "--tcp: expected HOST:PORT, not nowhere"},
      {"--bogus", "unknown option --bogus"},
      {"--pty --udp 127.0.0.1:1", "exclude each other"},
      {"--usb-root", "--usb-root needs a value"},
      {"--serial /nonexistent/tty", "cannot open the serial line /nonexistent/tty (error 2)"},
      {"--scenario /nonexistent.txt", "cannot read /nonexistent.txt"},
  };
  std::filesystem::create_directories(NOXA_TEST_SCRATCH_DIR);
  const std::string output = std::string(NOXA_TEST_SCRATCH_DIR) + "/errors.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::string command =
        std::string(VCI_SIM_PROGRAM) + " " + c.arguments + " > " + output + " 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_NE(status, 0);
    std::ifstream file(output);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find(c.message), std::string::npos) << text.str();
  }
}

}  // namespace
}  // namespace vci_sim::test
