// The posix backend: real time, a second process through /bin/sh, serial lines on
// pseudo-terminal pairs, USB device interfaces as folders of FIFOs.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "platform/byte_stream.h"
#include "platform/usb.h"
#include "suite.h"
#include "world.h"

namespace suite::world {

void Reset() {}
int Finish(int status) { return status; }
bool VirtualTime() { return false; }
bool SecondProcess() { return true; }

std::string RunningExecutableName() {
  return std::filesystem::path(SelfPath()).filename().string();
}
bool ExeSuffixOptional() { return true; }

std::string WithOutputTo(const std::string& command, const std::string& path) {
  return command + " >'" + path + "' 2>&1";
}

bool RaiseInterrupt(std::string*) { return raise(SIGINT) == 0; }
bool SetErrorTerminal(std::optional<uint32_t>) { return false; }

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

// The near end of a pseudo-terminal pair, whose far end the port's setting NOXA_COM2 names
// through a link.
class PtyPeer final : public SerialPeer, private platform::ByteStream {
 public:
  bool Open(const std::string& link, std::string* why) {
    char far_path[128];
    if (!OpenPseudoTerminal(far_path, sizeof far_path)) {
      *why = "no pseudo-terminal: error " + std::to_string(LastError());
      return false;
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(link).parent_path(), error);
    std::filesystem::remove(link, error);
    std::filesystem::create_symlink(far_path, link, error);
    if (error) *why = "cannot link " + link + ": " + error.message();
    return !error;
  }
  bool Send(const std::string& bytes) override {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const int n = Write(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
      if (n < 0) return false;
      sent += static_cast<size_t>(n);
      writable_ = false;
      if (sent < bytes.size() && !PumpUntil([&] { return writable_; })) return false;
    }
    return true;
  }
  std::string Receive(size_t count) override {
    PumpUntil([&] {
      char buffer[4096];
      int n;
      while ((n = Read(buffer, sizeof buffer)) > 0)
        received_.append(buffer, static_cast<size_t>(n));
      return received_.size() >= count;
    });
    return std::exchange(received_, {});
  }
  void Stall() override {}  // it reads only in Receive
  bool HangUp() override {
    Close();
    return true;
  }

 private:
  void OnSend(int) override { writable_ = true; }
  bool writable_ = false;
  std::string received_;
};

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

// Only where the test run maps the port: the default device is a real serial port.
std::unique_ptr<SerialPeer> MakeSerialPeer(int* port, std::string* why) {
  *port = 2;
  const char* link = std::getenv("NOXA_COM2");
  if (link == nullptr || *link == '\0') {
    *why = "NOXA_COM2 is not set: CTest sets it to a pseudo-terminal for each test";
    return nullptr;
  }
  auto peer = std::make_unique<PtyPeer>();
  if (!peer->Open(link, why)) return nullptr;
  return peer;
}

bool UsbTestDevices() { return true; }
std::unique_ptr<UsbTestDevice> MakeUsbDevice(const char* interface_class, const char* name) {
  auto device = std::make_unique<PosixUsbTestDevice>();
  if (!device->Create(interface_class, name)) return nullptr;
  return device;
}

}  // namespace suite::world
