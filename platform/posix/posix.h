// The posix backend's own contract between its files: the waiter of a thread queue, which polls
// an eventfd, the thread's sockets and its broadcast socket, and the pieces the waiter calls.
// Everything marked "lock held" runs under common::CoreLock().
#pragma once

#include <poll.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/queue.h"

namespace platform::posix {

using SocketId = uint64_t;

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
  // No system call when no socket of this thread wants anything.
  void Poll(std::unique_lock<std::mutex>& lock) override;

  std::vector<SocketId> sockets;  // the sockets this thread owns
  int broadcast_fd = -1;          // this thread's broadcast socket, -1 until its first top window
  std::string broadcast_path;

 private:
  // Fills fds_ and polled_ with what the sockets want now, after `first` fixed entries.
  void Collect();
  // Turns the readiness in fds_ (from entry `first` on) into notifications.
  void Deliver(std::unique_lock<std::mutex>& lock, size_t first);

  int event_fd_ = -1;
  bool waiting_ = false;    // the owner is blocked in Wait, lock released
  bool signalled_ = false;  // the eventfd holds a count to drain
  std::vector<pollfd> fds_;
  std::vector<SocketId> polled_;  // the socket of each fds_ entry; 0 for the broadcast socket
};

// The waiter of `queue`. Lock held.
PosixWaiter& WaiterOf(common::ThreadQueue& queue);

// CLOCK_MONOTONIC in nanoseconds; common::NowMs is this in milliseconds.
uint64_t MonotonicNs();

// socket.cpp, lock held. The poll events socket `id` wants now (0: none) and its fd.
short SocketInterest(SocketId id, int* fd);
// Readiness `revents` seen on `fd` for socket `id`; stale ids and reused fds are ignored.
void SocketReady(SocketId id, int fd, short revents);
// The sockets of an ending thread get no more notifications.
void ForgetSockets(PosixWaiter& waiter);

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
