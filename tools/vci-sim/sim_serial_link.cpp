#include "vci_sim/sim_serial_link.h"

#include <vector>

namespace vci_sim {

SimSerialLink::SimSerialLink(Events& events, int port_number)
    : events_(events), port_number_(port_number) {}

bool SimSerialLink::Open() {
  Close();
  line_.emplace(port_number_);
  line_->SetReadable([this] { Delivered(); });
  events_.OnLinkUp();
  return true;
}

void SimSerialLink::Close() { line_.reset(); }

bool SimSerialLink::Write(std::span<const uint8_t> bytes) {
  if (!IsUp() || bytes.size() > Room()) return false;
  line_->Write(bytes);
  return true;
}

std::string SimSerialLink::Describe() const {
  return "sim serial COM" + std::to_string(port_number_);
}

void SimSerialLink::Delivered() {
  if (!IsUp()) return;
  const std::vector<uint8_t> bytes = line_->Take();
  if (!bytes.empty()) events_.OnLinkBytes(bytes);
}

}  // namespace vci_sim
