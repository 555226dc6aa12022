// The sim backend: a fresh world per test, virtual time, no second process, serial lines in
// memory, USB devices plugged in memory.
#include <memory>
#include <span>
#include <utility>

#include "platform/sim.h"
#include "suite.h"
#include "world.h"

namespace suite::world {
namespace {

// Port 2, on a line of the test's own.
class SimPeer final : public SerialPeer {
 public:
  bool Send(const std::string& bytes) override {
    line_.Write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return true;
  }
  std::string Receive(size_t count) override {
    PumpUntil([&] {
      const std::vector<uint8_t> taken = line_.Take();
      received_.append(taken.begin(), taken.end());
      return received_.size() >= count;
    });
    return std::exchange(received_, {});
  }
  void Stall() override { line_.Hold(true); }
  bool HangUp() override {
    line_.Drop();
    return true;
  }

 private:
  platform::sim::SerialLine line_{2};
  std::string received_;
};

}  // namespace

void Reset() { platform::sim::Reset(); }
int Finish(int status) { return status; }
bool VirtualTime() { return true; }
bool SecondProcess() { return false; }

std::string RunningExecutableName() {
  constexpr char kName[] = "Suite-Sim.exe";
  platform::sim::SetRunningProcesses({"other.exe", kName});
  return kName;
}
bool ExeSuffixOptional() { return false; }
std::string ShellCommand(const std::vector<std::string>&) { return {}; }
std::string WithOutputTo(const std::string&, const std::string&) { return {}; }

bool RaiseInterrupt(std::string*) {
  platform::sim::RaiseInterrupt();
  return true;
}
bool SetErrorTerminal(std::optional<uint32_t> columns) {
  platform::sim::SetErrorTerminalColumns(columns);
  return true;
}

std::unique_ptr<SerialPeer> MakeSerialPeer(int* port, std::string*) {
  *port = 2;
  return std::make_unique<SimPeer>();
}

namespace {

class SimUsbTestDevice final : public UsbTestDevice {
 public:
  SimUsbTestDevice(const char* interface_class, const char* name) : device_(interface_class, name) {
    device_.Plug();
  }
  std::string Path() const override { return device_.Path(); }
  bool Send(const std::string& bytes) override {
    return device_.Write("PIPE00",
                         std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  std::string Received() override {
    std::string bytes;
    uint8_t buffer[256];
    for (size_t n; (n = device_.Take("PIPE01", buffer)) > 0;) {
      bytes.append(reinterpret_cast<const char*>(buffer), n);
    }
    return bytes;
  }
  void Remove() override { device_.Unplug(); }

 private:
  platform::sim::UsbDevice device_;
};

}  // namespace

bool UsbTestDevices() { return true; }
std::unique_ptr<UsbTestDevice> MakeUsbDevice(const char* interface_class, const char* name) {
  return std::make_unique<SimUsbTestDevice>(interface_class, name);
}

}  // namespace suite::world
