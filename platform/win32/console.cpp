// Ctrl-C and Ctrl-Break come to a console control handler on a thread of the system's; the
// console's screen buffer gives the width.
#include "platform/console.h"

#include <windows.h>

#include <atomic>

namespace platform {
namespace {

std::atomic<bool> g_interrupted{false};

BOOL WINAPI OnControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  g_interrupted.store(true);
  return TRUE;
}

}  // namespace

InterruptWatch::InterruptWatch() {
  g_interrupted.store(false);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

InterruptWatch::~InterruptWatch() { SetConsoleCtrlHandler(OnControl, FALSE); }

bool InterruptWatch::Requested() const { return g_interrupted.load(); }

std::optional<uint32_t> ErrorTerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // Fails for a file or a pipe, which is no console.
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return std::nullopt;
  return static_cast<uint32_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

}  // namespace platform
