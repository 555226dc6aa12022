#include "platform/thread.h"

#include <atomic>
#include <thread>

#include "common/queue.h"
#include "common/thread_join.h"
#include "sim/world.h"

namespace platform {

struct Thread::Impl {
  std::thread thread;
  bool started = false;
  std::atomic<bool> finished{false};
  common::ThreadQueue* joiner = nullptr;
};

Thread::Thread() : impl_(std::make_unique<Impl>()) {}

Thread::~Thread() { Join(); }

bool Thread::Start(std::function<void()> body) {
  std::unique_lock<std::mutex> lock(common::CoreLock());
  if (impl_->started) return false;
  sim::ReserveRunningThread();
  Impl* impl = impl_.get();
  try {
    impl->thread = std::thread([impl, body = std::move(body)] {
      sim::ClaimReservedThread();
      common::CurrentQueue();
      body();
      {
        // Marked finished while still counted as running, so that a joiner never sees every
        // thread idle in between.
        std::lock_guard<std::mutex> done(common::CoreLock());
        impl->finished = true;
        if (impl->joiner != nullptr) common::QueueWaiter(*impl->joiner).Wake();
      }
      common::ReleaseCurrentQueue();
    });
  } catch (const std::system_error&) {
    sim::CancelReservedThread();
    return false;
  }
  impl->started = true;
  impl->finished = false;
  return true;
}

void Thread::Join() {
  if (!impl_->started) return;
  common::ThreadQueue& me = common::CurrentQueue();
  {
    std::unique_lock<std::mutex> lock(common::CoreLock());
    impl_->joiner = &me;
    while (!impl_->finished) common::QueueWaiter(me).Wait(lock, common::kForever);
    impl_->joiner = nullptr;
  }
  impl_->thread.join();
  impl_->started = false;
}

void Thread::JoinServingSends() {
  if (!impl_->started) return;
  common::ThreadQueue& me = common::CurrentQueue();
  {
    std::lock_guard<std::mutex> lock(common::CoreLock());
    impl_->joiner = &me;
  }
  internal::Joiner* joiner = internal::BeginJoin(impl_->thread);
  internal::ServeSendsUntil(joiner, impl_->finished);
  internal::EndJoin(joiner);
  {
    std::lock_guard<std::mutex> lock(common::CoreLock());
    impl_->joiner = nullptr;
  }
  impl_->thread.join();
  impl_->started = false;
}

bool Thread::Joinable() const { return impl_->started; }

}  // namespace platform
