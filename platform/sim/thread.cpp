#include "platform/thread.h"

#include <atomic>
#include <thread>

#include "common/failure_point.h"
#include "common/queue.h"
#include "common/thread_join.h"
#include "sim/world.h"

namespace platform {
namespace {

// Threads started and not yet joined.
std::atomic<size_t> g_live_threads{0};

}  // namespace

namespace sim {

size_t LiveThreads() { return g_live_threads; }

}  // namespace sim

struct Thread::Impl {
  std::thread thread;
  bool started = false;
  std::atomic<bool> finished{false};
  common::ThreadQueue* joiner = nullptr;
  // A suspended thread: its body, kept until Resume starts it. Priorities mean nothing here.
  std::function<void()> pending;
  bool suspended = false;
  std::atomic<bool> ended{false};
};

Thread::Thread() : impl_(std::make_unique<Impl>()) {}

Thread::~Thread() { Join(); }

bool Thread::Start(std::function<void()> body) {
  std::unique_lock<std::mutex> lock(common::CoreLock());
  if (impl_->started || impl_->suspended || !body) return false;
  if (common::CallFails(common::FailableCall::kThreadStart)) {
    impl_->ended = true;
    return false;
  }
  impl_->ended = false;
  sim::ReserveRunningThread();
  Impl* impl = impl_.get();
  try {
    impl->thread = std::thread([impl, body = std::move(body)] {
      sim::ClaimReservedThread();
      common::CurrentQueue();
      body();
      impl->ended = true;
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
    impl->ended = true;
    return false;
  }
  impl->started = true;
  impl->finished = false;
  ++g_live_threads;
  return true;
}

bool Thread::StartSuspended(std::function<void()> body, Priority /*priority*/) {
  std::lock_guard<std::mutex> lock(common::CoreLock());
  if (impl_->started || impl_->suspended || !body) return false;
  impl_->pending = std::move(body);
  impl_->suspended = true;
  impl_->ended = false;
  return true;
}

bool Thread::Resume() {
  std::function<void()> body;
  {
    std::lock_guard<std::mutex> lock(common::CoreLock());
    if (!impl_->suspended) return true;
    impl_->suspended = false;
    body = std::move(impl_->pending);
  }
  return Start(std::move(body));
}

bool Thread::Suspended() const {
  std::lock_guard<std::mutex> lock(common::CoreLock());
  return impl_->suspended;
}

bool Thread::Ended() const { return impl_->ended; }

// A thread never resumed is dropped: it has nothing to stop. True when that was the case.
static bool DropSuspended(Thread::Impl& impl) {
  std::lock_guard<std::mutex> lock(common::CoreLock());
  if (!impl.suspended) return false;
  impl.suspended = false;
  impl.pending = nullptr;
  impl.ended = true;
  return true;
}

void Thread::Join() {
  if (DropSuspended(*impl_)) return;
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
  --g_live_threads;
}

void Thread::JoinServingSends() {
  if (DropSuspended(*impl_)) return;
  if (!impl_->started) return;
  common::ThreadQueue& me = common::CurrentQueue();
  {
    std::lock_guard<std::mutex> lock(common::CoreLock());
    impl_->joiner = &me;
  }
  internal::Joiner* joiner = internal::BeginJoin(internal::SystemHandle(impl_->thread));
  internal::ServeSendsUntil(joiner, impl_->finished);
  internal::EndJoin(joiner);
  {
    std::lock_guard<std::mutex> lock(common::CoreLock());
    impl_->joiner = nullptr;
  }
  impl_->thread.join();
  impl_->started = false;
  --g_live_threads;
}

bool Thread::Joinable() const { return impl_->started || Suspended(); }

}  // namespace platform
