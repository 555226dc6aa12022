// The lock of the posix and win32 backends: a recursive ticket lock, so that threads get it in the
// order they asked for it and a thread that calls back to back cannot starve another.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/lock.h"

namespace platform {

struct Lock::Impl {
  std::mutex mutex;
  std::condition_variable turn;
  uint64_t next_ticket = 0;
  uint64_t serving = 0;
  std::thread::id holder;
  int depth = 0;
};

Lock::Lock() : impl_(std::make_unique<Impl>()) {}
Lock::~Lock() = default;

void Lock::Acquire() {
  std::unique_lock<std::mutex> hold(impl_->mutex);
  const std::thread::id self = std::this_thread::get_id();
  if (impl_->depth > 0 && impl_->holder == self) {
    ++impl_->depth;
    return;
  }
  const uint64_t ticket = impl_->next_ticket++;
  impl_->turn.wait(hold, [&] { return impl_->serving == ticket; });
  impl_->holder = self;
  impl_->depth = 1;
}

void Lock::Release() {
  std::lock_guard<std::mutex> hold(impl_->mutex);
  if (--impl_->depth > 0) return;
  impl_->holder = {};
  ++impl_->serving;
  impl_->turn.notify_all();
}

}  // namespace platform
