// The Linux driver end to end: libNOXA32_WL.so loaded by path as a host loads it, on the posix
// backend, against the vci-sim program over real loopback sockets and in real time. Each test runs
// in a process of its own (CTest runs them one per process), on ports of its own.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "passthru_host/driver.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace {

// Bounds for real time on a loaded machine; a healthy run takes a fraction of them.
constexpr uint32_t kAnswersWithinMs = 10000;
constexpr uint32_t kReadSliceMs = 2000;
constexpr uint32_t kWriteTimeoutMs = 1000;
constexpr std::size_t kCanIdSize = 4;

// The three requests the tests write, and what the simulator's vehicle answers to each, with the
// vehicle the scenario below sets up. The answers come 200 ms after their requests, after the
// write's confirmation: the driver's wait for that confirmation drops any other packet.
constexpr const char* kVehicle =
    "vehicle rpm 1234\nvehicle speed 57\nvehicle coolant 88\nvehicle delay 200\n";
struct Request {
  uint8_t pid;
  std::array<uint8_t, 4> answer;  // service, PID, value bytes (0 where the answer is shorter)
  std::size_t answer_size;
};
constexpr std::array<Request, 3> kRequests{{
    {0x0C, {0x41, 0x0C, 0x13, 0x48}, 4},  // 1234 rpm in quarter turns: 0x1348
    {0x0D, {0x41, 0x0D, 57, 0}, 3},
    {0x05, {0x41, 0x05, 88 + 40, 0}, 3},
}};

std::string Hex(const uint8_t* bytes, std::size_t size) {
  std::ostringstream out;
  for (std::size_t i = 0; i < size; ++i) {
    static const char digits[] = "0123456789ABCDEF";
    out << (i ? " " : "") << digits[bytes[i] >> 4] << digits[bytes[i] & 15];
  }
  return out.str();
}

// A port of the system's choosing, free when asked.
uint16_t FreePort(platform::AsyncSocket::Type type) {
  platform::AsyncSocket probe;
  if (!probe.Create(0, type, 0, "127.0.0.1")) return 0;
  return probe.LocalPort();
}

// The vci-sim program, started in the background and stopped by its process id.
class SimProcess {
 public:
  explicit SimProcess(std::string folder) : folder_(std::move(folder)) {}
  ~SimProcess() { Stop(); }

  bool Start(const std::string& arguments, const std::string& scenario) {
    std::ofstream(folder_ + "/scenario.txt") << scenario;
    // `timeout` bounds a run whose test died; it passes SIGINT on to the program.
    const std::string command = "timeout -s INT 120 " + std::string(VCI_SIM_PROGRAM) + " " +
                                arguments + " --scenario " + folder_ + "/scenario.txt" +
                                " --transcript > " + folder_ + "/vci-sim.log 2>&1 & echo $! > " +
                                folder_ + "/vci-sim.pid";
    if (std::system(command.c_str()) != 0) return false;
    std::ifstream(folder_ + "/vci-sim.pid") >> pid_;
    return !pid_.empty();
  }

  void Stop() {
    if (pid_.empty()) return;
    const std::string command =
        "kill -INT " + pid_ + " 2>/dev/null; timeout 10 tail --pid=" + pid_ + " -f /dev/null";
    std::system(command.c_str());
    pid_.clear();
  }

  std::string Log() const {
    std::ifstream file(folder_ + "/vci-sim.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  std::string folder_;
  std::string pid_;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::string(NOXA_TEST_SCRATCH_DIR) + "/" + info->name();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ + "/drive_c");
    std::filesystem::create_directories(folder_ + "/runtime");
    ASSERT_TRUE(platform::SocketStartup());
    tcp_port_ = FreePort(platform::AsyncSocket::Type::kStream);
    udp_port_ = FreePort(platform::AsyncSocket::Type::kDatagram);
    vci_udp_port_ = FreePort(platform::AsyncSocket::Type::kDatagram);
    ASSERT_NE(tcp_port_, 0);
    ASSERT_NE(udp_port_, 0);
    ASSERT_NE(vci_udp_port_, 0);
    // Read by the driver once, when it loads.
    setenv("NOXA_DRIVE_C", (folder_ + "/drive_c").c_str(), 1);
    setenv("NOXA_RUNTIME_DIR", (folder_ + "/runtime").c_str(), 1);
    setenv("NOXA_TCP_PORT", std::to_string(tcp_port_).c_str(), 1);
    setenv("NOXA_UDP_PORT", std::to_string(udp_port_).c_str(), 1);
    // The VCI on this host listens on a port of its own beside the PC's.
    setenv("NOXA_UDP_PEER", ("127.0.0.1:" + std::to_string(vci_udp_port_)).c_str(), 1);
    ASSERT_TRUE(driver_.Load(NOXA_DRIVER_LIBRARY)) << driver_.Error();
    sim_ = std::make_unique<SimProcess>(folder_);
  }

  void TearDown() override {
    sim_->Stop();
    if (HasFailure()) std::printf("--- vci-sim transcript ---\n%s", sim_->Log().c_str());
    driver_.Unload();
  }

  const passthru_host::DriverApi& Api() const { return driver_.Api(); }
  std::string Tcp() const { return "--tcp 127.0.0.1:" + std::to_string(tcp_port_); }
  std::string LastError() const { return passthru_host::LastErrorText(Api()); }

  // Opens on transport `comm_type` and connects ISO 15765.
  void Open(int16_t comm_type) {
    ASSERT_EQ(Api().KovSetVCICommType(comm_type), static_cast<uint32_t>(comm_type));
    ASSERT_EQ(Api().PassThruOpen(&device_), STATUS_NOERROR) << LastError();
  }
  void Connect() {
    ASSERT_EQ(Api().PassThruConnect(ISO15765, 0, &channel_), STATUS_NOERROR) << LastError();
  }
  void OpenAndConnect(int16_t comm_type) {
    ASSERT_NO_FATAL_FAILURE(Open(comm_type));
    ASSERT_NO_FATAL_FAILURE(Connect());
  }

  // The three requests of kRequests, written in one call.
  uint32_t WriteRequests() {
    for (std::size_t i = 0; i < kRequests.size(); ++i) {
      PASSTHRU_MSG& m = messages_[i];
      std::memset(&m, 0, sizeof m);
      m.ProtocolID = ISO15765;
      const uint8_t data[] = {0x00, 0x00, 0x07, 0xDF, 0x01, kRequests[i].pid};
      std::memcpy(m.Data, data, sizeof data);
      m.DataSize = sizeof data;
    }
    uint32_t count = kRequests.size();
    return Api().PassThruWriteMsgs(channel_, messages_.data(), &count, kWriteTimeoutMs);
  }

  // Reads until the answers to all three requests are in, in any order, then checks them.
  void ExpectAnswers() {
    std::array<bool, kRequests.size()> answered{};
    std::size_t answers = 0;
    const uint32_t start = platform::TickCount();
    while (answers < kRequests.size() && platform::TickCount() - start < kAnswersWithinMs) {
      uint32_t count = kRequests.size();
      const uint32_t status =
          Api().PassThruReadMsgs(channel_, messages_.data(), &count, kReadSliceMs);
      if (status == ERR_TIMEOUT) continue;
      ASSERT_EQ(status, STATUS_NOERROR) << LastError();
      for (uint32_t i = 0; i < count; ++i) {
        const PASSTHRU_MSG& m = messages_[i];
        const std::string bytes = Hex(m.Data, m.DataSize);
        ASSERT_GT(m.DataSize, kCanIdSize) << bytes;
        EXPECT_EQ(Hex(m.Data, kCanIdSize), "00 00 07 E8") << bytes;
        for (std::size_t r = 0; r < kRequests.size(); ++r) {
          if (m.Data[kCanIdSize + 1] != kRequests[r].pid) continue;
          EXPECT_EQ(bytes,
                    "00 00 07 E8 " + Hex(kRequests[r].answer.data(), kRequests[r].answer_size));
          EXPECT_FALSE(answered[r]) << "a second answer: " << bytes;
          answered[r] = true;
          ++answers;
        }
      }
    }
    EXPECT_EQ(answers, kRequests.size()) << "answers within " << kAnswersWithinMs << " ms";
  }

  void DisconnectAndClose() {
    EXPECT_EQ(Api().PassThruDisconnect(channel_), STATUS_NOERROR) << LastError();
    EXPECT_EQ(Api().PassThruClose(device_), STATUS_NOERROR) << LastError();
  }

  std::string folder_;
  uint16_t tcp_port_ = 0;
  uint16_t udp_port_ = 0;
  uint16_t vci_udp_port_ = 0;
  passthru_host::Driver driver_;
  std::unique_ptr<SimProcess> sim_;
  uint32_t device_ = 0;
  uint32_t channel_ = 0;
  std::array<PASSTHRU_MSG, kRequests.size()> messages_{};
};

TEST_F(EndToEnd, TcpOpenConnectWriteThreeReadTheAnswersDisconnectClose) {
  ASSERT_TRUE(sim_->Start(Tcp(), kVehicle));
  ASSERT_NO_FATAL_FAILURE(OpenAndConnect(2));
  ASSERT_EQ(WriteRequests(), STATUS_NOERROR) << LastError();
  ASSERT_NO_FATAL_FAILURE(ExpectAnswers());
  DisconnectAndClose();
}

// The PC's socket takes the UDP port on every address; the VCI its own port on 127.0.0.1.
TEST_F(EndToEnd, UdpOpenConnectWriteThreeReadTheAnswersDisconnectClose) {
  ASSERT_TRUE(sim_->Start("--udp 127.0.0.1:" + std::to_string(udp_port_) +
                              " --udp-local 127.0.0.1:" + std::to_string(vci_udp_port_),
                          kVehicle));
  // UDP has no handshake: what the PC sends before the VCI's socket is up is lost.
  const uint32_t start = platform::TickCount();
  while (sim_->Log().find("link up") == std::string::npos && platform::TickCount() - start < 5000) {
    platform::Sleep(20);
  }
  ASSERT_EQ(Api().KovSetVCICommType(3), 3u);
  ASSERT_EQ(Api().PassThruOpen(&device_), STATUS_NOERROR) << LastError();
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_EQ(WriteRequests(), STATUS_NOERROR) << LastError();
  ASSERT_NO_FATAL_FAILURE(ExpectAnswers());
  DisconnectAndClose();
}

// The VCI sends the first bytes of its write confirmation, then drops the connection. The write
// fails (the driver reports the answer that never came, or the lost connection); after the VCI
// has come back, a new open works end to end again.
TEST_F(EndToEnd, VciDropsTheConnectionMidPacket) {
  // Pieces of 5 bytes, 300 ms apart, so a frame takes several pieces; the connection ends after
  // the fifth packet from the PC (connect, link test, the three of the write), right after the
  // confirmation's first piece went out.
  ASSERT_TRUE(sim_->Start(
      Tcp(),
      std::string(kVehicle) + "link split 5 300\nlink close-after 5\nlink reconnect-delay 500\n"));
  ASSERT_NO_FATAL_FAILURE(OpenAndConnect(2));
  ASSERT_EQ(Api().KovVciCommTest(16), STATUS_NOERROR) << LastError();
  const uint32_t status = WriteRequests();
  EXPECT_NE(status, STATUS_NOERROR) << "a write whose confirmation was cut";
  EXPECT_EQ(Api().PassThruClose(device_), STATUS_NOERROR);

  ASSERT_EQ(Api().PassThruOpen(&device_), STATUS_NOERROR)
      << "open after the VCI came back: " << LastError();
  ASSERT_EQ(Api().PassThruConnect(ISO15765, 0, &channel_), STATUS_NOERROR) << LastError();
  ASSERT_EQ(WriteRequests(), STATUS_NOERROR) << LastError();
  ASSERT_NO_FATAL_FAILURE(ExpectAnswers());
  DisconnectAndClose();
}

}  // namespace
