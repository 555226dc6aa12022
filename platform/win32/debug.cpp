#include "platform/debug.h"

#include <windows.h>

#include <atomic>

namespace platform {
namespace {

// How long an answer of DebugOutputEnabled stands before the listeners are looked for again: a
// listener that attaches sees the lines from then on within this time.
constexpr DWORD kListenerCheckMs = 1000;

// A debugger, or a program that collects the debug output of other processes: such a program
// makes the event DBWIN_BUFFER_READY (in the session, or Global\ for all sessions), through which
// OutputDebugString hands it each line.
bool ListenerPresent() {
  if (IsDebuggerPresent()) return true;
  for (const char* name : {"DBWIN_BUFFER_READY", "Global\\DBWIN_BUFFER_READY"}) {
    if (HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, name)) {
      CloseHandle(event);
      return true;
    }
  }
  return false;
}

}  // namespace

void DebugOutput(const char* text) {
  if (text != nullptr) OutputDebugStringA(text);
}

bool DebugOutputEnabled() {
  // The tick of the last look and its answer; a look costs system calls, a line far less.
  static std::atomic<DWORD> checked_at{0};
  static std::atomic<bool> checked{false};
  static std::atomic<bool> present{false};
  const DWORD now = GetTickCount();
  if (!checked.load(std::memory_order_acquire) ||
      now - checked_at.load(std::memory_order_relaxed) >= kListenerCheckMs) {
    present.store(ListenerPresent(), std::memory_order_relaxed);
    checked_at.store(now, std::memory_order_relaxed);
    checked.store(true, std::memory_order_release);
  }
  return present.load(std::memory_order_relaxed);
}

void ShowMessageBox(const char* text, const char* caption) {
  MessageBoxA(nullptr, text, caption, MB_OK);
}

}  // namespace platform
