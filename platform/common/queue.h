// The message queue shared by the posix and sim backends: the window table, one queue per
// thread (sent messages, posted messages and socket notifications in one ring, timers on a heap),
// the pump and the wait. The backends differ only in their clock and in how a thread blocks and
// is woken, which they supply as a Waiter and the two functions at the end.
//
// One process-wide lock (CoreLock) guards the table and every queue. The sim backend blocks its
// threads on that same lock, which is what lets it see when every thread is idle.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/window.h"

namespace platform::common {

class ThreadQueue;

// How a queue's thread blocks and is woken; one per queue, made by the backend.
class Waiter {
 public:
  virtual ~Waiter() = default;
  // Any thread, lock held: the queue has new work, end a Wait of its thread.
  virtual void Wake() = 0;
  // Owning thread, lock held: block until Wake or until the clock reaches `deadline_ms`
  // (kForever: no deadline). Releases the lock while blocked. May return early (spuriously).
  virtual void Wait(std::unique_lock<std::mutex>& lock, uint64_t deadline_ms) = 0;
  // Owning thread, lock held: turn readiness that the backend watches (sockets) into queued
  // notifications, without blocking. Called at each pump pass and before each wait.
  virtual void Poll(std::unique_lock<std::mutex>& lock) { (void)lock; }
};

inline constexpr uint64_t kForever = UINT64_MAX;

// A notification that a backend queues for a thread: `dispatch(a, b, c)` runs inside the
// thread's pump, without the lock, in order with the posted messages.
using NoteFn = void (*)(uintptr_t a, uint32_t b, int c);

std::mutex& CoreLock();

// The queue the calling thread works on: that of the message context it is inside, else its own.
// Lock not held.
ThreadQueue& CurrentQueue();

// The calling thread's own queue, made at its first use. Lock not held.
ThreadQueue& OwnQueue();

// Ends the calling thread's own queue (at thread exit, or sooner): its windows are forgotten and
// threads blocked in a Send to it are released with result 0. Lock not held.
void ReleaseCurrentQueue();

// The queue of a message context, and its end (as ReleaseCurrentQueue's). Lock not held.
ThreadQueue* MakeContextQueue();
void DeleteContextQueue(ThreadQueue* queue);
// Makes `queue` (a context's, or null for none) the calling thread's current queue; returns the
// one it replaces. Lock not held.
ThreadQueue* EnterContext(ThreadQueue* queue);

// Whether `queue` is a message context's rather than a thread's own. Lock held.
bool IsContextQueue(const ThreadQueue& queue);

// Queues a notification for the thread of `queue`. Lock held.
void QueueNote(ThreadQueue& queue, NoteFn dispatch, uintptr_t a, uint32_t b, int c);

// The waiter of `queue`. Lock held.
Waiter& QueueWaiter(ThreadQueue& queue);

// Posts to every top-level window of this process. Any thread, lock not held.
void PostToTopLevelWindows(uint32_t message, uintptr_t wparam, intptr_t lparam);

// Set by a backend that records what its pumps dispatch (the sim's trace): kind 'S' sent, 'P'
// posted, 'N' notification, 'T' timer; `a` the window or note argument, `b` the message or id.
using DispatchTraceFn = void (*)(char kind, uintptr_t a, uint32_t b);
extern DispatchTraceFn g_dispatch_trace;

// Supplied by the backend.
uint64_t NowMs();                      // the backend's monotonic clock in ms
std::unique_ptr<Waiter> MakeWaiter();  // a waiter for a new queue; lock held
// Lock held. A thread's own queue: the sim counts the thread, posix ends the queue at thread
// exit. A context's queue (queue.context) is no thread's.
void OnQueueCreated(ThreadQueue& queue);
void OnQueueDestroyed(ThreadQueue& queue);  // lock held; before the waiter goes
void OnContextEntered();                    // lock not held; the sim makes the thread known
// A window was added to the table: top-level, or a child of the system window `foreign_parent`
// (see IsForeignWindow), or (neither) a child of a window in the table. Lock not held; posix
// starts its broadcast listener, win32 makes the system window that stands for it.
void OnWindowCreated(uintptr_t handle, bool top_level, uintptr_t foreign_parent);
// The window left the table (destroyed, or its queue ended). Lock held.
void OnWindowRemoved(uintptr_t handle);
// Whether `parent`, which is no window of the table, is a window of the system that may parent
// one of ours (win32: a host's window). Lock not held.
bool IsForeignWindow(uintptr_t parent);

// Posts to the window `handle` of the table, from any thread; false when there is none. Lock not
// held.
bool PostToWindow(uintptr_t handle, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Runs one message sent to `queue` from another thread, if one waits; false when none did. For a
// thread that waits on something else and serves sends meanwhile (a join). Lock held (released
// while the handler runs).
bool ServeOneSent(std::unique_lock<std::mutex>& lock, ThreadQueue& queue);

}  // namespace platform::common
