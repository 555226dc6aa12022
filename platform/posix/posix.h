// The posix backend's own contract between its files: the waiter of a thread queue, which polls
// an eventfd, the descriptors its thread's objects watch (sockets, byte streams) and its
// broadcast socket, and the pieces the waiter calls. Everything marked "lock held" runs under
// common::CoreLock().
#pragma once

#include <poll.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/queue.h"
#include "common/slot_table.h"

namespace platform::posix {

using SocketId = uint64_t;

// A descriptor that a thread's waiter polls for one object of that thread. `interest` gives the
// poll events the object wants now (0: none, so it is not polled) and its fd; `ready` turns the
// readiness seen on that fd into notifications (a stale id or a reused fd is ignored); `forget`
// detaches the object from its ending thread. All three run with the lock held.
struct Watch {
  uint64_t id = 0;
  short (*interest)(uint64_t id, int* fd) = nullptr;
  void (*ready)(uint64_t id, int fd, short revents) = nullptr;
  void (*forget)(uint64_t id) = nullptr;
  bool operator==(const Watch&) const = default;
};

// The records of one kind of watched object (common/slot_table.h).
using common::SlotTable;

class PosixWaiter final : public common::Waiter {
 public:
  PosixWaiter();
  ~PosixWaiter() override;
  PosixWaiter(const PosixWaiter&) = delete;
  PosixWaiter& operator=(const PosixWaiter&) = delete;

  // Writes the eventfd only while the owning thread blocks in Wait; every caller of Wait checks
  // its condition under the lock first, so a wake at any other time has nothing to end.
  void Wake() override;
  void Wait(std::unique_lock<std::mutex>& lock, uint64_t deadline_ms) override;
  // No system call when no socket of this thread wants anything, nor right after a Wait, whose
  // ppoll() looked at every descriptor already (a pump after a wait costs no second look).
  void Poll(std::unique_lock<std::mutex>& lock) override;

  std::vector<Watch> watched;  // the descriptors of this thread's sockets and streams
  int broadcast_fd = -1;       // this thread's broadcast socket, -1 until its first top window
  std::string broadcast_path;

 private:
  // Fills fds_ and polled_ with what the watched objects want now, after the fixed entries.
  void Collect();
  // Turns the readiness in fds_ (from entry `first` on) into notifications.
  void Deliver(std::unique_lock<std::mutex>& lock, size_t first);

  int event_fd_ = -1;
  bool waiting_ = false;    // the owner is blocked in Wait, lock released
  bool signalled_ = false;  // the eventfd holds a count to drain
  bool waited_ = false;     // a Wait looked at the descriptors since the last Poll
  std::vector<pollfd> fds_;
  std::vector<Watch> polled_;  // the watch of each fds_ entry; empty for the fixed ones
};

// The waiter of `queue`. Lock held.
PosixWaiter& WaiterOf(common::ThreadQueue& queue);

// CLOCK_MONOTONIC in nanoseconds; common::NowMs is this in milliseconds.
uint64_t MonotonicNs();

// broadcast.cpp. Where the calling thread's broadcast socket belongs now; "" when the runtime
// folder cannot be made. Lock not held.
std::string BroadcastSocketPath();
// Binds a broadcast socket at `path`; -1 on failure (written to debug output). Lock not held.
int OpenBroadcastSocket(const std::string& path);
// Closes and removes it. Lock held.
void CloseBroadcastSocket(int fd, const std::string& path);
// Reads the waiting broadcasts and posts them to this process's top-level windows. Unlocks
// while posting. Lock held.
void DeliverBroadcasts(std::unique_lock<std::mutex>& lock, int fd);

// The symbolic name of an errno value ("ECONNRESET") for debug lines.
inline const char* ErrnoName(int errno_value) {
  const char* name = strerrorname_np(errno_value);
  return name != nullptr ? name : "unknown errno";
}

// `<runtime_dir>/<name>`, created with its parents (private to the user) when missing; "" when
// that fails. Any thread.
std::string RuntimeFolder(const char* name);

}  // namespace platform::posix
