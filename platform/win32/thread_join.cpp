// The joiner of Thread::JoinServingSends on the shared queue, and the park of a thread that ends
// while the loader unloads the library: it cannot end then, so it parks in a wait for good.
#include "common/thread_join.h"

#include <pthread.h>
#include <windows.h>

#include <atomic>

#include "common/process_state.h"
#include "win32/win32.h"

namespace platform::internal {
namespace {

std::atomic<bool> g_unloading{false};

using Lock = std::unique_lock<std::mutex>;

}  // namespace

// The joiner waits on its queue's waiter together with the thread itself, which the system may
// end at process exit before it says it has ended, and during an unload with its park signal.
struct Joiner {
  common::ThreadQueue& queue;
  HANDLE thread = nullptr;  // owned by the thread object
};

void* SystemHandle(std::thread& thread) { return pthread_gethandle(thread.native_handle()); }

Joiner* BeginJoin(void* system_handle) {
  return new Joiner{common::CurrentQueue(), static_cast<HANDLE>(system_handle)};
}

namespace {

// Serves the sends to the joiner's queue until `finished` holds or one of `handles` is signalled
// (its index), -1 for the first.
int ServeUntil(Joiner* joiner, HANDLE first, HANDLE second, const std::atomic<bool>& finished) {
  Lock lock(common::CoreLock());
  win32::Win32Waiter& waiter = win32::WaiterOf(joiner->queue);
  int signalled = -1;
  while (!finished) {
    if (common::ServeOneSent(lock, joiner->queue)) continue;
    waiter.also[0] = first;
    waiter.also[1] = second;
    waiter.also_signalled = -1;
    waiter.Wait(lock, common::kForever);
    signalled = waiter.also_signalled;
    waiter.also[0] = waiter.also[1] = nullptr;
    if (signalled >= 0) break;
  }
  return signalled;
}

}  // namespace

void ServeSendsUntil(Joiner* joiner, const std::atomic<bool>& finished) {
  ServeUntil(joiner, joiner->thread, nullptr, finished);
}

void WakeJoiner(Joiner* joiner) {
  std::lock_guard<std::mutex> lock(common::CoreLock());
  common::QueueWaiter(joiner->queue).Wake();
}

void EndJoin(Joiner* joiner) { delete joiner; }

void BeginUnloadHook() { g_unloading = true; }

bool UnloadInProgress() { return g_unloading; }

bool MayAwaitThreadStart() { return !common::InsideLoader(); }

void* MakeParkSignal() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

void DeleteParkSignal(void* park) {
  if (park != nullptr) CloseHandle(static_cast<HANDLE>(park));
}

void Park(void* park) {
  // An event nobody sets: the wait is for good, and it is entered in the same call that tells
  // the joiner, so no instruction of the library runs on this thread after that.
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (park != nullptr && never != nullptr) {
    SignalObjectAndWait(static_cast<HANDLE>(park), never, INFINITE, FALSE);
  }
  // Without the events the thread still never returns into the library.
  for (;;) Sleep(INFINITE);
}

void ServeSendsUntilParked(Joiner* joiner, void* park, const std::atomic<bool>& finished) {
  const HANDLE park_signal = static_cast<HANDLE>(park);
  if (park_signal == nullptr) {
    ServeSendsUntil(joiner, finished);
    return;
  }
  ServeUntil(joiner, park_signal, joiner->thread, finished);
}

}  // namespace platform::internal

namespace platform::internal {

void LetEnd(void* system_handle) {
  // Its last instructions in the library follow the end of its body at once; 100 ms is far more
  // than they take, and the wait ends early when the thread was gone already.
  constexpr DWORD kLeaveLibraryMs = 100;
  if (system_handle != nullptr)
    WaitForSingleObject(static_cast<HANDLE>(system_handle), kLeaveLibraryMs);
}

}  // namespace platform::internal
