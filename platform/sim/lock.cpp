// The sim backend's lock: a thread that waits for it blocks in its own queue's waiter, so it
// counts as idle and virtual time moves on for the thread that holds the lock.
#include "platform/lock.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "common/queue.h"

namespace platform {

struct Lock::Impl {
  std::thread::id holder;
  int depth = 0;
  std::vector<common::ThreadQueue*> waiting;
};

Lock::Lock() : impl_(std::make_unique<Impl>()) {}
Lock::~Lock() = default;

void Lock::Acquire() {
  common::ThreadQueue& me = common::OwnQueue();
  std::unique_lock<std::mutex> lock(common::CoreLock());
  const std::thread::id self = std::this_thread::get_id();
  if (impl_->depth > 0 && impl_->holder == self) {
    ++impl_->depth;
    return;
  }
  while (impl_->depth > 0) {
    impl_->waiting.push_back(&me);
    common::QueueWaiter(me).Wait(lock, common::kForever);
    std::erase(impl_->waiting, &me);
  }
  impl_->holder = self;
  impl_->depth = 1;
}

void Lock::Release() {
  std::lock_guard<std::mutex> lock(common::CoreLock());
  if (--impl_->depth > 0) return;
  impl_->holder = {};
  for (common::ThreadQueue* queue : impl_->waiting) common::QueueWaiter(*queue).Wake();
}

}  // namespace platform
