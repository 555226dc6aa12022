// The shared queue's data, for queue.cpp and window.cpp only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/queue.h"

namespace platform::common {

// A window is named by a handle value: slot index + 1 in the low 24 bits, the slot's generation
// above, so a stale handle never reaches a new window in the same slot.
using HandleValue = uintptr_t;

struct WindowRecord {
  Window* object = nullptr;
  ThreadQueue* owner = nullptr;
  HandleValue parent = 0;
  // A system window outside the table that parents this one (win32 only), else 0.
  uintptr_t foreign_parent = 0;
  int control_id = 0;
  bool top_level = false;
  bool used = false;
  uintptr_t generation = 0;
};

// One queued item: a posted message (note == nullptr) or a backend notification.
struct Posted {
  HandleValue window = 0;
  uint32_t message = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
  NoteFn note = nullptr;
};

// A cross-thread Send, on the sender's stack until `done`.
struct Sent {
  HandleValue window = 0;
  uint32_t message = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
  intptr_t result = 0;
  bool done = false;
  ThreadQueue* sender = nullptr;
  Sent* next = nullptr;
};

struct Timer {
  uint64_t deadline_ms = 0;
  uint64_t sequence = 0;
  HandleValue window = 0;
  uint32_t id = 0;
  uint32_t period_ms = 0;
};

// Posted items in order; grows by doubling, so steady traffic allocates nothing.
class PostedRing {
 public:
  void Push(const Posted& item);
  bool Pop(Posted* item);
  bool Empty() const { return count_ == 0; }
  void Clear() { head_ = count_ = 0; }

 private:
  std::vector<Posted> slots_ = std::vector<Posted>(64);
  size_t head_ = 0;
  size_t count_ = 0;
};

class ThreadQueue {
 public:
  ThreadQueue();
  ~ThreadQueue();

  std::unique_ptr<Waiter> waiter;
  // The queue of a MessageContext rather than of a thread: whichever thread is inside it waits
  // and pumps here.
  bool context = false;
  PostedRing posted;
  Sent* sent_head = nullptr;
  Sent* sent_tail = nullptr;
  std::vector<Timer> timers;  // a min-heap by (deadline, sequence)
  uint64_t timer_sequence = 0;

  void PushSent(Sent* sent);
  Sent* PopSent();
  // Takes back a send that was not dispatched; false when it is not queued (any more).
  bool RemoveSent(Sent* sent);
  void SetTimer(HandleValue window, uint32_t id, uint32_t period_ms, uint64_t now_ms);
  bool KillTimer(HandleValue window, uint32_t id);
  void KillTimers(HandleValue window);
  // Takes the earliest due timer and schedules its next period.
  bool PopDueTimer(uint64_t now_ms, Timer* due);
  uint64_t NextTimerDeadline() const;
  bool HasWork(uint64_t now_ms) const;
  // Drops everything queued; senders waiting on this queue are released with result 0.
  void Clear();
};

// The window table. Lock held for all of these.
WindowRecord* FindWindow(HandleValue handle);
HandleValue AddWindow(const WindowRecord& record);
void RemoveWindow(HandleValue handle);
std::vector<HandleValue> ChildrenOf(HandleValue handle);
std::vector<HandleValue> TopLevelWindows();

// Empties every queue and the window table (sim world reset; no window object may be alive).
// Lock held.
void ResetAll();

// The windows in the table. Lock held.
size_t WindowCount();

}  // namespace platform::common
