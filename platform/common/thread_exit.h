// The end of a thread's own queue at the thread's exit, for the backends with real threads.
#pragma once

#include "common/queue.h"

namespace platform::common {

// Makes `queue`, the calling thread's own, end (ReleaseCurrentQueue) when the thread exits.
// Without the means for it the queue lives on after its thread, which only costs its memory.
// Lock held.
void EndQueueAtThreadExit(ThreadQueue& queue);

}  // namespace platform::common
