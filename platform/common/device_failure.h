// The last error of a device object (byte stream, serial port, USB device file), kept by its
// Impl, with the two ways its calls fail. Atomic: a serial port's reader and writer threads both
// set it.
#pragma once

#include <atomic>

#include "platform/device_error.h"

namespace platform::common {

struct DeviceFailure {
  DeviceFailure() = default;
  // Copied as a value, so that an Impl can be reset by assignment.
  DeviceFailure(const DeviceFailure& other) : last_error(other.last_error.load()) {}
  DeviceFailure& operator=(const DeviceFailure& other) {
    last_error = other.last_error.load();
    return *this;
  }

  std::atomic<int> last_error{0};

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
