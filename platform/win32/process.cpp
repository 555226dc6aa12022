// The running processes from a tool-help process snapshot.
#include "platform/process.h"

#include <windows.h>
// After <windows.h>, whose types it uses.
#include <tlhelp32.h>

#include <string>

#include "common/folded.h"
#include "win32/text.h"

namespace platform {

bool ProcessRunning(const char* exe_name) {
  if (exe_name == nullptr || *exe_name == '\0') return false;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  const std::string wanted = common::Folded(exe_name);
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32First(snapshot, &entry); more && !found;
       more = Process32Next(snapshot, &entry)) {
    found = common::Folded(entry.szExeFile) == wanted;
  }
  CloseHandle(snapshot);
  return found;
}

std::string ProgramPath() {
  // Paths may exceed MAX_PATH; the call cuts a path that does not fit and says so.
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return win32::Narrow(path);
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

}  // namespace platform
