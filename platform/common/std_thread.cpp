// Threads of the posix and win32 backends are std::threads (on posix, each one's queue goes with it
// at thread exit, posix/waiter.cpp).
#include <system_error>
#include <thread>

#include "platform/thread.h"

namespace platform {

struct Thread::Impl {
  std::thread thread;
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
  try {
    impl_->thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void Thread::Join() {
  if (!impl_->thread.joinable() || impl_->thread.get_id() == std::this_thread::get_id()) return;
  impl_->thread.join();
}

bool Thread::Joinable() const { return impl_->thread.joinable(); }

}  // namespace platform
