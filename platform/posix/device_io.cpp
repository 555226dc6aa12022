#include "posix/device_io.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/debug.h"
#include "platform/device_error.h"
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

ssize_t WriteWithoutSigpipe(int fd, const void* data, size_t length) {
  sigset_t pipe_set;
  sigset_t previous;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &previous);
  const ssize_t n = write(fd, data, length);
  const int error = errno;
  if (n < 0 && error == EPIPE && !already_pending) {
    const timespec none{};
    while (sigtimedwait(&pipe_set, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return n;
}

}  // namespace platform::posix
