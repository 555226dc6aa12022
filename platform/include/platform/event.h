// Events between threads: auto-reset, unnamed, not signalled when made, and a wait on several
// that takes them in the order given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace platform {

class Event {
 public:
  Event();
  ~Event();  // No thread may be waiting on it.
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Signals the event. It stays signalled until one wait takes it, which resets it, so each Set
  // releases at most one wait; a second Set before then changes nothing. Never blocks. Any
  // thread.
  void Set();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
inline constexpr int kWaitTimedOut = -1;

// Blocks until one of `events` is signalled or `timeout_ms` have passed (kWaitForever: no
// limit). When several are signalled, the first in the order given is taken and reset, and only
// that one. Returns its index, or kWaitTimedOut. At most 64 events. On the sim backend a thread
// blocked here counts as idle. Any thread.
int WaitForEvents(std::span<Event* const> events, uint32_t timeout_ms);

// WaitForEvents on one event: true when it was signalled (and is now reset).
inline bool WaitForEvent(Event& event, uint32_t timeout_ms) {
  Event* const one[] = {&event};
  return WaitForEvents(one, timeout_ms) == 0;
}

}  // namespace platform
