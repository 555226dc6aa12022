// Threads of the posix and win32 backends are std::threads (on posix, each one's queue goes with it
// at thread exit, posix/waiter.cpp). A suspended thread is a body kept until Resume makes its
// std::thread.
#include <atomic>
#include <system_error>
#include <thread>

#include "common/thread_priority.h"
#include "platform/thread.h"

namespace platform {

struct Thread::Impl {
  std::thread thread;
  std::function<void()> pending;
  Priority priority = Priority::kNormal;
  bool suspended = false;
  // Shared with the running thread, which may outlive this object when its body destroyed it.
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

Thread::Thread() : impl_(std::make_unique<Impl>()) {}

Thread::~Thread() {
  // A thread that ends by destroying its own Thread object cannot join itself.
  if (impl_->thread.joinable() && impl_->thread.get_id() == std::this_thread::get_id()) {
    impl_->thread.detach();
  }
  Join();
}

namespace {

bool Launch(std::thread& thread, std::function<void()> body, Thread::Priority priority,
            std::shared_ptr<std::atomic<bool>> ended) {
  ended->store(false);
  try {
    thread = std::thread([body = std::move(body), priority, ended] {
      if (priority == Thread::Priority::kBelowNormal) common::LowerCurrentThreadPriority();
      body();
      ended->store(true);
    });
  } catch (const std::system_error&) {
    ended->store(true);
    return false;
  }
  return true;
}

}  // namespace

bool Thread::Start(std::function<void()> body) {
  if (impl_->thread.joinable() || impl_->suspended || !body) return false;
  return Launch(impl_->thread, std::move(body), Priority::kNormal, impl_->ended);
}

bool Thread::StartSuspended(std::function<void()> body, Priority priority) {
  if (impl_->thread.joinable() || impl_->suspended || !body) return false;
  impl_->pending = std::move(body);
  impl_->priority = priority;
  impl_->suspended = true;
  impl_->ended->store(false);
  return true;
}

bool Thread::Resume() {
  if (!impl_->suspended) return true;
  impl_->suspended = false;
  return Launch(impl_->thread, std::move(impl_->pending), impl_->priority, impl_->ended);
}

bool Thread::Suspended() const { return impl_->suspended; }

bool Thread::Ended() const { return !impl_->suspended && impl_->ended->load(); }

void Thread::Join() {
  if (impl_->suspended) {
    impl_->suspended = false;
    impl_->pending = nullptr;
    impl_->ended->store(true);
    return;
  }
  if (!impl_->thread.joinable() || impl_->thread.get_id() == std::this_thread::get_id()) return;
  impl_->thread.join();
}

bool Thread::Joinable() const { return impl_->suspended || impl_->thread.joinable(); }

}  // namespace platform
