// Window, pump and wait on the shared queue (every backend), and the message context.
#include <algorithm>
#include <cstdlib>

#include "common/queue_internal.h"
#include "platform/message_context.h"
#include "platform/pump.h"

namespace platform {

struct Window::Impl {
  common::HandleValue handle = 0;
  int control_id = 0;
};

struct WindowDispatch {
  static int Create(Window& w) { return w.OnCreate(); }
  static void Destroy(Window& w) { w.OnDestroy(); }
  static void Timer(Window& w, uint32_t id) { w.OnTimer(id); }
  static intptr_t Message(Window& w, uint32_t m, uintptr_t wp, intptr_t lp) {
    return w.OnMessage(m, wp, lp);
  }
};

namespace common {
namespace {

// Windows raises shorter periods to this minimum; a 0 period would keep every pump busy.
constexpr uint32_t kMinimumTimerPeriodMs = 10;

using Lock = std::unique_lock<std::mutex>;

// The window's object when the calling thread owns it. Lock held.
Window* OwnedObject(HandleValue handle, const ThreadQueue& caller) {
  const WindowRecord* record = FindWindow(handle);
  return record != nullptr && record->owner == &caller ? record->object : nullptr;
}

intptr_t Dispatch(Lock& lock, ThreadQueue& queue, HandleValue window, uint32_t message,
                  uintptr_t wparam, intptr_t lparam) {
  Window* object = OwnedObject(window, queue);
  if (object == nullptr) return 0;
  lock.unlock();
  const intptr_t result = WindowDispatch::Message(*object, message, wparam, lparam);
  lock.lock();
  return result;
}

void Trace(char kind, uintptr_t a, uint32_t b) {
  if (g_dispatch_trace != nullptr) g_dispatch_trace(kind, a, b);
}

void RunSent(Lock& lock, ThreadQueue& queue, Sent* sent) {
  Trace('S', sent->window, sent->message);
  const intptr_t result =
      Dispatch(lock, queue, sent->window, sent->message, sent->wparam, sent->lparam);
  sent->result = result;
  sent->done = true;
  sent->sender->waiter->Wake();
}

bool Create(Window& window, Window::Impl& impl, HandleValue parent, int control_id) {
  if (impl.handle != 0) return false;
  ThreadQueue& queue = CurrentQueue();
  uintptr_t foreign_parent = 0;
  {
    std::unique_lock<std::mutex> lock(CoreLock());
    if (parent != 0 && FindWindow(parent) == nullptr) {
      lock.unlock();
      if (!IsForeignWindow(parent)) return false;
      lock.lock();
      foreign_parent = parent;
      parent = 0;
    } else if (parent != 0 && OwnedObject(parent, queue) == nullptr) {
      return false;
    }
    WindowRecord record;
    record.object = &window;
    record.owner = &queue;
    record.parent = parent;
    record.foreign_parent = foreign_parent;
    record.control_id = control_id;
    record.top_level = parent == 0 && foreign_parent == 0;
    impl.handle = AddWindow(record);
    if (impl.handle == 0) return false;
  }
  impl.control_id = control_id;
  OnWindowCreated(impl.handle, parent == 0 && foreign_parent == 0, foreign_parent);
  if (WindowDispatch::Create(window) == -1) {
    window.Destroy();
    return false;
  }
  return true;
}

}  // namespace
}  // namespace common

using common::CoreLock;
using common::CurrentQueue;

Window::Window() : impl_(std::make_unique<Impl>()) {}

Window::~Window() { Destroy(); }

bool Window::CreateTopLevel() { return common::Create(*this, *impl_, 0, 0); }

bool Window::CreateChild(const Window& parent, int control_id) {
  return CreateChild(parent.Handle(), control_id);
}

bool Window::CreateChild(WindowHandle parent, int control_id) {
  const auto value = reinterpret_cast<common::HandleValue>(parent);
  return value != 0 && common::Create(*this, *impl_, value, control_id);
}

void Window::Destroy() {
  const common::HandleValue handle = impl_->handle;
  if (handle == 0) return;
  common::ThreadQueue& queue = CurrentQueue();
  {
    std::lock_guard<std::mutex> lock(CoreLock());
    const common::WindowRecord* record = common::FindWindow(handle);
    if (record == nullptr) {
      impl_->handle = 0;  // its thread ended or the world was reset
      return;
    }
    if (record->owner != &queue) return;
  }
  WindowDispatch::Destroy(*this);
  std::vector<common::HandleValue> children;
  {
    std::lock_guard<std::mutex> lock(CoreLock());
    children = common::ChildrenOf(handle);
  }
  for (const common::HandleValue child : children) {
    Window* object = nullptr;
    {
      std::lock_guard<std::mutex> lock(CoreLock());
      object = common::OwnedObject(child, queue);
    }
    if (object != nullptr) object->Destroy();
  }
  std::lock_guard<std::mutex> lock(CoreLock());
  common::RemoveWindow(handle);
  impl_->handle = 0;
}

bool Window::IsCreated() const {
  std::lock_guard<std::mutex> lock(CoreLock());
  return impl_->handle != 0 && common::FindWindow(impl_->handle) != nullptr;
}

WindowHandle Window::Handle() const {
  return IsCreated() ? reinterpret_cast<WindowHandle>(impl_->handle) : nullptr;
}

int Window::ControlId() const { return IsCreated() ? impl_->control_id : 0; }

namespace common {
namespace {

// The time-out of Send.
constexpr uint32_t kNoTimeout = UINT32_MAX;

// Send and SendWithin: the handler's result in `*result`, false when there is no window or when
// `timeout_ms` (kNoTimeout: none) passed before the owning thread took the message.
bool SendUntil(HandleValue window, uint32_t message, uintptr_t wparam, intptr_t lparam,
               uint32_t timeout_ms, intptr_t* result) {
  ThreadQueue& me = CurrentQueue();
  Lock lock(CoreLock());
  WindowRecord* record = FindWindow(window);
  if (record == nullptr) return false;
  // The owner's own send runs at once, and needs neither the clock nor the lock again after it.
  if (record->owner == &me) {
    Window* object = record->object;
    lock.unlock();
    *result = WindowDispatch::Message(*object, message, wparam, lparam);
    return true;
  }
  const uint64_t deadline_ms = timeout_ms == kNoTimeout ? kForever : NowMs() + timeout_ms;
  ThreadQueue* owner = record->owner;
  Sent sent;
  sent.window = window;
  sent.message = message;
  sent.wparam = wparam;
  sent.lparam = lparam;
  sent.sender = &me;
  owner->PushSent(&sent);
  owner->waiter->Wake();
  // While blocked, messages sent to this thread's own windows still run, as on Windows, so two
  // threads sending to each other do not deadlock.
  while (!sent.done) {
    if (Sent* incoming = me.PopSent()) {
      RunSent(lock, me, incoming);
      continue;
    }
    // A send not yet taken is withdrawn; one being dispatched is waited for, as it will end.
    if (NowMs() >= deadline_ms && owner->RemoveSent(&sent)) return false;
    me.waiter->Wait(lock, deadline_ms);
  }
  *result = sent.result;
  return true;
}

}  // namespace
}  // namespace common

intptr_t Window::Send(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  intptr_t result = 0;
  return common::SendUntil(impl_->handle, message, wparam, lparam, common::kNoTimeout, &result)
             ? result
             : 0;
}

bool Window::SendWithin(uint32_t message, uintptr_t wparam, intptr_t lparam, uint32_t timeout_ms,
                        intptr_t* result) {
  intptr_t ignored = 0;
  return common::SendUntil(impl_->handle, message, wparam, lparam, timeout_ms,
                           result != nullptr ? result : &ignored);
}

namespace common {

bool PostToWindow(HandleValue handle, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  std::lock_guard<std::mutex> lock(CoreLock());
  WindowRecord* record = FindWindow(handle);
  if (record == nullptr) return false;
  record->owner->posted.Push({handle, message, wparam, lparam, nullptr});
  record->owner->waiter->Wake();
  return true;
}

bool ServeOneSent(Lock& lock, ThreadQueue& queue) {
  Sent* sent = queue.PopSent();
  if (sent == nullptr) return false;
  RunSent(lock, queue, sent);
  return true;
}

}  // namespace common

bool Window::Post(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return common::PostToWindow(impl_->handle, message, wparam, lparam);
}

bool Window::SetTimer(uint32_t id, uint32_t period_ms) {
  common::ThreadQueue& me = CurrentQueue();
  std::lock_guard<std::mutex> lock(CoreLock());
  if (common::OwnedObject(impl_->handle, me) == nullptr) return false;
  me.SetTimer(impl_->handle, id, std::max(period_ms, common::kMinimumTimerPeriodMs),
              common::NowMs());
  return true;
}

bool Window::KillTimer(uint32_t id) {
  common::ThreadQueue& me = CurrentQueue();
  std::lock_guard<std::mutex> lock(CoreLock());
  if (common::OwnedObject(impl_->handle, me) == nullptr) return false;
  return me.KillTimer(impl_->handle, id);
}

int Window::OnCreate() { return 0; }
void Window::OnDestroy() {}
void Window::OnTimer(uint32_t) {}
intptr_t Window::OnMessage(uint32_t, uintptr_t, intptr_t) { return 0; }

namespace {

// What PumpMessages and DispatchQueued share: everything queued for the thread, after the
// backend's look for new events when `poll` is set.
void DispatchAll(bool poll) {
  // A dialog window dispatches its messages itself, so the dialog test needs no step here.
  common::ThreadQueue& queue = CurrentQueue();
  common::Lock lock(CoreLock());
  if (poll) queue.waiter->Poll(lock);
  for (;;) {
    if (common::Sent* sent = queue.PopSent()) {
      common::RunSent(lock, queue, sent);
      continue;
    }
    common::Posted posted;
    if (queue.posted.Pop(&posted)) {
      common::Trace(posted.note != nullptr ? 'N' : 'P', posted.window, posted.message);
      if (posted.note != nullptr) {
        lock.unlock();
        posted.note(posted.window, posted.message, static_cast<int>(posted.lparam));
        lock.lock();
      } else {
        common::Dispatch(lock, queue, posted.window, posted.message, posted.wparam, posted.lparam);
      }
      continue;
    }
    common::Timer due;
    if (queue.PopDueTimer(common::NowMs(), &due)) {
      Window* object = common::OwnedObject(due.window, queue);
      common::Trace('T', due.window, due.id);
      if (object != nullptr) {
        lock.unlock();
        WindowDispatch::Timer(*object, due.id);
        lock.lock();
      }
      continue;
    }
    return;
  }
}

}  // namespace

void PumpMessages(const Window*) { DispatchAll(true); }

void DispatchQueued(const Window*) { DispatchAll(false); }

bool WaitForMessages(uint32_t timeout_ms) {
  common::ThreadQueue& queue = CurrentQueue();
  common::Lock lock(CoreLock());
  const uint64_t deadline = common::NowMs() + timeout_ms;
  // The wait delivers at once, without blocking, what its descriptors have ready, so no poll
  // goes before it; only a wait that ends without it polls them.
  for (;;) {
    const uint64_t now = common::NowMs();
    if (queue.HasWork(now)) return true;
    if (now >= deadline) {
      queue.waiter->Poll(lock);
      return queue.HasWork(common::NowMs());
    }
    queue.waiter->Wait(lock, std::min(deadline, queue.NextTimerDeadline()));
  }
}

struct MessageContext::Impl {
  common::ThreadQueue* queue = nullptr;
};

MessageContext::MessageContext() : impl_(std::make_unique<Impl>()) {
  impl_->queue = common::MakeContextQueue();
}

MessageContext::~MessageContext() { common::DeleteContextQueue(impl_->queue); }

MessageContext::Scope::Scope(MessageContext& context)
    : previous_(common::EnterContext(context.impl_->queue)) {}

MessageContext::Scope::~Scope() {
  common::EnterContext(static_cast<common::ThreadQueue*>(previous_));
}

}  // namespace platform
