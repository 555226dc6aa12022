#include "test_support/threads_started.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <atomic>

namespace test_support {
namespace {

constexpr DWORD kMostWaitMs = 5000;
// A thread that ends between two counts is gone from the next one; this bounds how late that is
// seen.
constexpr DWORD kRecountMs = 10;

// The threads past their start-up that have not ended: a thread's attach notification runs once
// its start-up is done.
std::atomic<long> g_started{0};
// Set at each attach and detach, for the wait to count again.
HANDLE g_changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);

void NTAPI OnThread(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH) {
    ++g_started;
  } else if (reason == DLL_THREAD_DETACH) {
    --g_started;
  } else {
    return;
  }
  if (g_changed != nullptr) SetEvent(g_changed);
}

// The loader calls the program's TLS callbacks at every thread's attach and detach.
extern "C" __attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK kOnThread =
    OnThread;

// The threads of this process but the calling one; -1 when they cannot be counted.
long OtherThreads() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  long count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId() &&
        entry.th32ThreadID != GetCurrentThreadId()) {
      ++count;
    }
  }
  CloseHandle(snapshot);
  return count;
}

}  // namespace

int AfterThreadsStarted(int status) {
  const DWORD start = GetTickCount();
  for (long others = OtherThreads(); others > g_started.load();) {
    const DWORD waited = GetTickCount() - start;
    if (waited >= kMostWaitMs || g_changed == nullptr) break;
    WaitForSingleObject(g_changed, kRecountMs);
    others = OtherThreads();
  }
  return status;
}

}  // namespace test_support
