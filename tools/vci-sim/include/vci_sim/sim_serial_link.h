// The simulated VCI's serial line on the sim backend: the VCI's end of the in-memory line of a
// serial port number (platform/sim.h), in the same thread and virtual clock as the driver that
// opens the port. Only builds that link the sim backend have it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/sim.h"
#include "vci_sim/link.h"

namespace vci_sim {

// Up as soon as it is open, like the posix SerialLink: a serial line shows nothing of whether
// the PC has its port open. What the PC writes is delivered in the pump of the thread that
// opened the link.
class SimSerialLink final : public Link {
 public:
  SimSerialLink(Events& events, int port_number);

  bool Open() override;
  void Close() override;
  bool IsUp() const override { return line_.has_value(); }
  bool Write(std::span<const uint8_t> bytes) override;
  // The line takes every write whole; the bound is that of the other links.
  std::size_t Room() const override { return IsUp() ? PendingBytes::kSize : 0; }
  std::string Describe() const override;
  // The line itself, for a test's faults and checks; none while closed.
  platform::sim::SerialLine* Line() { return line_ ? &*line_ : nullptr; }

 private:
  void Delivered();

  Events& events_;
  int port_number_;
  std::optional<platform::sim::SerialLine> line_;
};

}  // namespace vci_sim
