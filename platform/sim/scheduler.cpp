// Virtual time: it moves only when every known thread is idle, and then jumps to the earliest
// deadline of an idle thread or the earliest scheduled event.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/world.h"

namespace platform::sim {
namespace {

thread_local bool t_reserved = false;

bool EventAfter(const Event& a, const Event& b) {
  return a.time_ms != b.time_ms ? a.time_ms > b.time_ms : a.sequence > b.sequence;
}

}  // namespace

class SimWaiter : public common::Waiter {
 public:
  bool idle = false;
  bool woken = false;
  uint64_t deadline_ms = common::kForever;

  void Wake() override {
    woken = true;
    MarkRunning();
    TheWorld().wake.notify_all();
  }

  void Wait(std::unique_lock<std::mutex>& lock, uint64_t deadline) override;

  void MarkRunning() {
    if (!idle) return;
    idle = false;
    ++TheWorld().running;
  }
};

namespace {

// Moves the clock to the next thing that can happen and lets it happen. Lock held; every known
// thread is idle.
void Advance() {
  World& w = TheWorld();
  uint64_t next = w.events.empty() ? common::kForever : w.events.front().time_ms;
  for (const SimWaiter* waiter : w.waiters) {
    if (waiter->idle) next = std::min(next, waiter->deadline_ms);
  }
  if (next == common::kForever) {
    std::fprintf(stderr, "sim: every thread waits with no deadline and nothing is scheduled\n");
    const size_t from = w.trace.size() > 20 ? w.trace.size() - 20 : 0;
    for (size_t i = from; i < w.trace.size(); ++i)
      std::fprintf(stderr, "  %s\n", w.trace[i].c_str());
    std::abort();
  }
  if (next > w.now_ms) w.now_ms = next;
  while (!w.events.empty() && w.events.front().time_ms <= w.now_ms) {
    std::pop_heap(w.events.begin(), w.events.end(), EventAfter);
    Event event = std::move(w.events.back());
    w.events.pop_back();
    event.run();
  }
  for (SimWaiter* waiter : w.waiters) {
    if (waiter->idle && waiter->deadline_ms <= w.now_ms) waiter->MarkRunning();
  }
  w.wake.notify_all();
}

}  // namespace

void SimWaiter::Wait(std::unique_lock<std::mutex>& lock, uint64_t deadline) {
  World& w = TheWorld();
  if (woken) {
    woken = false;
    return;
  }
  if (deadline <= w.now_ms) return;
  deadline_ms = deadline;
  idle = true;
  --w.running;
  while (idle) {
    if (w.running == 0) {
      Advance();
    } else {
      w.wake.wait(lock);
    }
  }
  woken = false;
}

World& TheWorld() {
  static World* world = new World;
  return *world;
}

void Schedule(uint32_t delay_ms, std::function<void()> run) {
  World& w = TheWorld();
  w.events.push_back(
      {w.now_ms + std::max<uint32_t>(delay_ms, 1), w.event_sequence++, std::move(run)});
  std::push_heap(w.events.begin(), w.events.end(), EventAfter);
}

void TraceLine(const std::string& text) {
  World& w = TheWorld();
  w.trace.push_back(std::to_string(w.now_ms.load()) + " " + text);
}

void ReserveRunningThread() { ++TheWorld().running; }
void CancelReservedThread() { --TheWorld().running; }
void ClaimReservedThread() { t_reserved = true; }

}  // namespace platform::sim

namespace platform::common {

uint64_t NowMs() { return sim::TheWorld().now_ms; }

std::unique_ptr<Waiter> MakeWaiter() { return std::make_unique<sim::SimWaiter>(); }

void OnQueueCreated(ThreadQueue& queue) {
  sim::World& w = sim::TheWorld();
  auto* waiter = static_cast<sim::SimWaiter*>(&QueueWaiter(queue));
  w.waiters.push_back(waiter);
  // A context's waiter stands for whichever thread waits in it: that thread's count goes down
  // when the wait begins and up when it is woken, so the context itself counts for nothing.
  if (IsContextQueue(queue)) return;
  if (sim::t_reserved) {
    sim::t_reserved = false;  // Thread::Start counted this thread already
  } else {
    ++w.running;
  }
}

void OnQueueDestroyed(ThreadQueue& queue) {
  sim::World& w = sim::TheWorld();
  auto* waiter = static_cast<sim::SimWaiter*>(&QueueWaiter(queue));
  if (!waiter->idle && !IsContextQueue(queue)) --w.running;
  std::erase(w.waiters, waiter);
  sim::ForgetSocketsOf(queue);
  sim::ForgetSerialLinesOf(queue);
  sim::ForgetUsbDevicesOf(queue);
  w.wake.notify_all();
}

void OnWindowCreated(uintptr_t, bool, uintptr_t) {}
void OnWindowRemoved(uintptr_t) {}
bool IsForeignWindow(uintptr_t) { return false; }

// A thread that waits in a context must be counted before its wait uncounts it.
void OnContextEntered() { OwnQueue(); }

}  // namespace platform::common
