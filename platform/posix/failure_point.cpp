// On the real system no call is made to fail.
#include "common/failure_point.h"

namespace platform::common {

bool CallFails(FailableCall) { return false; }

}  // namespace platform::common
