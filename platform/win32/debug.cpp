#include "platform/debug.h"

#include <windows.h>

namespace platform {

void DebugOutput(const char* text) {
  if (text != nullptr) OutputDebugStringA(text);
}

bool DebugOutputEnabled() { return true; }

void ShowMessageBox(const char* text, const char* caption) {
  MessageBoxA(nullptr, text, caption, MB_OK);
}

}  // namespace platform
