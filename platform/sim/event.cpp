// Events of the sim backend: guarded by the core lock, and a waiting thread blocks in its own
// queue's waiter, so that it counts as idle and its time-out runs on the virtual clock.
#include "platform/event.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "common/event_take.h"
#include "common/queue.h"

namespace platform {

struct Event::Impl {
  bool signalled = false;
  std::vector<common::ThreadQueue*> waiters;
};

Event::Event() : impl_(std::make_unique<Impl>()) {}
Event::~Event() = default;

void Event::Set() {
  std::lock_guard<std::mutex> lock(common::CoreLock());
  impl_->signalled = true;
  for (common::ThreadQueue* queue : impl_->waiters) common::QueueWaiter(*queue).Wake();
}

int WaitForEvents(std::span<Event* const> events, uint32_t timeout_ms) {
  common::ThreadQueue& me = common::OwnQueue();
  std::unique_lock<std::mutex> lock(common::CoreLock());
  const uint64_t deadline =
      timeout_ms == kWaitForever ? common::kForever : common::NowMs() + timeout_ms;
  for (Event* event : events) event->impl().waiters.push_back(&me);
  int taken = kWaitTimedOut;
  for (;;) {
    taken = common::TakeFirstSignalled(events);
    if (taken != kWaitTimedOut || common::NowMs() >= deadline) break;
    common::QueueWaiter(me).Wait(lock, deadline);
  }
  for (Event* event : events) std::erase(event->impl().waiters, &me);
  return taken;
}

}  // namespace platform
