// Threads of the posix and win32 backends are std::threads (on posix, each one's queue goes with it
// at thread exit, posix/waiter.cpp). A suspended thread is a body kept until Resume makes its
// std::thread.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/thread_join.h"
#include "common/thread_priority.h"
#include "platform/thread.h"

namespace platform {
namespace {

// What the running thread shares with its object, which it may outlive when its body destroyed
// it: whether its body has ended, the joiner to wake when it does, and the signal it parks with
// when it ends during an unload.
struct Shared {
  Shared() = default;
  ~Shared() { internal::DeleteParkSignal(park); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  std::atomic<bool> ended{false};
  // Whether the thread runs its body yet: a new thread passes through the loader first, and an
  // unload that began before it had would wait for it for good.
  std::mutex began_lock;
  std::condition_variable began_changed;
  bool began = false;
  std::mutex joiner_lock;
  internal::Joiner* joiner = nullptr;
  void* park = internal::MakeParkSignal();
  // The thread's system handle, taken at its start: during an unload the thread library's own
  // calls may wait for a lock that a thread ending under the loader holds.
  void* system_handle = nullptr;
};

}  // namespace

struct Thread::Impl {
  std::thread thread;
  std::function<void()> pending;
  Priority priority = Priority::kNormal;
  bool suspended = false;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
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
            std::shared_ptr<Shared> shared) {
  shared->ended.store(false);
  try {
    thread = std::thread([body = std::move(body), priority, shared] {
      {
        std::lock_guard<std::mutex> lock(shared->began_lock);
        shared->began = true;
      }
      shared->began_changed.notify_all();
      if (priority == Thread::Priority::kBelowNormal) common::LowerCurrentThreadPriority();
      body();
      if (internal::UnloadInProgress()) internal::Park(shared->park);
      std::lock_guard<std::mutex> lock(shared->joiner_lock);
      shared->ended.store(true);
      if (shared->joiner != nullptr) internal::WakeJoiner(shared->joiner);
    });
  } catch (const std::system_error&) {
    shared->ended.store(true);
    return false;
  }
  shared->system_handle = internal::SystemHandle(thread);
  // Returns once the thread is past the loader, so that an unload never finds it still there:
  // it could not start until the unload ended, and then would start in code that is gone.
  // Under the loader lock the thread cannot get past it, so there the start does not wait.
  if (internal::MayAwaitThreadStart()) {
    std::unique_lock<std::mutex> lock(shared->began_lock);
    shared->began_changed.wait(lock, [&shared] { return shared->began; });
  }
  return true;
}

}  // namespace

bool Thread::Start(std::function<void()> body) {
  if (impl_->thread.joinable() || impl_->suspended || !body) return false;
  return Launch(impl_->thread, std::move(body), Priority::kNormal, impl_->shared);
}

bool Thread::StartSuspended(std::function<void()> body, Priority priority) {
  if (impl_->thread.joinable() || impl_->suspended || !body) return false;
  impl_->pending = std::move(body);
  impl_->priority = priority;
  impl_->suspended = true;
  impl_->shared->ended.store(false);
  return true;
}

bool Thread::Resume() {
  if (!impl_->suspended) return true;
  impl_->suspended = false;
  return Launch(impl_->thread, std::move(impl_->pending), impl_->priority, impl_->shared);
}

bool Thread::Suspended() const { return impl_->suspended; }

bool Thread::Ended() const { return !impl_->suspended && impl_->shared->ended.load(); }

// A thread never resumed is dropped: it has nothing to stop. True when that was the case.
static bool DropSuspended(Thread::Impl& impl) {
  if (!impl.suspended) return false;
  impl.suspended = false;
  impl.pending = nullptr;
  impl.shared->ended.store(true);
  return true;
}

namespace {

// The wait of Join (`serve_sends` false) and JoinServingSends: until the thread has ended, or
// during an unload until it has parked, after which it is left rather than joined.
void JoinThread(Thread::Impl& impl, bool serve_sends) {
  Shared& shared = *impl.shared;
  const bool unloading = internal::UnloadInProgress();
  if (!serve_sends && !unloading) {
    impl.thread.join();
    return;
  }
  internal::Joiner* joiner = internal::BeginJoin(shared.system_handle);
  {
    std::lock_guard<std::mutex> lock(shared.joiner_lock);
    shared.joiner = joiner;
  }
  if (unloading) {
    internal::ServeSendsUntilParked(joiner, shared.park, shared.ended);
  } else {
    internal::ServeSendsUntil(joiner, shared.ended);
  }
  {
    std::lock_guard<std::mutex> lock(shared.joiner_lock);
    shared.joiner = nullptr;
  }
  internal::EndJoin(joiner);
  // During an unload a thread is never joined: one that parked never ends, and one whose body
  // ended ends only once the loader lets it (a join there waited for good).
  if (unloading) {
    if (shared.ended) internal::LetEnd(shared.system_handle);
    // Left without a call into the thread library (see system_handle): its object is kept.
    new std::thread(std::move(impl.thread));
  } else {
    impl.thread.join();
  }
}

}  // namespace

void Thread::Join() {
  if (DropSuspended(*impl_)) return;
  if (!impl_->thread.joinable() || impl_->thread.get_id() == std::this_thread::get_id()) return;
  JoinThread(*impl_, false);
}

void Thread::JoinServingSends() {
  if (DropSuspended(*impl_)) return;
  if (!impl_->thread.joinable() || impl_->thread.get_id() == std::this_thread::get_id()) return;
  JoinThread(*impl_, true);
}

bool Thread::Joinable() const { return impl_->suspended || impl_->thread.joinable(); }

}  // namespace platform
