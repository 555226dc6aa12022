// The win32 waiter and the queue hooks: a thread blocks in one wait on its wake event, the events
// of its queue's sockets and its own system messages, so that a wait ends for a message, for
// socket readiness or for a host window's input alike.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/thread_exit.h"
#include "win32/win32.h"

namespace platform::win32 {
namespace {

// Runs the messages of the calling thread's own system windows.
void DispatchOwnMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace

Win32Waiter::Win32Waiter() : wake_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
  // Without it no other thread could ever end this thread's waits.
  if (wake_ == nullptr) {
    std::fprintf(stderr, "platform: cannot create an event: error %lu\n", GetLastError());
    std::abort();
  }
}

Win32Waiter::~Win32Waiter() { CloseHandle(wake_); }

void Win32Waiter::Wake() {
  if (!waiting_ || signalled_) return;
  signalled_ = true;
  SetEvent(wake_);
}

void Win32Waiter::Wait(std::unique_lock<std::mutex>& lock, uint64_t deadline_ms) {
  DWORD timeout = INFINITE;
  if (deadline_ms != common::kForever) {
    const uint64_t now = common::NowMs();
    timeout = deadline_ms > now
                  ? static_cast<DWORD>(std::min<uint64_t>(deadline_ms - now, INFINITE - 1))
                  : 0;
  }
  handles_.clear();
  handles_.push_back(wake_);
  const size_t first_also = handles_.size();
  for (HANDLE handle : also) {
    if (handle != nullptr) handles_.push_back(handle);
  }
  const size_t first_socket = handles_.size();
  for (Watch& watch : watched) {
    watch.paused = false;
    handles_.push_back(watch.event);
  }
  looked_ = false;
  waiting_ = true;
  lock.unlock();
  const DWORD count = static_cast<DWORD>(handles_.size());
  const DWORD woke = MsgWaitForMultipleObjectsEx(count, handles_.data(), timeout, QS_ALLINPUT,
                                                 MWMO_INPUTAVAILABLE);
  if (woke == WAIT_OBJECT_0 + count) DispatchOwnMessages();
  lock.lock();
  waiting_ = false;
  // The event is auto-reset: the wait took it, or a wake after the wait ended left it set, which
  // only makes the next wait return at once.
  signalled_ = false;
  if (woke >= WAIT_OBJECT_0 + first_also && woke < WAIT_OBJECT_0 + first_socket) {
    also_signalled = static_cast<int>(woke - WAIT_OBJECT_0 - first_also);
  } else if (woke >= WAIT_OBJECT_0 + first_socket && woke < WAIT_OBJECT_0 + count) {
    Probe(lock, handles_[woke - WAIT_OBJECT_0]);
    looked_ = true;
  }
}

void Win32Waiter::Poll(std::unique_lock<std::mutex>& lock) {
  // A wait that ended for a socket has just looked at every event: the pump that follows it
  // needs no look of its own.
  if (std::exchange(looked_, false) && !SystemWindowsPending()) return;
  Probe(lock, nullptr);
}

void Win32Waiter::Probe(std::unique_lock<std::mutex>& lock, HANDLE taken) {
  if (SystemWindowsPending()) {
    lock.unlock();
    HandlePendingSystemWindows();
    lock.lock();
  }
  // The list may have changed while the lock was released: the taken event is looked up anew,
  // and an event of a socket closed meanwhile is no longer there.
  handles_.clear();
  for (const Watch& watch : watched) {
    if (watch.event == taken) {
      watch.ready(watch.id);
    } else if (!watch.paused) {
      handles_.push_back(watch.event);
    }
  }
  // Each pass finds the first signalled event from `first` on and takes it; `ready` leaves the
  // watched list as it is.
  for (size_t first = 0; first < handles_.size();) {
    const DWORD rest = static_cast<DWORD>(handles_.size() - first);
    const DWORD found = WaitForMultipleObjects(rest, handles_.data() + first, FALSE, 0);
    if (found >= WAIT_OBJECT_0 + rest) break;
    first += found - WAIT_OBJECT_0;
    Ready(handles_[first]);
    ++first;
  }
}

void Win32Waiter::Ready(HANDLE event) {
  for (const Watch& watch : watched) {
    if (watch.event == event) {
      watch.ready(watch.id);
      return;
    }
  }
}

Win32Waiter& WaiterOf(common::ThreadQueue& queue) {
  return static_cast<Win32Waiter&>(common::QueueWaiter(queue));
}

}  // namespace platform::win32

namespace platform::common {

uint64_t NowMs() { return GetTickCount64(); }

std::unique_ptr<Waiter> MakeWaiter() { return std::make_unique<win32::Win32Waiter>(); }

void OnQueueCreated(ThreadQueue& queue) {
  if (!IsContextQueue(queue)) EndQueueAtThreadExit(queue);
}

void OnQueueDestroyed(ThreadQueue& queue) {
  win32::Win32Waiter& waiter = win32::WaiterOf(queue);
  for (const win32::Watch& watch : waiter.watched) watch.forget(watch.id);
  waiter.watched.clear();
}

void OnContextEntered() {}

}  // namespace platform::common
