// The system windows behind the shared queue's windows. The windows themselves, their timers and
// their messages live in the shared queue (common/window.cpp), so whichever thread is inside a
// message context dispatches them, as on posix. What the system must see gets a real hidden
// window: each top-level window (it receives the broadcasts of other programs) and each window a
// host's window parents. These system windows belong to one thread of the backend, which does
// nothing but run their messages: what reaches one of them from kWmUser on is posted to the
// window it stands for (a send is answered 0 at once), so a program that broadcasts or sends to
// the driver's window never waits for the driver, and the driver gets it from whichever thread
// calls next. The thread starts at the first system window asked for outside the loader lock;
// one asked for under it (platform::BeginLoad) is made at the first pump or wait afterwards.
#include <windows.h>
// Needs windows.h first.
#include <imm.h>
// The table's look-up, not user32's.
#undef FindWindow

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/process_state.h"
#include "common/queue_internal.h"
#include "platform/debug.h"
#include "platform/window.h"
#include "win32/win32.h"

namespace platform::win32 {
namespace {

constexpr char kClassName[] = "PlatformHiddenWindow";
// How many numbered names the class may take: one per earlier load that left its windows.
constexpr int kClassNameTries = 10000;
// How long a thread waits for the window thread to make, or at the unload to end, its windows.
// The window thread only waits for the system, so this is reached only by a broken system.
constexpr DWORD kWindowThreadPatienceMs = 5000;

// The module holding this code: a DLL registers its class under its own instance, not the host's.
HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&ThisModule), &module);
  return module;
}

LRESULT CALLBACK SystemWindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message < WM_USER) return DefWindowProcA(hwnd, message, wparam, lparam);
  const auto handle = static_cast<uintptr_t>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  // The sender gets its answer before the driver takes the message: nothing here waits for it.
  if (InSendMessage()) ReplyMessage(0);
  if (handle != 0) common::PostToWindow(handle, message, wparam, lparam);
  return 0;
}

// Waits for `event` while the messages other threads send to the calling thread run, so that a
// host thread whose window parents the new window is never stuck on the window thread's sends.
bool AwaitServingSends(HANDLE event, DWORD timeout_ms) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    const ULONGLONG elapsed = GetTickCount64() - start;
    if (elapsed >= timeout_ms) return false;
    const DWORD woke = MsgWaitForMultipleObjects(
        1, &event, FALSE, static_cast<DWORD>(timeout_ms - elapsed), QS_SENDMESSAGE);
    if (woke == WAIT_OBJECT_0) return true;
    if (woke != WAIT_OBJECT_0 + 1) return false;
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

// What the window thread is asked to do.
struct Request {
  enum class Kind { kCreate, kDestroy, kBarrier, kStop } kind = Kind::kCreate;
  uintptr_t handle = 0;           // the table's window
  HWND foreign_parent = nullptr;  // for a child of a host's window
  int control_id = 0;
  HANDLE done = nullptr;       // a barrier's: set when it is reached
  bool inside_loader = false;  // asked for while the loader runs
};

// The window thread and its windows. Kept until the process state is released, whose end
// stops it: its windows go and the thread leaves the library's code for good.
class WindowThread {
 public:
  WindowThread() = default;
  ~WindowThread() { Stop(); }
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  // Asks for `request`. With `wait`, and outside the loader lock, the request and those before it
  // are handled before this returns: the window thread's calls into the system may need the
  // loader lock themselves, so none may be under way when a host unloads the library. Otherwise
  // the request waits for the next HandlePending. False when the request could not be handed
  // over or was not handled in time.
  bool Ask(Request request, bool wait) {
    request.inside_loader = common::InsideLoader();
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stopped_) return false;
      requests_.push_back(request);
    }
    if (!wait || request.inside_loader) {
      pending_ = true;
      return true;
    }
    return Barrier();
  }

  bool Pending() const { return pending_; }

  // Has the requests made without a wait handled. Outside the loader lock only.
  void HandlePending() {
    if (pending_.exchange(false)) Barrier();
  }

  bool IsOurs(HWND hwnd) const {
    return hwnd != nullptr && GetWindowThreadProcessId(hwnd, nullptr) == thread_id_;
  }

 private:
  // Waits until the window thread has handled every request asked for so far. Outside the loader
  // lock only.
  bool Barrier() {
    const HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr) return false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stopped_) {
        CloseHandle(done);
        return false;
      }
      Request barrier;
      barrier.kind = Request::Kind::kBarrier;
      barrier.done = done;
      requests_.push_back(barrier);
    }
    const bool handled = Start() && AwaitServingSends(done, kWindowThreadPatienceMs);
    // Not handled in time: the thread may still set the event, so it stays open.
    if (handled) CloseHandle(done);
    return handled;
  }

  // Starts the thread if it does not run, and wakes it. Outside the loader lock only.
  bool Start() {
    std::lock_guard<std::mutex> hold(start_lock_);
    if (thread_ == nullptr && !stopped_) {
      wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      running_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      parked_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      if (wake_ == nullptr || running_ == nullptr || parked_ == nullptr) return false;
      thread_ = CreateThread(nullptr, 0, &WindowThread::Main, this, 0, &thread_id_);
      if (thread_ == nullptr) {
        DebugOutput("platform: the window thread cannot start");
        return false;
      }
      // A thread begins with the loader, which an unload holds: the stop there can wait for a
      // thread only once it runs its loop, so the start waits until it does.
      if (!AwaitServingSends(running_, kWindowThreadPatienceMs)) {
        DebugOutput("platform: the window thread did not start in time");
      }
    }
    return thread_ != nullptr && SetEvent(wake_) != 0;
  }

  static DWORD WINAPI Main(void* self) {
    static_cast<WindowThread*>(self)->Run();
    return 0;  // never reached: Run parks
  }

  void Run() {
    // Without an input method for this thread: its code is loaded and freed through the loader,
    // whose lock an unload holds while this thread ends its windows.
    ImmDisableIME(0);
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = SystemWindowProcedure;
    // Looked up once: the look-up takes the loader lock, which an unload holds.
    module_ = ThisModule();
    wc.hInstance = module_;
    class_registered_ = RegisterWindowClass(wc);
    SetEvent(running_);
    for (;;) {
      MsgWaitForMultipleObjectsEx(1, &wake_, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      if (!HandleRequests()) break;
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    for (const auto& [handle, hwnd] : windows_) Dismiss(hwnd);
    windows_.clear();
    // Fails while windows of the class are left; the next load's registration deals with that.
    if (class_registered_) UnregisterClassA(class_name_, module_);
    // Told in the same call that begins the wait, so no instruction of the library runs on this
    // thread afterwards. The wait is not alertable: nothing can end it and return here.
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SignalObjectAndWait(parked_, never, INFINITE, FALSE);
    for (;;) Sleep(INFINITE);
  }

  // Registers the class of the system windows under the first free name of kClassName and
  // numbered names after it. An earlier load of this module at the same address whose unload could
  // not destroy a window (Dismiss's fallback) cannot unregister its class, and that window stays
  // for good: its name is taken from then on.
  bool RegisterWindowClass(WNDCLASSEXA& wc) {
    for (int n = 1; n <= kClassNameTries; ++n) {
      if (n == 1) {
        std::snprintf(class_name_, sizeof class_name_, "%s", kClassName);
      } else {
        std::snprintf(class_name_, sizeof class_name_, "%s.%d", kClassName, n);
      }
      wc.lpszClassName = class_name_;
      if (RegisterClassExA(&wc) != 0) return true;
      if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS) break;
      // Its windows may be gone, with a thread that ended.
      if (UnregisterClassA(class_name_, module_) && RegisterClassExA(&wc) != 0) return true;
    }
    DebugOutput("platform: the class of the system windows cannot be registered");
    return false;
  }

  // Handles the waiting requests; false when one asked the thread to stop.
  bool HandleRequests() {
    std::vector<Request> taken;
    {
      std::lock_guard<std::mutex> hold(lock_);
      taken.swap(requests_);
    }
    bool go_on = true;
    for (const Request& request : taken) {
      switch (request.kind) {
        case Request::Kind::kCreate:
          Create(request);
          break;
        case Request::Kind::kDestroy:
          if (const auto it = windows_.find(request.handle); it != windows_.end()) {
            Dismiss(it->second);
            windows_.erase(it);
          }
          break;
        case Request::Kind::kBarrier:
          break;
        case Request::Kind::kStop:
          go_on = false;
          break;
      }
      if (request.done != nullptr) SetEvent(request.done);
    }
    return go_on;
  }

  // Destroys a window of this thread, also while the loader runs (an unload). Should the system
  // refuse, the window is detached from this module's code and made message-only, so that no
  // broadcast and no host's window waits for a thread that never answers again.
  static void Dismiss(HWND hwnd) {
    if (DestroyWindow(hwnd)) return;
    char line[96];
    std::snprintf(line, sizeof line, "platform: a system window cannot be destroyed: error %lu",
                  GetLastError());
    DebugOutput(line);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcA));
    SetParent(hwnd, HWND_MESSAGE);
  }

  void Create(const Request& request) {
    if (!class_registered_) return;
    const bool child = request.foreign_parent != nullptr;
    // A child tells its parent nothing: the host's thread may be the one waiting for it.
    const DWORD ex_style = child ? WS_EX_NOPARENTNOTIFY : 0;
    const DWORD style = child ? WS_CHILD : WS_POPUP | WS_CAPTION | WS_SYSMENU;
    HMENU menu =
        child ? reinterpret_cast<HMENU>(static_cast<intptr_t>(request.control_id)) : nullptr;
    const HWND hwnd = CreateWindowExA(ex_style, class_name_, "", style, 0, 0, 0, 0,
                                      request.foreign_parent, menu, module_, nullptr);
    if (hwnd == nullptr) {
      char line[96];
      std::snprintf(line, sizeof line, "platform: a system window cannot be made: error %lu",
                    GetLastError());
      DebugOutput(line);
      return;
    }
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(request.handle));
    windows_[request.handle] = hwnd;
  }

  // Ends the thread's windows and parks the thread for good: at an unload, under the loader lock,
  // no thread can end, and one that waited for the loader to end later would return into code
  // that is gone by then.
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stopped_) return;
      requests_.push_back({Request::Kind::kStop});
    }
    bool parked = false;
    {
      std::lock_guard<std::mutex> hold(start_lock_);
      if (thread_ != nullptr) {
        SetEvent(wake_);
        parked = AwaitServingSends(parked_, kWindowThreadPatienceMs);
      }
      std::lock_guard<std::mutex> hold_requests(lock_);
      stopped_ = true;
    }
    if (thread_ == nullptr) return;
    if (!parked) DebugOutput("platform: the window thread did not end its windows in time");
    CloseHandle(thread_);
    CloseHandle(wake_);
    CloseHandle(running_);
    CloseHandle(parked_);
  }

  std::mutex lock_;        // requests_ and stopped_
  std::mutex start_lock_;  // the thread's start and stop
  std::vector<Request> requests_;
  bool stopped_ = false;
  std::atomic<bool> pending_{false};  // requests asked for without a wait
  HANDLE thread_ = nullptr;
  DWORD thread_id_ = 0;
  HANDLE wake_ = nullptr;
  HANDLE running_ = nullptr;  // set once the thread runs its loop
  HANDLE parked_ = nullptr;   // set once it has parked for good
  // The window thread's own.
  HINSTANCE module_ = nullptr;
  char class_name_[sizeof kClassName + 12] = {};
  bool class_registered_ = false;
  std::unordered_map<uintptr_t, HWND> windows_;
};

WindowThread& TheWindowThread() {
  static WindowThread* thread = common::KeptUntilRelease(new WindowThread);
  return *thread;
}

// The system windows asked for, by table handle, so that only those are asked to go.
std::mutex g_made_lock;
std::vector<uintptr_t>& Made() {
  static auto* made = common::KeptUntilRelease(new std::vector<uintptr_t>);
  return *made;
}

}  // namespace

bool SystemWindowsPending() { return TheWindowThread().Pending(); }

void HandlePendingSystemWindows() { TheWindowThread().HandlePending(); }

}  // namespace platform::win32

namespace platform::common {

void OnWindowCreated(uintptr_t handle, bool top_level, uintptr_t foreign_parent) {
  if (!top_level && foreign_parent == 0) return;
  {
    std::lock_guard<std::mutex> hold(win32::g_made_lock);
    win32::Made().push_back(handle);
  }
  win32::Request request;
  request.handle = handle;
  request.foreign_parent = reinterpret_cast<HWND>(foreign_parent);
  {
    std::lock_guard<std::mutex> lock(CoreLock());
    if (const WindowRecord* record = FindWindow(handle)) request.control_id = record->control_id;
  }
  win32::TheWindowThread().Ask(request, true);
}

void OnWindowRemoved(uintptr_t handle) {
  {
    std::lock_guard<std::mutex> hold(win32::g_made_lock);
    std::vector<uintptr_t>& made = win32::Made();
    const auto it = std::find(made.begin(), made.end(), handle);
    if (it == made.end()) return;
    made.erase(it);
  }
  // Lock held, so nothing waits here: the next pump or wait has it handled.
  win32::Request request;
  request.kind = win32::Request::Kind::kDestroy;
  request.handle = handle;
  win32::TheWindowThread().Ask(request, false);
}

bool IsForeignWindow(uintptr_t parent) {
  const HWND hwnd = reinterpret_cast<HWND>(parent);
  return IsWindow(hwnd) != 0 && !win32::TheWindowThread().IsOurs(hwnd);
}

}  // namespace platform::common

namespace platform {

uint32_t RegisterMessageName(const char* name) {
  return name != nullptr ? RegisterWindowMessageA(name) : 0;
}

bool BroadcastPost(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return PostMessageA(HWND_BROADCAST, message, wparam, lparam) != 0;
}

}  // namespace platform
