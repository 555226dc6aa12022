// Hidden message windows: the stand-in for the class library's window object.
//
// A Window belongs to the thread that created it. Its handlers (OnCreate, OnDestroy, OnTimer,
// OnMessage) run only on that thread: synchronously inside Create and Destroy, for a Send from
// the owning thread, and otherwise inside that thread's PumpMessages (pump.h). Messages carry
// the Windows numbering, so message values are the same on every backend.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// Message numbers the platform itself generates or that the system's messages are built on.
inline constexpr uint32_t kWmCreate = 0x0001;
inline constexpr uint32_t kWmDestroy = 0x0002;
inline constexpr uint32_t kWmTimer = 0x0113;
inline constexpr uint32_t kWmUser = 0x0400;

// Opaque handle of a created window. Compare it, store it, pass it to CreateChild; it stays
// valid as a value after the window is gone (operations on a dead handle do nothing).
struct WindowHandleTag;
using WindowHandle = WindowHandleTag*;

class Window {
 public:
  Window();
  virtual ~Window();  // Destroys the window if it still exists (owning thread only).
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Creates a hidden top-level window owned by the calling thread (on Windows a popup with
  // caption and system menu, never shown, size 0). Top-level windows receive BroadcastPost.
  // OnCreate runs before this returns; when it returns -1 the window is destroyed again and the
  // result is false. Precondition: this object has no window (IsCreated() is false).
  bool CreateTopLevel();

  // Creates a hidden child window with a control id under `parent`, owned by the calling
  // thread, which must be the parent's owner. Otherwise as CreateTopLevel. A child never
  // receives broadcasts.
  bool CreateChild(const Window& parent, int control_id);
  bool CreateChild(WindowHandle parent, int control_id);

  // Destroys the window and its children (parent's OnDestroy first, then the children's), and
  // kills its timers. Messages still queued for it are dropped. Owning thread only; does nothing
  // when there is no window.
  void Destroy();

  bool IsCreated() const;
  WindowHandle Handle() const;  // nullptr when not created
  int ControlId() const;        // 0 for a top-level window

  // Synchronous send. From the owning thread the handler runs at once, nested. From another
  // thread the call blocks until the owning thread dispatches the message inside one of its
  // pumps (and so does not return while that thread sleeps or computes), then returns the
  // handler's result. Returns 0 without running anything when there is no window. Any thread.
  intptr_t Send(uint32_t message, uintptr_t wparam, intptr_t lparam);

  // Send with a bound: as Send, but from another thread it gives up once `timeout_ms` has passed
  // without the owning thread taking the message, so that a caller whose window thread does not
  // pump is never stuck. The message may still be dispatched after a time-out (on Windows), so its
  // arguments must not point to the caller's stack. True when the handler ran, its result in
  // `*result` (when not null); false on time-out or when there is no window. Any thread.
  bool SendWithin(uint32_t message, uintptr_t wparam, intptr_t lparam, uint32_t timeout_ms,
                  intptr_t* result = nullptr);

  // Queues the message for the owning thread; it is dispatched in order of posting by a later
  // pump of that thread. Never blocks. Returns false when there is no window. Any thread.
  bool Post(uint32_t message, uintptr_t wparam, intptr_t lparam);

  // Periodic timer `id` of this window, first due `period_ms` from now. Setting an id that runs
  // already restarts it with the new period. A due timer is dispatched as OnTimer by a pump when
  // no posted message is waiting; due periods that were missed collapse into one call. Timers
  // with equal deadlines fire in the order they were set. Owning thread only.
  bool SetTimer(uint32_t id, uint32_t period_ms);
  // Stops timer `id`; it does not fire afterwards, even when it was already due. Returns false
  // when no such timer runs. Owning thread only.
  bool KillTimer(uint32_t id);

 protected:
  // Handlers. Defaults: OnCreate returns 0; the others do nothing and OnMessage returns 0.
  // OnMessage receives the messages from kWmUser on (the system's own and registered ones); the
  // platform's lower messages get its default handling.
  virtual int OnCreate();
  virtual void OnDestroy();
  virtual void OnTimer(uint32_t id);
  virtual intptr_t OnMessage(uint32_t message, uintptr_t wparam, intptr_t lparam);

 public:
  struct Impl;  // backend state

 private:
  friend struct WindowDispatch;
  std::unique_ptr<Impl> impl_;
};

// The id that the system registers for `name`: the same name gives the same id in every process
// of this user (0xC000 to 0xFFFF); 0 on failure. Any thread.
uint32_t RegisterMessageName(const char* name);

// Posts the message to the hidden top-level windows of every process of the same user, this
// process included. Returns false when it could not be sent at all. Any thread.
bool BroadcastPost(uint32_t message, uintptr_t wparam, intptr_t lparam);

}  // namespace platform
