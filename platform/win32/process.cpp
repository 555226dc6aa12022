// The running processes from a tool-help process snapshot.
#include "platform/process.h"

#include <windows.h>
// After <windows.h>, whose types it uses.
#include <tlhelp32.h>

#include <string>

#include "common/folded.h"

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

}  // namespace platform
