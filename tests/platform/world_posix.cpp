// The posix backend: real time, a second process through /bin/sh.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "platform/byte_stream.h"
#include "platform/usb.h"
#include "suite.h"
#include "world.h"

namespace suite::world {

void Reset() {}
bool VirtualTime() { return false; }
bool SecondProcess() { return true; }

std::string RunningExecutableName() {
  return std::filesystem::path(SelfPath()).filename().string();
}
bool ExeSuffixOptional() { return true; }

// std::clock counts the CPU time of the whole process here.
double ProcessCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Each argument in single quotes, a quote inside closed, escaped and reopened.
std::string ShellCommand(const std::vector<std::string>& argv) {
  std::string command;
  for (const std::string& arg : argv) {
    if (!command.empty()) command += ' ';
    command += '\'';
    for (const char c : arg) {
      if (c == '\'') {
        command += "'\\''";
      } else {
        command += c;
      }
    }
    command += '\'';
  }
  return command;
}

namespace {

// The device ends of the FIFOs, as the simulator holds them: both sides open, so that the host's
// ends see the device go only when these close.
class PosixUsbTestDevice final : public UsbTestDevice {
 public:
  bool Create(const char* interface_class, const char* name) {
    std::string error;
    if (!interface_.Create("", interface_class, name, {"PIPE00", "PIPE01"}, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    using platform::ByteStream;
    if (!to_host_.OpenPipe(interface_.PipePath("PIPE00").c_str(), ByteStream::Direction::kOut,
                           ByteStream::PipeEnd::kDevice) ||
        !from_host_.OpenPipe(interface_.PipePath("PIPE01").c_str(), ByteStream::Direction::kIn,
                             ByteStream::PipeEnd::kDevice)) {
      ADD_FAILURE() << "cannot open the device ends of " << interface_.Path();
      return false;
    }
    return true;
  }
  std::string Path() const override { return interface_.Path(); }
  bool Send(const std::string& bytes) override {
    return to_host_.Write(bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
  }
  std::string Received() override {
    std::string bytes;
    char buffer[256];
    for (int n; (n = from_host_.Read(buffer, sizeof buffer)) > 0;) {
      bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
  }
  void Remove() override {
    to_host_.Close();
    from_host_.Close();
    interface_.Remove();
  }

 private:
  platform::UsbDeviceInterface interface_;
  platform::ByteStream to_host_;
  platform::ByteStream from_host_;
};

}  // namespace

bool UsbTestDevices() { return true; }
std::unique_ptr<UsbTestDevice> MakeUsbDevice(const char* interface_class, const char* name) {
  auto device = std::make_unique<PosixUsbTestDevice>();
  if (!device->Create(interface_class, name)) return nullptr;
  return device;
}

}  // namespace suite::world
