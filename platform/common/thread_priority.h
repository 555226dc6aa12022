// The one thread service that differs between the posix and win32 backends' std::threads.
#pragma once

namespace platform::common {

// Puts the calling thread one step below normal scheduling priority; a failure leaves it as it
// is. On the thread itself, before its body runs.
void LowerCurrentThreadPriority();

}  // namespace platform::common
