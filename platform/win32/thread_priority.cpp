#include "common/thread_priority.h"

#include <windows.h>

namespace platform::common {

void LowerCurrentThreadPriority() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace platform::common
