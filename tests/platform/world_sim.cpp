// The sim backend: a fresh world per test, virtual time, no second process.
#include <ctime>
#include <memory>

#include "platform/sim.h"
#include "world.h"

namespace suite::world {

void Reset() { platform::sim::Reset(); }
bool VirtualTime() { return true; }
bool SecondProcess() { return false; }

std::string RunningExecutableName() {
  constexpr char kName[] = "Suite-Sim.exe";
  platform::sim::SetRunningProcesses({"other.exe", kName});
  return kName;
}
bool ExeSuffixOptional() { return false; }
double ProcessCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }
std::string ShellCommand(const std::vector<std::string>&) { return {}; }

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
