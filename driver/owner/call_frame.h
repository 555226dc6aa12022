// The call frame of every export of both fronts (the driver's own exports and the 04.04 ones):
// the one owner, one host thread at a time, inside the driver's message context; and the argument
// checks both make.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "driver/owner/driver.h"
#include "passthru/j2534.h"

namespace driver::owner {

template <typename T>
bool IsNullPointer(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return value == nullptr;
  } else {
    return false;
  }
}

// What a call frame dispatches before its body.
enum class FramePump {
  // Everything that arrived, the sockets and devices looked at too.
  kAll,
  // The frame of a message read: the same, except that while the receive ring holds packets
  // only what is queued already (messages, due timers) is dispatched. The ring's packets came
  // before anything a socket holds, and the read looks at the sockets itself once it has taken
  // the ring empty, so a stream costs no look per call.
  kRead,
};

// Runs `body` on the owner. What waits for the driver's windows (a VCI that connected, received
// bytes, a due timer) is dispatched first, so a host that never pumps sees the state a host with a
// message loop would. There is no owner only before start-up or after a start-up that failed,
// which on Linux cannot make the load fail; then nothing is done and the result is `none`.
template <typename Body>
auto WithDriver(Body body, decltype(body(std::declval<Driver&>())) none,
                FramePump pump = FramePump::kAll) {
  Driver* driver = CurrentDriver();
  if (driver == nullptr) return none;
  platform::LockGuard hold(DriverLock());
  platform::MessageContext::Scope inside(DriverContext());
  if (pump == FramePump::kRead) {
    driver->app.m_Comm.PumpBeforeRead();
  } else {
    driver->app.m_Comm.PumpMessages();
  }
  return body(*driver);
}

template <typename Body>
uint32_t WithDriver(Body body, FramePump pump = FramePump::kAll) {
  return WithDriver(body, uint32_t{ERR_FAILED}, pump);
}

// The status of the argument checks of a programming voltage, before it goes to the command
// layer; 0 lets the call through.
uint32_t CheckProgrammingVoltage(uint32_t pin, uint32_t voltage);

}  // namespace driver::owner
