// The sim backend's lock: a recursive ticket lock, like the other backends', whose waiting threads
// block in their own queue's waiter, so that they count as idle and virtual time moves on for the
// thread that holds it.
#include "platform/lock.h"

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "common/queue.h"

namespace platform {

struct Lock::Impl {
  uint64_t next_ticket = 0;
  uint64_t serving = 0;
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
  const uint64_t ticket = impl_->next_ticket++;
  if (impl_->serving != ticket) {
    impl_->waiting.push_back(&me);
    while (impl_->serving != ticket) common::QueueWaiter(me).Wait(lock, common::kForever);
    std::erase(impl_->waiting, &me);
  }
  impl_->holder = self;
  impl_->depth = 1;
}

void Lock::Release() {
  std::lock_guard<std::mutex> lock(common::CoreLock());
  if (--impl_->depth > 0) return;
  impl_->holder = {};
  ++impl_->serving;
  for (common::ThreadQueue* queue : impl_->waiting) common::QueueWaiter(*queue).Wake();
}

}  // namespace platform
