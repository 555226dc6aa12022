#include "vci_sim/stop_window.h"

namespace vci_sim {
namespace {

constexpr uint32_t kStopMessage = platform::kWmUser + 1;

}  // namespace

bool StopWindow::Start() { return CreateTopLevel() && signals_.Start(*this, kStopMessage); }

intptr_t StopWindow::OnMessage(uint32_t message, uintptr_t, intptr_t) {
  if (message == kStopMessage) requested_ = true;
  return 0;
}

}  // namespace vci_sim
