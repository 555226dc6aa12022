// Window, pump and wait on user32: one window class whose procedure hands each message to the
// Window object stored in the window's user data.
#include <pthread.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <exception>

#include "common/thread_join.h"
#include "platform/debug.h"
#include "platform/message_context.h"
#include "platform/pump.h"
#include "win32/window_internal.h"

namespace platform {

struct Window::Impl {
  // Read by other threads (Send, Post, IsCreated); cleared when the window is gone.
  std::atomic<HWND> hwnd{nullptr};
  int control_id = 0;
  // Set when OnCreate ran and OnDestroy has not: user32 may skip WM_DESTROY for a window whose
  // creation failed (Wine does), and OnDestroy must still follow OnCreate once.
  bool destroy_due = false;
};

namespace {

constexpr char kClassName[] = "PlatformHiddenWindow";

HWND ToHwnd(WindowHandle handle) { return reinterpret_cast<HWND>(handle); }

// The module holding this code: a DLL registers its class under its own instance, not the host's.
HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&ThisModule), &module);
  return module;
}

bool OwnedByCallingThread(HWND hwnd) {
  return GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId();
}

void ReportException(UINT message, const char* what) {
  char line[256];
  std::snprintf(line, sizeof line, "window handler for message 0x%04X threw: %s", message, what);
  DebugOutput(line);
}

LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Registered on first use; unregistered when the module unloads, because a DLL's classes outlive
// it otherwise and a later load would find the stale procedure.
class WindowClass {
 public:
  WindowClass() {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WindowProcedure;
    wc.hInstance = ThisModule();
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.lpszClassName = kClassName;
    registered_ = RegisterClassExA(&wc) != 0;
  }
  ~WindowClass() {
    if (registered_) UnregisterClassA(kClassName, ThisModule());
  }
  WindowClass(const WindowClass&) = delete;
  WindowClass& operator=(const WindowClass&) = delete;
  bool registered() const { return registered_; }

 private:
  bool registered_ = false;
};

bool EnsureClass() {
  static const WindowClass window_class;
  return window_class.registered();
}

}  // namespace

struct WindowDispatch {
  static bool Create(Window& w, HWND parent, DWORD style, int control_id) {
    if (w.IsCreated() || !EnsureClass()) return false;
    w.impl_->control_id = control_id;
    HMENU menu = reinterpret_cast<HMENU>(static_cast<intptr_t>(control_id));
    return CreateWindowExA(0, kClassName, "", style, 0, 0, 0, 0, parent, menu, ThisModule(), &w) !=
           nullptr;
  }

  // user32's own messages below WM_USER go to the default procedure only: the handlers see what
  // every backend delivers, the messages of the system and the three mapped ones.
  static LRESULT Run(Window& w, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_NCCREATE:
        w.impl_->hwnd = hwnd;
        break;
      case WM_CREATE:
        w.impl_->destroy_due = true;
        return w.OnCreate() == -1 ? -1 : 0;
      case WM_DESTROY:
        w.impl_->destroy_due = false;
        w.OnDestroy();
        return 0;
      case WM_NCDESTROY:
        if (w.impl_->destroy_due) {
          w.impl_->destroy_due = false;
          w.OnDestroy();
        }
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        w.impl_->hwnd = nullptr;
        break;
      case WM_TIMER:
        w.OnTimer(static_cast<uint32_t>(wparam));
        return 0;
      default:
        if (message >= WM_USER) return w.OnMessage(message, wparam, lparam);
        break;
    }
    return DefWindowProcA(hwnd, message, wparam, lparam);
  }
};

namespace {

LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* window = reinterpret_cast<Window*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (window == nullptr) return DefWindowProcA(hwnd, message, wparam, lparam);
  // An exception cannot unwind through user32: it would end the process.
  try {
    return WindowDispatch::Run(*window, hwnd, message, wparam, lparam);
  } catch (const std::exception& e) {
    ReportException(message, e.what());
  } catch (...) {
    ReportException(message, "unknown exception");
  }
  return message == WM_CREATE ? -1 : 0;
}

}  // namespace

Window::Window() : impl_(std::make_unique<Impl>()) {}

Window::~Window() {
  const HWND hwnd = impl_->hwnd;
  if (hwnd == nullptr) return;
  if (OwnedByCallingThread(hwnd)) {
    DestroyWindow(hwnd);
  } else if (IsCreated()) {
    // Misuse from another thread: detach the object so nothing reaches it any more, and let the
    // owning thread destroy the window at its next pump.
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    PostMessageA(hwnd, WM_CLOSE, 0, 0);
  }
}

bool Window::CreateTopLevel() {
  return WindowDispatch::Create(*this, nullptr, WS_POPUP | WS_CAPTION | WS_SYSMENU, 0);
}

bool Window::CreateChild(const Window& parent, int control_id) {
  return CreateChild(parent.Handle(), control_id);
}

bool Window::CreateChild(WindowHandle parent, int control_id) {
  const HWND hwnd = ToHwnd(parent);
  if (hwnd == nullptr || !IsWindow(hwnd) || !OwnedByCallingThread(hwnd)) return false;
  return WindowDispatch::Create(*this, hwnd, WS_CHILD, control_id);
}

void Window::Destroy() {
  const HWND hwnd = impl_->hwnd;
  if (hwnd == nullptr) return;
  if (!IsCreated()) {
    impl_->hwnd = nullptr;  // it went with its thread
    return;
  }
  if (OwnedByCallingThread(hwnd)) DestroyWindow(hwnd);
}

bool Window::IsCreated() const {
  const HWND hwnd = impl_->hwnd;
  // The user data check guards against a handle value reused after the owning thread ended.
  return hwnd != nullptr && IsWindow(hwnd) &&
         GetWindowLongPtrA(hwnd, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(this);
}

WindowHandle Window::Handle() const {
  return IsCreated() ? reinterpret_cast<WindowHandle>(impl_->hwnd.load()) : nullptr;
}

int Window::ControlId() const { return IsCreated() ? impl_->control_id : 0; }

intptr_t Window::Send(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  const HWND hwnd = impl_->hwnd;
  if (hwnd == nullptr) return 0;
  return SendMessageA(hwnd, message, wparam, lparam);
}

bool Window::SendWithin(uint32_t message, uintptr_t wparam, intptr_t lparam, uint32_t timeout_ms,
                        intptr_t* result) {
  const HWND hwnd = impl_->hwnd;
  if (hwnd == nullptr) return false;
  DWORD_PTR answer = 0;
  if (SendMessageTimeoutA(hwnd, message, wparam, lparam, SMTO_NORMAL, timeout_ms, &answer) == 0)
    return false;
  if (result != nullptr) *result = static_cast<intptr_t>(answer);
  return true;
}

bool Window::Post(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  const HWND hwnd = impl_->hwnd;
  return hwnd != nullptr && PostMessageA(hwnd, message, wparam, lparam) != 0;
}

bool Window::SetTimer(uint32_t id, uint32_t period_ms) {
  const HWND hwnd = impl_->hwnd;
  if (hwnd == nullptr || !OwnedByCallingThread(hwnd)) return false;
  return ::SetTimer(hwnd, id, period_ms, nullptr) != 0;
}

bool Window::KillTimer(uint32_t id) {
  const HWND hwnd = impl_->hwnd;
  if (hwnd == nullptr || !OwnedByCallingThread(hwnd)) return false;
  return ::KillTimer(hwnd, id) != 0;
}

int Window::OnCreate() { return 0; }
void Window::OnDestroy() {}
void Window::OnTimer(uint32_t) {}
intptr_t Window::OnMessage(uint32_t, uintptr_t, intptr_t) { return 0; }

uint32_t RegisterMessageName(const char* name) {
  return name != nullptr ? RegisterWindowMessageA(name) : 0;
}

bool BroadcastPost(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return PostMessageA(HWND_BROADCAST, message, wparam, lparam) != 0;
}

void PumpMessages(const Window* dialog) {
  const HWND dialog_hwnd = dialog != nullptr ? ToHwnd(dialog->Handle()) : nullptr;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (dialog_hwnd != nullptr && IsDialogMessageA(dialog_hwnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

bool WaitForMessages(uint32_t timeout_ms) {
  // MWMO_INPUTAVAILABLE: input that an earlier PeekMessage saw but left queued still counts. The
  // wait goes on until the tick count agrees that the time-out has passed (see Sleep).
  const uint32_t start = GetTickCount();
  uint32_t elapsed = 0;
  do {
    const DWORD result = MsgWaitForMultipleObjectsEx(0, nullptr, timeout_ms - elapsed, QS_ALLINPUT,
                                                     MWMO_INPUTAVAILABLE);
    if (result != WAIT_TIMEOUT) return result == WAIT_OBJECT_0;
    elapsed = GetTickCount() - start;
  } while (elapsed < timeout_ms);
  return false;
}

// Windows belong to the thread that creates them; a context changes nothing here.
struct MessageContext::Impl {};
MessageContext::MessageContext() : impl_(std::make_unique<Impl>()) {}
MessageContext::~MessageContext() = default;
MessageContext::Scope::Scope(MessageContext&) : previous_(nullptr) {}
MessageContext::Scope::~Scope() = default;

namespace win32 {

bool CreateMessageOnly(Window& window) {
  return WindowDispatch::Create(window, HWND_MESSAGE, 0, 0);
}

}  // namespace win32

namespace internal {

// A joiner waits on an event that the ending thread sets and on the thread itself, which the
// system may end at process exit before it sets the event, and takes only the messages sent to
// it.
struct Joiner {
  HANDLE ended = nullptr;
  HANDLE thread = nullptr;  // owned by the thread object
};

Joiner* BeginJoin(std::thread& thread) {
  return new Joiner{CreateEventA(nullptr, TRUE, FALSE, nullptr),
                    static_cast<HANDLE>(pthread_gethandle(thread.native_handle()))};
}

void ServeSendsUntil(Joiner* joiner, const std::atomic<bool>& finished) {
  HANDLE handles[2];
  DWORD count = 0;
  if (joiner->ended != nullptr) handles[count++] = joiner->ended;
  if (joiner->thread != nullptr) handles[count++] = joiner->thread;
  while (!finished) {
    // Without the event the wait falls back to looking at the mark between short waits.
    const DWORD woke = MsgWaitForMultipleObjects(
        count, handles, FALSE, joiner->ended != nullptr ? INFINITE : 10, QS_SENDMESSAGE);
    if (joiner->thread != nullptr && woke == WAIT_OBJECT_0 + count - 1) return;  // gone
    // Peeking dispatches the messages sent from other threads; PM_QS_SENDMESSAGE looks at no
    // other kind.
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

void WakeJoiner(Joiner* joiner) {
  if (joiner->ended != nullptr) SetEvent(joiner->ended);
}

void EndJoin(Joiner* joiner) {
  if (joiner->ended != nullptr) CloseHandle(joiner->ended);
  delete joiner;
}

namespace {

std::atomic<bool> g_unloading{false};

}  // namespace

void BeginUnloadHook() { g_unloading = true; }

bool UnloadInProgress() { return g_unloading; }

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
  HANDLE handles[2];
  DWORD count = 0;
  if (park != nullptr) handles[count++] = static_cast<HANDLE>(park);
  if (joiner->ended != nullptr) handles[count++] = joiner->ended;
  for (;;) {
    if (park != nullptr && WaitForSingleObject(static_cast<HANDLE>(park), 0) == WAIT_OBJECT_0) {
      return;
    }
    if (finished) return;
    MsgWaitForMultipleObjects(count, handles, FALSE, count == 2 ? INFINITE : 10, QS_SENDMESSAGE);
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

}  // namespace internal
}  // namespace platform
