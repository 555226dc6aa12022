#include "integration_setup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"
#include "test_support/scratch.h"

namespace integration {
namespace {

// A port of the system's choosing, free when asked; 0 when none was given.
uint16_t FreePort(platform::AsyncSocket::Type type) {
  platform::AsyncSocket probe;
  if (!probe.Create(0, type, 0, "127.0.0.1")) return 0;
  return probe.LocalPort();
}

// The folders RunFolder made for the running test, removed when the test passed and kept for a
// look when it failed.
class RunFolderRemover final : public ::testing::EmptyTestEventListener {
 public:
  static RunFolderRemover& Installed() {
    static RunFolderRemover* const remover = [] {
      auto* made = new RunFolderRemover;
      ::testing::UnitTest::GetInstance()->listeners().Append(made);  // which owns it
      return made;
    }();
    return *remover;
  }

  void Remember(const std::string& folder) { folders_.push_back(folder); }

  void OnTestEnd(const ::testing::TestInfo& info) override {
    for (const std::string& folder : folders_) {
      if (info.result()->Passed()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
      } else {
        std::printf("the test's folder: %s\n", folder.c_str());
      }
    }
    folders_.clear();
  }

 private:
  std::vector<std::string> folders_;
};

}  // namespace

std::string RunFolder(const std::string& name) {
  const std::string folder =
      driver::test_support::FreshRunFolder(NOXA_TEST_SCRATCH_DIR, name).string();
  RunFolderRemover::Installed().Remember(folder);
  return folder;
}

std::optional<TestSettings> MakeTestSettings(const std::string& name) {
  TestSettings settings;
  settings.folder = RunFolder(name);
  // The folder of the driver's marker files, as an installed system has it.
  std::filesystem::create_directories(settings.MarkerFolder());
  std::filesystem::create_directories(settings.folder + "/runtime");
  if (!platform::SocketStartup()) return std::nullopt;
  settings.tcp_port = FreePort(platform::AsyncSocket::Type::kStream);
  settings.udp_port = FreePort(platform::AsyncSocket::Type::kDatagram);
  if (settings.tcp_port == 0 || settings.udp_port == 0) return std::nullopt;
  setenv("NOXA_DRIVE_C", settings.DriveC().c_str(), 1);
  setenv("NOXA_RUNTIME_DIR", (settings.folder + "/runtime").c_str(), 1);
  setenv("NOXA_TCP_PORT", std::to_string(settings.tcp_port).c_str(), 1);
  setenv("NOXA_UDP_PORT", std::to_string(settings.udp_port).c_str(), 1);
  unsetenv("NOXA_UDP_PEER");
  setenv("NOXA_COM1", settings.SerialDevice().c_str(), 1);
  setenv("NOXA_USB_ROOT", settings.UsbRoot().c_str(), 1);
  return settings;
}

bool SimProcess::Start(const std::string& arguments, const std::string& scenario) {
  std::ofstream(folder_ + "/scenario.txt") << scenario;
  // `timeout` bounds a run whose test died; it passes SIGINT on to the program.
  const std::string command = "timeout -s INT 120 " + std::string(VCI_SIM_PROGRAM) + " " +
                              arguments + " --scenario " + folder_ + "/scenario.txt" +
                              " --transcript >> " + folder_ + "/vci-sim.log 2>&1 & echo $! > " +
                              folder_ + "/vci-sim.pid";
  if (std::system(command.c_str()) != 0) return false;
  std::ifstream(folder_ + "/vci-sim.pid") >> pid_;
  return !pid_.empty();
}

bool SimProcess::StartOnUdp(uint16_t pc_port, const std::string& arguments,
                            const std::string& scenario) {
  if (!Start("--udp 127.0.0.1:" + std::to_string(pc_port) + " --udp-local 127.0.0.1:0 " + arguments,
             scenario)) {
    return false;
  }
  const std::string address = FirstLine();
  return !address.empty() && setenv("NOXA_UDP_PEER", address.c_str(), 1) == 0;
}

void SimProcess::Stop() {
  if (pid_.empty()) return;
  const std::string command =
      "kill -INT " + pid_ + " 2>/dev/null; timeout 10 tail --pid=" + pid_ + " -f /dev/null";
  std::system(command.c_str());
  pid_.clear();
}

std::string SimProcess::Log() const {
  std::ifstream file(folder_ + "/vci-sim.log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string SimProcess::FirstLine() const {
  const uint32_t start = platform::TickCount();
  do {
    const std::string log = Log();
    const size_t end = log.find('\n');
    if (end != std::string::npos) return log.substr(0, end);
    platform::Sleep(20);
  } while (platform::TickCount() - start < 10000);
  return {};
}

void DriverTest::SetUp() {
  auto settings = MakeTestSettings(::testing::UnitTest::GetInstance()->current_test_info()->name());
  ASSERT_TRUE(settings) << "no free ports";
  settings_ = *settings;
  sim_ = std::make_unique<SimProcess>(settings_.folder);
  ASSERT_TRUE(driver_.Load(NOXA_DRIVER_LIBRARY)) << driver_.Error();
}

void DriverTest::TearDown() {
  if (sim_ != nullptr) {
    sim_->Stop();
    if (HasFailure()) std::printf("--- vci-sim transcript ---\n%s", sim_->Log().c_str());
  }
  driver_.Unload();
}

PASSTHRU_MSG RequestRecord(const Request& request) {
  PASSTHRU_MSG record;
  std::memset(&record, 0, sizeof record);
  record.ProtocolID = ISO15765;
  const uint8_t data[] = {0x00, 0x00, 0x07, 0xDF, 0x01, request.pid};
  std::memcpy(record.Data, data, sizeof data);
  record.DataSize = sizeof data;
  return record;
}

const Request* AnsweredRequest(const PASSTHRU_MSG& message) {
  if (message.DataSize <= kCanIdSize + 1) return nullptr;
  for (const Request& request : kRequests) {
    if (message.Data[kCanIdSize + 1] == request.pid) return &request;
  }
  return nullptr;
}

std::string AnswerText(const Request& request) {
  return "00 00 07 E8 " + Hex(request.answer.data(), request.answer_size);
}

std::string Hex(const uint8_t* bytes, std::size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0) text += ' ';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

}  // namespace integration
