// SIGINT and SIGTERM are blocked in every thread and taken by a watcher thread with sigwait, so
// the request reaches the program as an ordinary posted message and no handler runs at an
// arbitrary point.
#include "platform/signal.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "platform/window.h"

namespace platform {

struct StopSignals::Impl {
  sigset_t set{};
  sigset_t previous{};
  std::thread watcher;
  std::atomic<bool> stopping{false};
};

StopSignals::StopSignals() : impl_(std::make_unique<Impl>()) {}

StopSignals::~StopSignals() {
  if (!impl_->watcher.joinable()) return;
  impl_->stopping = true;
  pthread_kill(impl_->watcher.native_handle(), SIGTERM);
  impl_->watcher.join();
  // A request still pending is a repeat of the one being carried out (a sender may signal the
  // process and its group one after the other, and the watcher takes its wake-up first): taken
  // here, since the restored mask would let it end the process.
  const timespec no_wait{};
  while (sigtimedwait(&impl_->set, nullptr, &no_wait) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &impl_->previous, nullptr);
}

bool StopSignals::Start(Window& window, uint32_t message) {
  if (impl_->watcher.joinable()) return false;
  sigemptyset(&impl_->set);
  sigaddset(&impl_->set, SIGINT);
  sigaddset(&impl_->set, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &impl_->set, &impl_->previous) != 0) return false;
  Impl* impl = impl_.get();
  impl_->watcher = std::thread([impl, &window, message] {
    for (;;) {
      int number = 0;
      if (sigwait(&impl->set, &number) != 0) continue;
      if (impl->stopping) return;
      window.Post(message, static_cast<uintptr_t>(number), 0);
    }
  });
  return true;
}

}  // namespace platform
