// The one translation from errno to the device errors (platform/device_error.h), for the byte
// streams and the serial ports.
#include "platform/device_error.h"

#include <cerrno>
#include <cstdio>

#include "platform/debug.h"
#include "posix/posix.h"

namespace platform::posix {
namespace {

struct ErrnoMapping {
  int errno_value;
  DeviceError error;
};

constexpr ErrnoMapping kErrnoToDeviceError[] = {
    {ENOENT, kDeviceErrorFileNotFound},
    {ENOTDIR, kDeviceErrorPathNotFound},
    {EMFILE, kDeviceErrorTooManyOpenFiles},
    {ENFILE, kDeviceErrorTooManyOpenFiles},
    {EACCES, kDeviceErrorAccessDenied},
    {EPERM, kDeviceErrorAccessDenied},
    {EROFS, kDeviceErrorAccessDenied},
    {EBADF, kDeviceErrorInvalidHandle},
    {ENOMEM, kDeviceErrorNotEnoughMemory},
    {ENOTTY, kDeviceErrorNotSupported},
    {EINVAL, kDeviceErrorInvalidParameter},
    {EBUSY, kDeviceErrorBusy},
    {EPIPE, kDeviceErrorNoData},
    {ENXIO, kDeviceErrorNotConnected},
    {ENODEV, kDeviceErrorNotConnected},
    {EIO, kDeviceErrorNotConnected},
};

}  // namespace

int DeviceErrorOf(int errno_value) {
  for (const ErrnoMapping& mapping : kErrnoToDeviceError) {
    if (mapping.errno_value == errno_value) return mapping.error;
  }
  char line[96];
  std::snprintf(line, sizeof line, "device: errno %d (%s) has no device error", errno_value,
                ErrnoName(errno_value));
  DebugOutput(line);
  return kDeviceErrorUnmapped;
}

}  // namespace platform::posix
