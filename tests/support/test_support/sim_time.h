// Virtual time on the sim backend for the driver's tests and fuzz targets.
#pragma once

#include <cstdint>

#include "platform/pump.h"
#include "platform/sim.h"

namespace driver::test_support {

// Lets `ms` of virtual time pass on this thread, which dispatches what comes meanwhile; with 0
// it dispatches what is waiting.
inline void RunFor(uint64_t ms) {
  const uint64_t until = platform::sim::Now() + ms;
  while (platform::sim::Now() < until) {
    platform::WaitForMessages(static_cast<uint32_t>(until - platform::sim::Now()));
    platform::PumpMessages();
  }
  platform::PumpMessages();
}

}  // namespace driver::test_support
