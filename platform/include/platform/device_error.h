// The error codes of the device services (byte streams, serial ports, USB device files).
#pragma once

namespace platform {

// Error codes of device operations and notifications, with the Windows system error numbering so
// that log lines read the same on every backend. A backend maps its own codes onto these; a code
// without a mapping is reported as kDeviceErrorUnmapped and written to the debug output.
enum DeviceError : int {
  kDeviceOk = 0,
  kDeviceErrorFileNotFound = 2,
  kDeviceErrorPathNotFound = 3,
  kDeviceErrorTooManyOpenFiles = 4,
  kDeviceErrorAccessDenied = 5,
  kDeviceErrorInvalidHandle = 6,
  kDeviceErrorNotEnoughMemory = 8,
  kDeviceErrorUnmapped = 31,  // the Windows "device not functioning"
  kDeviceErrorNotSupported = 50,
  kDeviceErrorInvalidParameter = 87,
  kDeviceErrorBrokenPipe = 109,  // the other end is gone: end of the stream
  kDeviceErrorBusy = 170,
  kDeviceErrorNoData = 232,  // written to a pipe that nobody reads any more
  kDeviceErrorOperationAborted = 995,  // a wait or read ended by a cancel
  kDeviceErrorNotConnected = 1167,
};

// Result of Read and Write on failure; the object's LastError tells why.
inline constexpr int kDeviceFailed = -1;

}  // namespace platform
