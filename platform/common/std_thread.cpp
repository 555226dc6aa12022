// Threads of the posix and win32 backends are std::threads (on posix, each one's queue goes with it
// at thread exit, posix/waiter.cpp).
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/thread_join.h"
#include "platform/thread.h"

namespace platform {

struct Thread::Impl {
  std::thread thread;
  std::atomic<bool> finished{false};
  std::mutex joiner_lock;
  internal::Joiner* joiner = nullptr;
};

Thread::Thread() : impl_(std::make_unique<Impl>()) {}

Thread::~Thread() {
  // A thread that ends by destroying its own Thread object cannot join itself.
  if (impl_->thread.joinable() && impl_->thread.get_id() == std::this_thread::get_id()) {
    impl_->thread.detach();
  }
  Join();
}

bool Thread::Start(std::function<void()> body) {
  if (impl_->thread.joinable() || !body) return false;
  impl_->finished = false;
  try {
    impl_->thread = std::thread([impl = impl_.get(), body = std::move(body)] {
      body();
      std::lock_guard<std::mutex> lock(impl->joiner_lock);
      impl->finished = true;
      if (impl->joiner != nullptr) internal::WakeJoiner(impl->joiner);
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void Thread::Join() {
  if (!impl_->thread.joinable() || impl_->thread.get_id() == std::this_thread::get_id()) return;
  impl_->thread.join();
}

void Thread::JoinServingSends() {
  if (!impl_->thread.joinable() || impl_->thread.get_id() == std::this_thread::get_id()) return;
  internal::Joiner* joiner = internal::BeginJoin(impl_->thread);
  {
    std::lock_guard<std::mutex> lock(impl_->joiner_lock);
    impl_->joiner = joiner;
  }
  internal::ServeSendsUntil(joiner, impl_->finished);
  {
    std::lock_guard<std::mutex> lock(impl_->joiner_lock);
    impl_->joiner = nullptr;
  }
  internal::EndJoin(joiner);
  impl_->thread.join();
}

bool Thread::Joinable() const { return impl_->thread.joinable(); }

}  // namespace platform
