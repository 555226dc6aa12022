#include "vci_sim/sim_usb_link.h"

#include "platform/device_error.h"

namespace vci_sim {
namespace {

// One take at most what the PC's frames can carry at once.
constexpr std::size_t kTakeBlock = 4500;

}  // namespace

SimUsbLink::SimUsbLink(Events& events, const char* device_name)
    : BufferedLink(events, true), device_(kVciUsbInterfaceClass, device_name) {
  device_.SetReadable([this](const char*) { Readable(); });
}

bool SimUsbLink::Open() {
  Close();
  device_.Plug();
  Up();
  return true;
}

void SimUsbLink::Close() {
  device_.Unplug();
  up_ = false;
}

std::string SimUsbLink::Describe() const { return "usb " + device_.Path(); }

// The sim's pipe takes everything at once while the device is plugged.
int SimUsbLink::Put(std::span<const uint8_t> bytes) {
  return device_.Write(kPipeToPc, bytes) ? static_cast<int>(bytes.size()) : platform::kDeviceFailed;
}

void SimUsbLink::Readable() {
  uint8_t buffer[kTakeBlock];
  while (up_) {
    const std::size_t count = device_.Take(kPipeFromPc, buffer);
    if (count == 0) return;
    events_.OnLinkBytes(std::span<const uint8_t>(buffer, count));
  }
}

}  // namespace vci_sim
