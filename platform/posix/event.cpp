// Events on Linux: one process-wide mutex guards every event, and a waiter on several registers
// its own condition variable with each of them.
#include "platform/event.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/event_take.h"
#include "common/process_state.h"

namespace platform {

struct Event::Impl {
  bool signalled = false;
  std::vector<std::condition_variable*> waiters;
};

namespace {

// Kept until ReleaseProcessState, like the platform's other process-wide objects.
std::mutex& EventsLock() {
  static std::mutex* lock = common::KeptUntilRelease(new std::mutex);
  return *lock;
}

}  // namespace

Event::Event() : impl_(std::make_unique<Impl>()) {}
Event::~Event() = default;

void Event::Set() {
  std::lock_guard<std::mutex> hold(EventsLock());
  impl_->signalled = true;
  for (std::condition_variable* waiter : impl_->waiters) waiter->notify_one();
}

int WaitForEvents(std::span<Event* const> events, uint32_t timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::condition_variable wake;
  std::unique_lock<std::mutex> hold(EventsLock());
  for (Event* event : events) event->impl().waiters.push_back(&wake);
  int taken = kWaitTimedOut;
  for (;;) {
    taken = common::TakeFirstSignalled(events);
    if (taken != kWaitTimedOut) break;
    if (timeout_ms == kWaitForever) {
      wake.wait(hold);
    } else if (wake.wait_until(hold, deadline) == std::cv_status::timeout) {
      // One last look: a Set may have come with the time-out.
      if (std::none_of(events.begin(), events.end(),
                       [](Event* event) { return event->impl().signalled; })) {
        break;
      }
    }
  }
  for (Event* event : events) std::erase(event->impl().waiters, &wake);
  return taken;
}

}  // namespace platform
