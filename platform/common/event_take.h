// The ordered take of the posix and sim events, whose Impl both keep a `signalled` flag under
// their backend's lock.
#pragma once

#include <span>

#include "platform/event.h"

namespace platform::common {

// Resets the first signalled event of `events` and returns its index, or kWaitTimedOut when none
// is signalled. The backend's event lock is held. A template only so that it compiles where the
// backend's Impl is complete.
template <typename EventType>
int TakeFirstSignalled(std::span<EventType* const> events) {
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i]->impl().signalled) {
      events[i]->impl().signalled = false;
      return static_cast<int>(i);
    }
  }
  return kWaitTimedOut;
}

}  // namespace platform::common
