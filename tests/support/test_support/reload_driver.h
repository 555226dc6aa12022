// The state a fresh load of the driver gives, within one process, for the tests and fuzz targets
// on the sim backend, where the driver is linked in and cannot be unloaded.
#pragma once

#include "driver/owner/driver.h"
#include "platform/sim.h"

namespace driver::test_support {

// What an unload runs before the library goes (the driver's shutdown, then the end of its lock and
// message context), and a fresh sim world after it: virtual clock, network, windows, timers,
// message names and contexts, captured output. Every piece of process-wide driver state lives in
// those. Call it with no export running and outside the driver's message context.
inline void UnloadDriver() {
  owner::StopDriver();
  owner::EndDriverHome();
  platform::sim::Reset();
}

// UnloadDriver, then what a load runs: the driver then behaves as one freshly loaded. The
// platform's settings stay, as a load in the same process would read the same environment. False
// when the start-up failed.
inline bool ReloadDriver() {
  UnloadDriver();
  return owner::StartDriver();
}

}  // namespace driver::test_support
