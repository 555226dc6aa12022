// Events through kernel32: auto-reset event objects and WaitForMultipleObjects, which takes the
// signalled object of lowest index.
#include "platform/event.h"

#include <windows.h>

#include <vector>

namespace platform {

struct Event::Impl {
  HANDLE handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
};

Event::Event() : impl_(std::make_unique<Impl>()) {}

Event::~Event() {
  if (impl_->handle != nullptr) CloseHandle(impl_->handle);
}

void Event::Set() {
  if (impl_->handle != nullptr) SetEvent(impl_->handle);
}

int WaitForEvents(std::span<Event* const> events, uint32_t timeout_ms) {
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  if (events.empty() || events.size() > MAXIMUM_WAIT_OBJECTS) return kWaitTimedOut;
  for (size_t i = 0; i < events.size(); ++i) {
    handles[i] = events[i]->impl().handle;
    if (handles[i] == nullptr) return kWaitTimedOut;
  }
  const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(events.size()), handles, FALSE,
                                              timeout_ms == kWaitForever ? INFINITE : timeout_ms);
  if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + events.size()) {
    return static_cast<int>(result - WAIT_OBJECT_0);
  }
  return kWaitTimedOut;
}

}  // namespace platform
