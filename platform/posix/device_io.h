// What the posix device files share (byte streams, serial ports, USB device files): the one
// translation from errno to the device error codes, and a write that cannot raise SIGPIPE.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace platform::posix {

// The device error (platform/device_error.h) of an errno value; one without a mapping is written to
// the debug output and reported as kDeviceErrorUnmapped.
int DeviceErrorOf(int errno_value);

// write() that turns a reader gone into EPIPE without SIGPIPE ending the process: the signal is
// blocked in this thread for the call and taken again when the write raised it.
ssize_t WriteWithoutSigpipe(int fd, const void* data, size_t length);

}  // namespace platform::posix
