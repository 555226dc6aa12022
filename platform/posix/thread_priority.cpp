// Thread priority on Linux: each thread has its own nice value, set through its thread id.
#include "common/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace platform::common {

void LowerCurrentThreadPriority() {
  const id_t self = static_cast<id_t>(gettid());
  errno = 0;
  const int nice_value = getpriority(PRIO_PROCESS, self);
  if (errno != 0) return;
  setpriority(PRIO_PROCESS, self, nice_value + 1);
}

}  // namespace platform::common
