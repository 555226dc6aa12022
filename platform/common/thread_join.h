// What the shared std::thread implementation (std_thread.cpp) asks of its backend for
// Thread::JoinServingSends: a joiner that runs the messages other threads send to it while it
// waits for a thread to end, and the wake of that joiner when the thread ends.
#pragma once

#include <atomic>
#include <thread>

namespace platform::internal {

struct Joiner;

// The system's handle of `thread` (win32), taken while it runs; null where none is needed.
void* SystemHandle(std::thread& thread);
// The calling thread as a joiner of the thread with `system_handle`; ended by EndJoin.
// Lock-free callers only.
Joiner* BeginJoin(void* system_handle);
// Blocks until `finished` is true (or the thread is gone without setting it: a thread that the
// system ended at process exit), running meanwhile the messages sent to the calling thread's
// windows from other threads, and only those. Never spins.
void ServeSendsUntil(Joiner* joiner, const std::atomic<bool>& finished);
// Called by the ending thread after it set `finished`: ends a ServeSendsUntil of `joiner`.
void WakeJoiner(Joiner* joiner);
void EndJoin(Joiner* joiner);

// The unload of BeginUnload (process_state.h). While it is in progress a thread of the library
// that ends parks: Park signals `park` from inside a wait that never ends (win32), so that the
// joiner knows it runs no more of the library's code; ServeSendsUntilParked is
// ServeSendsUntil until `park` is signalled or `finished` holds. Backends where threads end
// during an unload answer false and make no signal.
void BeginUnloadHook();
bool UnloadInProgress();
void* MakeParkSignal();
void DeleteParkSignal(void* park);
[[noreturn]] void Park(void* park);
void ServeSendsUntilParked(Joiner* joiner, void* park, const std::atomic<bool>& finished);
// Whether a thread's start may wait until the new thread runs its body: not under the loader
// lock (win32), which a new thread must pass before it runs anything of the library.
bool MayAwaitThreadStart();
// During an unload, for a thread whose body ended before the unload began: gives it the moment
// it needs to leave the library's code for the system's thread exit, which then waits for the
// loader. Bounded; the thread is left, never joined.
void LetEnd(void* system_handle);

}  // namespace platform::internal
