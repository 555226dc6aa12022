// What the win32 backend's own pieces need from its window code beyond the public interface.
#pragma once

#include "platform/window.h"

namespace platform::win32 {

// Creates `window` as a message-only window of the calling thread: it receives what is sent or
// posted to it, never a broadcast. For helper windows of the backend. False on failure or when
// `window` has a window already.
bool CreateMessageOnly(Window& window);

}  // namespace platform::win32
