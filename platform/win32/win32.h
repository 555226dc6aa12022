// The win32 backend's own contract between its files: the waiter of a thread queue, which waits
// on an event of its own together with the events of the sockets its queue owns (and, for a
// joiner, a thread or a park signal), and the system windows that stand for the table's windows.
// Everything marked "lock held" runs under common::CoreLock().
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "common/queue.h"

namespace platform::win32 {

// A socket's event that a queue's waiter waits on: an auto-reset event, which the wait that finds
// it signalled takes. `ready` turns what the socket recorded into notifications (a stale id is
// ignored); `forget` detaches the socket from its ending queue. Both run with the lock held.
// `paused`: the socket has queued its next notification itself, so Poll leaves its event alone
// until a receive comes back short; a blocking Wait takes every event in and ends the pause.
struct Watch {
  uintptr_t id = 0;
  HANDLE event = nullptr;
  void (*ready)(uintptr_t id) = nullptr;
  void (*forget)(uintptr_t id) = nullptr;
  bool paused = false;
};

// A wait on one object handle covers the wake event and at most this many sockets.
inline constexpr size_t kMaxWatchedSockets = MAXIMUM_WAIT_OBJECTS - 3;

class Win32Waiter final : public common::Waiter {
 public:
  Win32Waiter();
  ~Win32Waiter() override;
  Win32Waiter(const Win32Waiter&) = delete;
  Win32Waiter& operator=(const Win32Waiter&) = delete;

  // Sets the wake event only while the owner blocks in Wait; every caller of Wait looks at its
  // condition under the lock first, so a wake at any other time has nothing to end.
  void Wake() override;
  // Blocks on the wake event, the sockets' events, the handles of `also` and the thread's own
  // system messages. Messages of the thread's own system windows (a host's windows on the
  // thread that calls the driver) are dispatched here, lock released, so that the host stays
  // responsive while an export waits, as it did when the driver's windows were its own.
  void Wait(std::unique_lock<std::mutex>& lock, uint64_t deadline_ms) override;
  // One look at the events of the sockets that are not paused, none when there are none.
  void Poll(std::unique_lock<std::mutex>& lock) override;

  std::vector<Watch> watched;  // the events of this queue's sockets
  // Up to two more handles the next Waits end for (a joiner's thread and park signal); which of
  // them was signalled last, -1 for none.
  HANDLE also[2] = {nullptr, nullptr};
  int also_signalled = -1;

 private:
  HANDLE wake_ = nullptr;
  bool waiting_ = false;
  bool signalled_ = false;
  bool looked_ = false;  // the last Wait ended for a socket and looked at every event since
  std::vector<HANDLE> handles_;

  // Poll's work; `taken` is the event a wait has just taken, whose socket is asked without a look.
  void Probe(std::unique_lock<std::mutex>& lock, HANDLE taken);
  // Asks the socket whose event is `event`, if it is still watched.
  void Ready(HANDLE event);
};

// The waiter of `queue`. Lock held.
Win32Waiter& WaiterOf(common::ThreadQueue& queue);

// Whether system windows asked for under the loader lock wait to be made; any thread.
bool SystemWindowsPending();
// Makes them, once a thread outside the loader lock pumps or waits. Lock not held.
void HandlePendingSystemWindows();

}  // namespace platform::win32
