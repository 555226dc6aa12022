// The posix waiter and the queue hooks: a thread blocks in ppoll() on its eventfd together with
// the descriptors its sockets and byte streams watch, so a wait ends for a message or for
// readiness alike.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/thread_exit.h"
#include "posix/posix.h"

namespace platform::posix {

PosixWaiter::PosixWaiter() : event_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  // Without it no other thread could ever end this thread's waits.
  if (event_fd_ < 0) {
    std::fprintf(stderr, "platform: cannot create an eventfd: %s\n", ErrnoName(errno));
    std::abort();
  }
}

PosixWaiter::~PosixWaiter() { close(event_fd_); }

void PosixWaiter::Wake() {
  if (!waiting_ || signalled_) return;
  signalled_ = true;
  const uint64_t one = 1;
  // Cannot fail short of a bad fd: the counter is far from its limit.
  (void)!write(event_fd_, &one, sizeof one);
}

void PosixWaiter::Collect() {
  polled_.assign(fds_.size(), Watch{});
  for (const Watch& watch : watched) {
    int fd = -1;
    const short events = watch.interest(watch.id, &fd);
    if (events == 0) continue;
    fds_.push_back({fd, events, 0});
    polled_.push_back(watch);
  }
}

void PosixWaiter::Deliver(std::unique_lock<std::mutex>& lock, size_t first) {
  int broadcast = -1;
  for (size_t i = first; i < fds_.size(); ++i) {
    if (fds_[i].revents == 0) continue;
    if (polled_[i].ready == nullptr) {
      broadcast = fds_[i].fd;
    } else {
      polled_[i].ready(polled_[i].id, fds_[i].fd, fds_[i].revents);
    }
  }
  if (broadcast >= 0) DeliverBroadcasts(lock, broadcast);
}

void PosixWaiter::Wait(std::unique_lock<std::mutex>& lock, uint64_t deadline_ms) {
  timespec timeout{};
  const timespec* limit = nullptr;
  if (deadline_ms != common::kForever) {
    const uint64_t now_ns = MonotonicNs();
    const uint64_t deadline_ns = deadline_ms * 1000000;
    const uint64_t left_ns = deadline_ns > now_ns ? deadline_ns - now_ns : 0;
    timeout.tv_sec = static_cast<time_t>(left_ns / 1000000000);
    timeout.tv_nsec = static_cast<long>(left_ns % 1000000000);
    limit = &timeout;
  }
  fds_.clear();
  fds_.push_back({event_fd_, POLLIN, 0});
  if (broadcast_fd >= 0) fds_.push_back({broadcast_fd, POLLIN, 0});
  Collect();
  waiting_ = true;
  lock.unlock();
  const int ready = ppoll(fds_.data(), fds_.size(), limit, nullptr);
  lock.lock();
  waiting_ = false;
  if (signalled_) {
    uint64_t count = 0;
    (void)!read(event_fd_, &count, sizeof count);
    signalled_ = false;
  }
  if (ready > 0) Deliver(lock, 1);
  waited_ = true;
}

void PosixWaiter::Poll(std::unique_lock<std::mutex>& lock) {
  if (std::exchange(waited_, false)) return;
  if (watched.empty() && broadcast_fd < 0) return;
  fds_.clear();
  if (broadcast_fd >= 0) fds_.push_back({broadcast_fd, POLLIN, 0});
  Collect();
  if (fds_.empty()) return;
  if (poll(fds_.data(), fds_.size(), 0) > 0) Deliver(lock, 0);
}

PosixWaiter& WaiterOf(common::ThreadQueue& queue) {
  return static_cast<PosixWaiter&>(common::QueueWaiter(queue));
}

}  // namespace platform::posix

namespace platform::common {

std::unique_ptr<Waiter> MakeWaiter() { return std::make_unique<posix::PosixWaiter>(); }

void OnQueueCreated(ThreadQueue& queue) {
  if (!IsContextQueue(queue)) EndQueueAtThreadExit(queue);
}

void OnQueueDestroyed(ThreadQueue& queue) {
  posix::PosixWaiter& waiter = posix::WaiterOf(queue);
  for (const posix::Watch& watch : waiter.watched) watch.forget(watch.id);
  waiter.watched.clear();
  if (waiter.broadcast_fd >= 0) {
    posix::CloseBroadcastSocket(waiter.broadcast_fd, waiter.broadcast_path);
    waiter.broadcast_fd = -1;
  }
}

void OnContextEntered() {}

void OnWindowRemoved(uintptr_t) {}
bool IsForeignWindow(uintptr_t) { return false; }

void OnWindowCreated(uintptr_t, bool top_level, uintptr_t) {
  if (!top_level) return;
  ThreadQueue& queue = CurrentQueue();
  // Compared each time, so that the socket moves along when a test changes the runtime folder.
  const std::string path = posix::BroadcastSocketPath();
  if (path.empty()) return;
  {
    std::lock_guard<std::mutex> lock(CoreLock());
    const posix::PosixWaiter& waiter = posix::WaiterOf(queue);
    if (waiter.broadcast_fd >= 0 && waiter.broadcast_path == path) return;
  }
  // Only this thread sets its broadcast socket, so binding it unlocked races with nothing.
  const int fd = posix::OpenBroadcastSocket(path);
  if (fd < 0) return;
  std::lock_guard<std::mutex> lock(CoreLock());
  posix::PosixWaiter& waiter = posix::WaiterOf(queue);
  if (waiter.broadcast_fd >= 0)
    posix::CloseBroadcastSocket(waiter.broadcast_fd, waiter.broadcast_path);
  waiter.broadcast_fd = fd;
  waiter.broadcast_path = path;
}

}  // namespace platform::common
