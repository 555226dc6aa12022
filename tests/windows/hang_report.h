// A watchdog for the Windows host tests: armed with a deadline before a step that may hang, it
// prints, when the deadline passes or a fault goes unhandled, every other thread's place and the
// return addresses on its stack (each as a module's file and the offset into it, for addr2line),
// then ends the program, failed. It works while the loader lock is held by a hung unload, when a
// debugger can no longer attach: its thread is started before any load and it calls nothing that
// takes that lock (no module look-ups by name, no thread start, no C runtime output). Included by
// one source file per program.
#pragma once

#include <psapi.h>
#include <tlhelp32.h>
#include <windows.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

namespace hang_report {

class Watchdog {
 public:
  // The one watchdog of the program, its thread started at the first call.
  static Watchdog& Get() {
    static Watchdog watchdog;
    return watchdog;
  }

  // Until Disarm, `what` must end within `limit_ms`.
  void Arm(const char* what, DWORD limit_ms) {
    std::lock_guard<std::mutex> hold(lock_);
    what_ = what;
    deadline_ = GetTickCount64() + limit_ms;
    changed_.notify_all();
  }

  void Disarm() {
    std::lock_guard<std::mutex> hold(lock_);
    what_ = nullptr;
    changed_.notify_all();
  }

 private:
  Watchdog() : thread_([this] { Watch(); }) {
    thread_.detach();
    SetUnhandledExceptionFilter(ReportFault);
  }

  // A fault nobody handles: the system would start a debugger, which cannot attach while the
  // loader lock is held, and the program would hang instead of failing.
  static LONG WINAPI ReportFault(EXCEPTION_POINTERS* fault) {
    Print("FAILED: exception 0x%08lx at %p in thread %lu; the threads of the program:\n",
          static_cast<unsigned long>(fault->ExceptionRecord->ExceptionCode),
          fault->ExceptionRecord->ExceptionAddress,
          static_cast<unsigned long>(GetCurrentThreadId()));
    if (fault->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
        fault->ExceptionRecord->NumberParameters >= 2) {
      Print("  %s of 0x%lx\n", fault->ExceptionRecord->ExceptionInformation[0] ? "write" : "read",
            static_cast<unsigned long>(fault->ExceptionRecord->ExceptionInformation[1]));
    }
    Print("thread %lu (the faulting one):\n", static_cast<unsigned long>(GetCurrentThreadId()));
    PrintContext(*fault->ContextRecord);
    PrintThreads();
    TerminateProcess(GetCurrentProcess(), 1);
    return EXCEPTION_EXECUTE_HANDLER;
  }

  void Watch() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (what_ == nullptr) {
        changed_.wait(hold);
        continue;
      }
      const ULONGLONG now = GetTickCount64();
      if (now < deadline_) {
        changed_.wait_for(hold, std::chrono::milliseconds(deadline_ - now));
        continue;
      }
      Print("FAILED: %s has not returned; the threads of the program:\n", what_);
      PrintThreads();
      TerminateProcess(GetCurrentProcess(), 1);
    }
  }

  // Output straight to the handle, in a fixed buffer: the C runtime's stream lock may be held by
  // a hung thread.
  static void Print(const char* format, ...) {
    static char text[512];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    DWORD written = 0;
    if (length > 0) {
      WriteFile(
          GetStdHandle(STD_ERROR_HANDLE), text,
          static_cast<DWORD>(length < static_cast<int>(sizeof text) ? length : sizeof text - 1),
          &written, nullptr);
    }
  }

  // The file an address lies in, as "name+0xoffset" from the start of its image; false when it
  // is not in an image's executable pages.
  static bool DescribeCode(uintptr_t address, char* text, size_t size) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(reinterpret_cast<void*>(address), &region, sizeof region) != sizeof region ||
        region.Type != MEM_IMAGE ||
        (region.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                           PAGE_EXECUTE_WRITECOPY)) == 0) {
      return false;
    }
    char path[MAX_PATH] = "?";
    K32GetMappedFileNameA(GetCurrentProcess(), region.AllocationBase, path, sizeof path);
    const char* name = path;
    for (const char* at = path; *at != '\0'; ++at) {
      if (*at == '\\' || *at == '/') name = at + 1;
    }
    std::snprintf(
        text, size, "%s+0x%lx", name,
        static_cast<unsigned long>(address - reinterpret_cast<uintptr_t>(region.AllocationBase)));
    return true;
  }

  // Whether the code before `address` ends in a call, so that the address is a return address
  // rather than a pointer into code that happens to lie on the stack.
  static bool FollowsACall(uintptr_t address) {
    const auto* code = reinterpret_cast<const uint8_t*>(address);
    if (code[-5] == 0xE8) return true;  // call rel32
    // call r/m32 (FF /2) of two, three, six or seven bytes.
    for (int length : {2, 3, 6, 7}) {
      if (code[-length] == 0xFF && ((code[-length + 1] >> 3) & 7) == 2) return true;
    }
    return false;
  }

  // The registers of `context` and the return addresses on its stack.
  static void PrintContext(const CONTEXT& context) {
#if defined(__i386__)
    const uintptr_t pc = context.Eip, sp = context.Esp;
#else
    const uintptr_t pc = context.Rip, sp = context.Rsp;
#endif
    char where[MAX_PATH + 32];
    if (!DescribeCode(pc, where, sizeof where)) {
      std::snprintf(where, sizeof where, "0x%lx", static_cast<unsigned long>(pc));
    }
    Print("  at %s, sp 0x%lx\n", where, static_cast<unsigned long>(sp));
    // The stack from sp up to the end of its committed pages, at most 64 KiB of it.
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(reinterpret_cast<void*>(sp), &region, sizeof region) != sizeof region) return;
    uintptr_t end = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    if (end - sp > 65536) end = sp + 65536;
    int shown = 0;
    for (uintptr_t slot = sp; slot + sizeof(uintptr_t) <= end && shown < 48;
         slot += sizeof(uintptr_t)) {
      const uintptr_t value = *reinterpret_cast<const uintptr_t*>(slot);
      if (DescribeCode(value, where, sizeof where) && FollowsACall(value)) {
        Print("  called from %s\n", where);
        ++shown;
      }
    }
  }

  static void PrintStack(HANDLE thread, DWORD id) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    if (SuspendThread(thread) == static_cast<DWORD>(-1)) return;
    if (GetThreadContext(thread, &context)) {
      Print("thread %lu:\n", static_cast<unsigned long>(id));
      PrintContext(context);
    }
    ResumeThread(thread);
  }

  static void PrintThreads() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID != GetCurrentProcessId() ||
          entry.th32ThreadID == GetCurrentThreadId()) {
        continue;
      }
      const HANDLE thread =
          OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE,
                     entry.th32ThreadID);
      if (thread == nullptr) continue;
      PrintStack(thread, entry.th32ThreadID);
      CloseHandle(thread);
    }
    CloseHandle(snapshot);
  }

  std::mutex lock_;
  std::condition_variable changed_;
  const char* what_ = nullptr;
  ULONGLONG deadline_ = 0;
  std::thread thread_;
};

// Arms the watchdog for the life of the object.
class Deadline {
 public:
  Deadline(const char* what, DWORD limit_ms) { Watchdog::Get().Arm(what, limit_ms); }
  ~Deadline() { Watchdog::Get().Disarm(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
};

}  // namespace hang_report
