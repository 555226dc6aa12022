// The host's side of the USB device interfaces below NOXA_USB_ROOT: a device folder is the
// device, a FIFO in it a pipe. Reads block in poll() on the FIFO together with an eventfd that
// CancelIo writes, so they end for bytes, for the device going (the FIFO's last writer closes)
// or for a cancel, and never spin.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "common/device_failure.h"
#include "platform/settings.h"
#include "platform/usb.h"
#include "posix/device_io.h"

namespace platform {
namespace {

enum class EntryKind { kDevice, kUnreadable, kOther };

EntryKind KindOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return EntryKind::kUnreadable;
  return S_ISDIR(info.st_mode) ? EntryKind::kDevice : EntryKind::kOther;
}

// Waits on `fd` for `events` or on `cancel_fd` for a cancel. Returns 0 when `fd` is ready, else
// the device error that ends the wait.
int WaitReady(int fd, short events, int cancel_fd) {
  pollfd fds[2] = {{fd, events, 0}, {cancel_fd, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return posix::DeviceErrorOf(errno);
    }
    if (fds[1].revents != 0) return kDeviceErrorOperationAborted;
    if (fds[0].revents != 0) return 0;
  }
}

}  // namespace

InterfaceLookup FindDeviceInterface(const char* interface_class, uint32_t index,
                                    std::string* path) {
  if (interface_class == nullptr || path == nullptr) return InterfaceLookup::kNoMore;
  const std::string class_path = GetSettings().usb_root + "/" + interface_class;
  // A missing or unreadable class folder has no devices: nothing to go on with.
  DIR* folder = opendir(class_path.c_str());
  if (folder == nullptr) return InterfaceLookup::kNoMore;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(folder);
  std::sort(names.begin(), names.end());
  uint32_t seen = 0;
  for (const std::string& name : names) {
    const std::string device_path = class_path + "/" + name;
    const EntryKind kind = KindOf(device_path);
    if (kind == EntryKind::kOther) continue;  // a stray file is no device
    if (seen++ != index) continue;
    if (kind == EntryKind::kUnreadable) return InterfaceLookup::kFailed;
    *path = device_path;
    return InterfaceLookup::kFound;
  }
  return InterfaceLookup::kNoMore;
}

struct DeviceFile::Impl : common::DeviceFailure {
  int fd = -1;
  int cancel_fd = -1;  // an eventfd, readable once CancelIo ran, for the waits
  std::atomic<bool> cancelled{false};
  bool readable = false;
  bool writable = false;
};

DeviceFile::DeviceFile() : impl_(std::make_unique<Impl>()) {}

DeviceFile::~DeviceFile() { Close(); }

// A FIFO carries one way: a pipe opened with kWrite is its write end, else its read end. Both
// open without blocking; a write end that no device reads fails with ENXIO.
bool DeviceFile::Open(const char* path, uint32_t access, bool) {
  if (IsOpen() || path == nullptr || (access & (kRead | kWrite)) == 0) {
    return impl_->Fail(kDeviceErrorInvalidParameter);
  }
  std::string file = path;
  const size_t pipe_at = file.rfind('\\');
  const bool pipe = pipe_at != std::string::npos;
  std::replace(file.begin(), file.end(), '\\', '/');
  const bool write_end = (access & kWrite) != 0;
  const int flags = !pipe ? O_RDONLY | O_DIRECTORY : write_end ? O_WRONLY : O_RDONLY;
  const int fd = open(file.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return impl_->Fail(posix::DeviceErrorOf(errno));
  struct stat info {};
  if (pipe && (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode))) {
    close(fd);
    return impl_->Fail(kDeviceErrorNotSupported);
  }
  const int cancel_fd = pipe ? eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1;
  if (pipe && cancel_fd < 0) {
    const int error = errno;
    close(fd);
    return impl_->Fail(posix::DeviceErrorOf(error));
  }
  impl_->fd = fd;
  impl_->cancel_fd = cancel_fd;
  impl_->readable = pipe && !write_end;
  impl_->writable = pipe && write_end;
  impl_->cancelled = false;
  impl_->last_error = 0;
  return true;
}

int DeviceFile::Read(void* buffer, int length) {
  if (!impl_->readable) {
    return impl_->FailCount(IsOpen() ? kDeviceErrorAccessDenied : kDeviceErrorInvalidHandle);
  }
  if (length < 0 || (buffer == nullptr && length > 0)) {
    return impl_->FailCount(kDeviceErrorInvalidParameter);
  }
  for (;;) {
    if (impl_->cancelled) return impl_->FailCount(kDeviceErrorOperationAborted);
    const ssize_t n = read(impl_->fd, buffer, static_cast<size_t>(length));
    if (n > 0 || (n == 0 && length == 0)) return static_cast<int>(n);
    if (n == 0) return impl_->FailCount(kDeviceErrorBrokenPipe);  // no writer: the device is gone
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return impl_->FailCount(posix::DeviceErrorOf(errno));
    if (const int error = WaitReady(impl_->fd, POLLIN, impl_->cancel_fd)) {
      return impl_->FailCount(error);
    }
  }
}

int DeviceFile::Write(const void* data, int length) {
  if (!impl_->writable) {
    return impl_->FailCount(IsOpen() ? kDeviceErrorAccessDenied : kDeviceErrorInvalidHandle);
  }
  if (length < 0 || (data == nullptr && length > 0)) {
    return impl_->FailCount(kDeviceErrorInvalidParameter);
  }
  const auto* bytes = static_cast<const char*>(data);
  int done = 0;
  while (done < length) {
    const ssize_t n =
        posix::WriteWithoutSigpipe(impl_->fd, bytes + done, static_cast<size_t>(length - done));
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return impl_->FailCount(posix::DeviceErrorOf(errno));
    // Full: wait for the device to read. A device that is gone makes the write fail with EPIPE.
    if (const int error = WaitReady(impl_->fd, POLLOUT, impl_->cancel_fd)) {
      return impl_->FailCount(error);
    }
  }
  return done;
}

void DeviceFile::CancelIo() {
  if (impl_->cancel_fd < 0) return;
  impl_->cancelled = true;
  // Never drained: a wait that begins later ends at once too.
  const uint64_t one = 1;
  (void)!write(impl_->cancel_fd, &one, sizeof one);
}

void DeviceFile::Close() {
  if (impl_->fd < 0) return;
  close(impl_->fd);
  if (impl_->cancel_fd >= 0) close(impl_->cancel_fd);
  impl_->fd = impl_->cancel_fd = -1;
  impl_->readable = impl_->writable = false;
}

bool DeviceFile::IsOpen() const { return impl_->fd >= 0; }

int DeviceFile::LastError() const { return impl_->last_error; }

}  // namespace platform
