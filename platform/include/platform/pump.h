// The message pump and the wait of the calling thread.
#pragma once

#include <cstdint>

namespace platform {

class Window;

// Dispatches everything waiting for the calling thread, in this order of preference: messages
// sent from other threads, posted messages (in order of posting), socket notifications, due
// timers; returns when nothing is waiting. A message for `dialog` or one of its children is first
// offered to the dialog-message test (on Windows `IsDialogMessage`), which handles it by
// dispatching it as well. Handlers may pump again (nesting). Never blocks.
void PumpMessages(const Window* dialog = nullptr);

// As PumpMessages, but only what is queued already (sent and posted messages, due timers): the
// backend does not look for new socket, device or window-system events. For a caller that has work
// at hand and looks for those at its next PumpMessages or wait. Never blocks.
void DispatchQueued(const Window* dialog = nullptr);

// Blocks until something is waiting for the calling thread (a sent or posted message, a socket
// notification, a due timer) or `timeout_ms` has passed, without spinning; dispatches nothing.
// Returns true when something is waiting. A timeout of 0 only looks.
bool WaitForMessages(uint32_t timeout_ms);

}  // namespace platform
