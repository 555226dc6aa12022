// The win32 backend (under Wine): real time, a second process through cmd.exe, serial ports
// that scripts/test maps to the two ends of one pseudo-terminal line.
// The console's Ctrl-C event has no counterpart in the platform interface: only a test sends one.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "platform/clock.h"
#include "platform/serial_port.h"
#include "suite.h"
#include "test_support/threads_started.h"
#include "world.h"

namespace suite::world {

void Reset() {}
int Finish(int status) { return test_support::AfterThreadsStarted(status); }
bool VirtualTime() { return false; }
bool SecondProcess() { return true; }

// The snapshot names the file with its suffix, whether or not the command line gave it.
std::string RunningExecutableName() {
  std::filesystem::path name = std::filesystem::path(SelfPath()).filename();
  if (name.extension().empty()) name += ".exe";
  return name.string();
}
bool ExeSuffixOptional() { return false; }

// Arguments in double quotes; cmd.exe strips the outermost pair of quotes around the whole line.
std::string ShellCommand(const std::vector<std::string>& argv) {
  std::string command = "\"";
  for (const std::string& arg : argv) {
    if (command.size() > 1) command += ' ';
    command += '"' + arg + '"';
  }
  return command + '"';
}

// cmd.exe takes the first and the last quote of the line away: the path stays unquoted, so that
// the last quote is the one ShellCommand closes the line with.
std::string WithOutputTo(const std::string& command, const std::string& path) {
  return command + " >" + path + " 2>&1";
}

bool RaiseInterrupt(std::string* why) {
  if (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return true;
  *why = "no console to send Ctrl-C to: error " + std::to_string(GetLastError());
  return false;
}
bool SetErrorTerminal(std::optional<uint32_t>) { return false; }

namespace {

// The other port of the pair, opened as the PC opens its own.
class ComPeer final : public SerialPeer {
 public:
  bool Open(int number, std::string* why) {
    if (!port_.Open(number) || !port_.Configure(platform::SerialLineSettings{})) {
      *why = "cannot open COM" + std::to_string(number) + ": error " +
             std::to_string(port_.LastError());
      return false;
    }
    // What an earlier test left on its way here (a write that timed out) goes first.
    const uint32_t start = platform::TickCount();
    do {
      port_.Purge();
      platform::Sleep(100);
    } while (port_.BytesWaiting() > 0 && MsSince(start) < kPatienceMs);
    return true;
  }
  bool Send(const std::string& bytes) override {
    return port_.Write(bytes.data(), static_cast<int>(bytes.size()), kPatienceMs) ==
           platform::SerialPort::WriteResult::kDone;
  }
  // Looks at what is waiting now and then: a wait of its own would need a second thread.
  std::string Receive(size_t count) override {
    std::string received;
    const uint32_t start = platform::TickCount();
    while (received.size() < count && MsSince(start) < kPatienceMs) {
      char buffer[4096];
      const int n = port_.Read(buffer, sizeof buffer);
      if (n < 0) break;
      if (n == 0) platform::Sleep(10);
      received.append(buffer, static_cast<size_t>(n));
    }
    return received;
  }
  void Stall() override {}                  // it reads only in Receive
  bool HangUp() override { return false; }  // the line between the two stays up

 private:
  platform::SerialPort port_;
};

}  // namespace

// NOXA_TEST_SERIAL_PAIR: "2 3", the two COM ports that are the ends of one line.
std::unique_ptr<SerialPeer> MakeSerialPeer(int* port, std::string* why) {
  const char* pair = std::getenv("NOXA_TEST_SERIAL_PAIR");
  int peer_port = 0;
  if (pair == nullptr || std::sscanf(pair, "%d %d", port, &peer_port) != 2) {
    *why =
        "NOXA_TEST_SERIAL_PAIR is not set: scripts/test maps COM2 and COM3 to a "
        "pseudo-terminal pair and sets it";
    return nullptr;
  }
  auto peer = std::make_unique<ComPeer>();
  if (!peer->Open(peer_port, why)) return nullptr;
  return peer;
}
bool UsbTestDevices() { return false; }
std::unique_ptr<UsbTestDevice> MakeUsbDevice(const char*, const char*) { return nullptr; }

}  // namespace suite::world

namespace suite::world {

// Through reg.exe, which writes the prefix's registry as any program would.
bool RegisterPassThruDevice(const std::string& device, const std::string& function_library) {
  const std::string key = "HKLM\\SOFTWARE\\PassThruSupport.04.04\\" + device;
  return std::system(ShellCommand({"reg", "add", key, "/v", "FunctionLibrary", "/t", "REG_SZ", "/d",
                                   function_library, "/f"})
                         .c_str()) == 0;
}

void UnregisterPassThruDevice(const std::string& device) {
  const std::string key = "HKLM\\SOFTWARE\\PassThruSupport.04.04\\" + device;
  std::system(ShellCommand({"reg", "delete", key, "/f"}).c_str());
}

}  // namespace suite::world
