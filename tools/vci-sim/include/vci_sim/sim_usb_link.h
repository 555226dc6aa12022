// The simulated VCI's USB device on the sim backend, for component tests that run the simulator
// in the driver's thread and virtual clock: a platform::sim::UsbDevice of the VCI's interface
// class, plugged while the link is open. The VCI writes PIPE00 and takes what the PC writes to
// PIPE01; after each packet it sends, the link holds what follows until the PC's ready byte (or
// its error byte) comes, as on the posix USB link.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/sim.h"
#include "vci_sim/buffered_link.h"

namespace vci_sim {

class SimUsbLink final : public BufferedLink {
 public:
  // Made on the simulator's thread, whose pumps take what the PC writes.
  explicit SimUsbLink(Events& events, const char* device_name = kUsbDeviceName);

  // Plugs the device in; the PC finds it from now on.
  bool Open() override;
  // Unplugs it: the PC's reads end and its writes fail.
  void Close() override;
  std::string Describe() const override;
  // The device, for a test's faults (its open errors, its path).
  platform::sim::UsbDevice& Device() { return device_; }

 private:
  int Put(std::span<const uint8_t> bytes) override;
  void Readable();

  platform::sim::UsbDevice device_;
};

}  // namespace vci_sim
