// The last error of a device object (byte stream, USB device file), kept by its Impl, with the
// two ways its calls fail.
#pragma once

#include "platform/device_error.h"

namespace platform::common {

struct DeviceFailure {
  int last_error = 0;

  bool Fail(int error) {
    last_error = error;
    return false;
  }
  int FailCount(int error) {
    last_error = error;
    return kDeviceFailed;
  }
};

}  // namespace platform::common
