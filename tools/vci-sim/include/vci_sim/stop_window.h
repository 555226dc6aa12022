// A program's stop request: SIGINT and SIGTERM, once watched, no longer end the process but set
// Requested() inside the main thread's pump, so that its message loop ends and cleans up. The
// platform watches the signals on posix only, so only the posix programs link this file.
#pragma once

#include <cstdint>

#include "platform/signal.h"
#include "platform/window.h"

namespace vci_sim {

class StopWindow final : public platform::Window {
 public:
  // Creates the window and starts watching. Call on the main thread before any other thread
  // starts, since only threads started afterwards leave the signals to the watcher. False when
  // either fails.
  bool Start();
  bool Requested() const { return requested_; }

 private:
  intptr_t OnMessage(uint32_t message, uintptr_t, intptr_t) override;

  bool requested_ = false;
  platform::StopSignals signals_;  // Destroyed before the window it posts to.
};

}  // namespace vci_sim
