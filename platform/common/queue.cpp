#include <algorithm>

#include "common/process_state.h"
#include "common/queue_internal.h"

namespace platform::common {
namespace {

struct Core {
  std::mutex lock;
  std::vector<WindowRecord> windows;
  std::vector<size_t> free_slots;
  std::vector<ThreadQueue*> queues;
};

// Kept until ReleaseProcessState: threads and static destructors may still reach it at process
// exit.
Core& TheCore() {
  static Core* core = KeptUntilRelease(new Core);
  return *core;
}

constexpr uintptr_t kIndexBits = 24;
constexpr uintptr_t kIndexMask = (uintptr_t{1} << kIndexBits) - 1;

bool TimerAfter(const Timer& a, const Timer& b) {
  return a.deadline_ms != b.deadline_ms ? a.deadline_ms > b.deadline_ms : a.sequence > b.sequence;
}

// The calling thread's own queue, and the context it is inside (message_context.h), if any.
// Plain pointers: a thread-local object with a destructor would keep a library that holds this
// code from ever being unloaded. The backend ends a thread's own queue when the thread ends.
thread_local ThreadQueue* t_own_queue = nullptr;
thread_local ThreadQueue* t_context_queue = nullptr;

ThreadQueue* MakeQueue(bool context) {
  auto* queue = new ThreadQueue;
  queue->context = context;
  queue->waiter = MakeWaiter();
  TheCore().queues.push_back(queue);
  OnQueueCreated(*queue);
  return queue;
}

// Forgets the queue's windows, releases its senders and deletes it. Lock held.
void DeleteQueue(ThreadQueue* queue) {
  Core& core = TheCore();
  for (size_t i = 0; i < core.windows.size(); ++i) {
    if (core.windows[i].used && core.windows[i].owner == queue) {
      OnWindowRemoved((core.windows[i].generation << kIndexBits) | (i + 1));
      core.windows[i] = WindowRecord{.generation = core.windows[i].generation + 1};
      core.free_slots.push_back(i);
    }
  }
  queue->Clear();
  std::erase(core.queues, queue);
  OnQueueDestroyed(*queue);
  delete queue;
}

}  // namespace

DispatchTraceFn g_dispatch_trace = nullptr;

std::mutex& CoreLock() { return TheCore().lock; }

void PostedRing::Push(const Posted& item) {
  if (count_ == slots_.size()) {
    std::vector<Posted> grown(slots_.size() * 2);
    for (size_t i = 0; i < count_; ++i) grown[i] = slots_[(head_ + i) % slots_.size()];
    slots_.swap(grown);
    head_ = 0;
  }
  slots_[(head_ + count_) % slots_.size()] = item;
  ++count_;
}

bool PostedRing::Pop(Posted* item) {
  if (count_ == 0) return false;
  *item = slots_[head_];
  head_ = (head_ + 1) % slots_.size();
  --count_;
  return true;
}

ThreadQueue::ThreadQueue() = default;
ThreadQueue::~ThreadQueue() = default;

void ThreadQueue::PushSent(Sent* sent) {
  sent->next = nullptr;
  if (sent_tail != nullptr) {
    sent_tail->next = sent;
  } else {
    sent_head = sent;
  }
  sent_tail = sent;
}

Sent* ThreadQueue::PopSent() {
  Sent* sent = sent_head;
  if (sent == nullptr) return nullptr;
  sent_head = sent->next;
  if (sent_head == nullptr) sent_tail = nullptr;
  return sent;
}

bool ThreadQueue::RemoveSent(Sent* sent) {
  Sent* before = nullptr;
  for (Sent* item = sent_head; item != nullptr; before = item, item = item->next) {
    if (item != sent) continue;
    (before != nullptr ? before->next : sent_head) = item->next;
    if (sent_tail == item) sent_tail = before;
    return true;
  }
  return false;
}

void ThreadQueue::SetTimer(HandleValue window, uint32_t id, uint32_t period_ms, uint64_t now_ms) {
  KillTimer(window, id);
  timers.push_back({now_ms + period_ms, timer_sequence++, window, id, period_ms});
  std::push_heap(timers.begin(), timers.end(), TimerAfter);
}

bool ThreadQueue::KillTimer(HandleValue window, uint32_t id) {
  const auto it = std::find_if(timers.begin(), timers.end(),
                               [&](const Timer& t) { return t.window == window && t.id == id; });
  if (it == timers.end()) return false;
  timers.erase(it);
  std::make_heap(timers.begin(), timers.end(), TimerAfter);
  return true;
}

void ThreadQueue::KillTimers(HandleValue window) {
  std::erase_if(timers, [&](const Timer& t) { return t.window == window; });
  std::make_heap(timers.begin(), timers.end(), TimerAfter);
}

bool ThreadQueue::PopDueTimer(uint64_t now_ms, Timer* due) {
  if (timers.empty() || timers.front().deadline_ms > now_ms) return false;
  std::pop_heap(timers.begin(), timers.end(), TimerAfter);
  Timer& timer = timers.back();
  *due = timer;
  // Periods missed while nobody pumped collapse into this one dispatch.
  timer.deadline_ms += timer.period_ms;
  if (timer.deadline_ms <= now_ms) timer.deadline_ms = now_ms + timer.period_ms;
  timer.sequence = timer_sequence++;
  std::push_heap(timers.begin(), timers.end(), TimerAfter);
  return true;
}

uint64_t ThreadQueue::NextTimerDeadline() const {
  return timers.empty() ? kForever : timers.front().deadline_ms;
}

bool ThreadQueue::HasWork(uint64_t now_ms) const {
  return sent_head != nullptr || !posted.Empty() || NextTimerDeadline() <= now_ms;
}

void ThreadQueue::Clear() {
  while (Sent* sent = PopSent()) {
    sent->result = 0;
    sent->done = true;
    QueueWaiter(*sent->sender).Wake();
  }
  posted.Clear();
  timers.clear();
}

ThreadQueue& OwnQueue() {
  if (t_own_queue == nullptr) {
    std::lock_guard<std::mutex> lock(CoreLock());
    t_own_queue = MakeQueue(false);
  }
  return *t_own_queue;
}

ThreadQueue& CurrentQueue() { return t_context_queue != nullptr ? *t_context_queue : OwnQueue(); }

void ReleaseCurrentQueue() {
  ThreadQueue* queue = t_own_queue;
  if (queue == nullptr) return;
  std::lock_guard<std::mutex> lock(CoreLock());
  DeleteQueue(queue);
  t_own_queue = nullptr;
}

ThreadQueue* MakeContextQueue() {
  std::lock_guard<std::mutex> lock(CoreLock());
  return MakeQueue(true);
}

void DeleteContextQueue(ThreadQueue* queue) {
  std::lock_guard<std::mutex> lock(CoreLock());
  DeleteQueue(queue);
}

ThreadQueue* EnterContext(ThreadQueue* queue) {
  OnContextEntered();
  ThreadQueue* previous = t_context_queue;
  t_context_queue = queue;
  return previous;
}

void QueueNote(ThreadQueue& queue, NoteFn dispatch, uintptr_t a, uint32_t b, int c) {
  queue.posted.Push({.window = a, .message = b, .wparam = 0, .lparam = c, .note = dispatch});
  queue.waiter->Wake();
}

Waiter& QueueWaiter(ThreadQueue& queue) { return *queue.waiter; }

bool IsContextQueue(const ThreadQueue& queue) { return queue.context; }

WindowRecord* FindWindow(HandleValue handle) {
  Core& core = TheCore();
  const uintptr_t index = (handle & kIndexMask);
  if (index == 0 || index > core.windows.size()) return nullptr;
  WindowRecord& record = core.windows[index - 1];
  if (!record.used || record.generation != (handle >> kIndexBits)) return nullptr;
  return &record;
}

HandleValue AddWindow(const WindowRecord& record) {
  Core& core = TheCore();
  size_t index;
  if (!core.free_slots.empty()) {
    index = core.free_slots.back();
    core.free_slots.pop_back();
  } else {
    index = core.windows.size();
    if (index + 1 > kIndexMask) return 0;
    core.windows.emplace_back();
  }
  const uintptr_t generation = core.windows[index].generation;
  core.windows[index] = record;
  core.windows[index].used = true;
  core.windows[index].generation = generation;
  return (generation << kIndexBits) | (index + 1);
}

void RemoveWindow(HandleValue handle) {
  WindowRecord* record = FindWindow(handle);
  if (record == nullptr) return;
  record->owner->KillTimers(handle);
  OnWindowRemoved(handle);
  *record = WindowRecord{.generation = record->generation + 1};
  TheCore().free_slots.push_back((handle & kIndexMask) - 1);
}

std::vector<HandleValue> ChildrenOf(HandleValue handle) {
  std::vector<HandleValue> children;
  const Core& core = TheCore();
  for (size_t i = 0; i < core.windows.size(); ++i) {
    const WindowRecord& r = core.windows[i];
    if (r.used && r.parent == handle) children.push_back((r.generation << kIndexBits) | (i + 1));
  }
  return children;
}

std::vector<HandleValue> TopLevelWindows() {
  std::vector<HandleValue> windows;
  const Core& core = TheCore();
  for (size_t i = 0; i < core.windows.size(); ++i) {
    const WindowRecord& r = core.windows[i];
    if (r.used && r.top_level) windows.push_back((r.generation << kIndexBits) | (i + 1));
  }
  return windows;
}

void PostToTopLevelWindows(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  std::lock_guard<std::mutex> lock(CoreLock());
  for (const HandleValue handle : TopLevelWindows()) {
    WindowRecord* record = FindWindow(handle);
    record->owner->posted.Push({handle, message, wparam, lparam, nullptr});
    record->owner->waiter->Wake();
  }
}

size_t WindowCount() {
  const Core& core = TheCore();
  return core.windows.size() - core.free_slots.size();
}

void ResetAll() {
  // Handles start afresh so that two runs of one test name the same windows alike.
  Core& core = TheCore();
  for (ThreadQueue* queue : core.queues) queue->Clear();
  core.windows.clear();
  core.free_slots.clear();
}

}  // namespace platform::common
