// The joiner of Thread::JoinServingSends on the shared queue, for the backends whose threads end
// during an unload (posix and sim).
#include <cstdlib>

#include "common/queue.h"
#include "common/thread_join.h"

namespace platform {

using common::CoreLock;
using common::CurrentQueue;

namespace internal {

struct Joiner {
  common::ThreadQueue& queue;
};

void* SystemHandle(std::thread&) { return nullptr; }
Joiner* BeginJoin(void*) { return new Joiner{CurrentQueue()}; }

void ServeSendsUntil(Joiner* joiner, const std::atomic<bool>& finished) {
  common::ThreadQueue& queue = joiner->queue;
  std::unique_lock<std::mutex> lock(CoreLock());
  while (!finished) {
    if (common::ServeOneSent(lock, queue)) continue;
    common::QueueWaiter(queue).Wait(lock, common::kForever);
  }
}

void WakeJoiner(Joiner* joiner) {
  std::lock_guard<std::mutex> lock(CoreLock());
  common::QueueWaiter(joiner->queue).Wake();
}

void EndJoin(Joiner* joiner) { delete joiner; }

void BeginUnloadHook() {}
bool UnloadInProgress() { return false; }
bool MayAwaitThreadStart() { return true; }
void* MakeParkSignal() { return nullptr; }
void DeleteParkSignal(void*) {}
void Park(void*) { std::abort(); }  // never called: nothing is unloading
void ServeSendsUntilParked(Joiner* joiner, void*, const std::atomic<bool>& finished) {
  ServeSendsUntil(joiner, finished);
}
void LetEnd(void*) {}

}  // namespace internal
}  // namespace platform
