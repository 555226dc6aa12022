// Files on Linux, shared with the sim backend: plain descriptors, and the Windows share modes
// kept between the system's own processes with advisory locks. Nothing here may use the posix
// queue or waiter.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/failure_point.h"
#include "posix/io.h"

namespace platform {
namespace {

// Each open handle marks what it does and what it denies others with a shared lock on one
// marker byte each (open file description locks, so handles of one process conflict too, as on
// Windows). A handle opens when no other handle denies what it does and none does what it
// denies. The markers lie far past any data; they are advisory and touch no bytes.
enum Marker : off_t { kReading, kWriting, kDenyingRead, kDenyingWrite };
constexpr off_t kMarkerBase = off_t{1} << 62;

struct flock MarkerLock(short type, Marker marker) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kMarkerBase + marker;
  lock.l_len = 1;
  return lock;
}

bool MarkedByOthers(int fd, Marker marker) {
  struct flock lock = MarkerLock(F_WRLCK, marker);
  return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

bool Mark(int fd, Marker marker) {
  struct flock lock = MarkerLock(F_RDLCK, marker);
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Takes the markers of a new handle; false on a sharing conflict. The check and the marking
// are one step for every process because each opener holds the whole-file flock() meanwhile.
bool TakeShare(int fd, uint32_t mode, File::Share share) {
  const bool reads = (mode & File::kRead) != 0;
  const bool writes = (mode & File::kWrite) != 0;
  const bool denies_read = share == File::Share::kExclusive;
  const bool denies_write = share != File::Share::kReadWrite;
  int guarded;
  do {
    guarded = flock(fd, LOCK_EX);
  } while (guarded != 0 && errno == EINTR);
  if (guarded != 0) return false;
  const bool conflict = (reads && MarkedByOthers(fd, kDenyingRead)) ||
                        (writes && MarkedByOthers(fd, kDenyingWrite)) ||
                        (denies_read && MarkedByOthers(fd, kReading)) ||
                        (denies_write && MarkedByOthers(fd, kWriting));
  const bool marked = !conflict && (!reads || Mark(fd, kReading)) &&
                      (!writes || Mark(fd, kWriting)) && (!denies_read || Mark(fd, kDenyingRead)) &&
                      (!denies_write || Mark(fd, kDenyingWrite));
  flock(fd, LOCK_UN);
  return marked;
}

}  // namespace

struct File::Impl {
  int fd = -1;
};

bool FileExists(const char* path) {
  if (path == nullptr) return false;
  struct stat info {};
  return stat(NativePath(path).c_str(), &info) == 0;
}

bool RemoveFile(const char* path) {
  return path != nullptr && unlink(NativePath(path).c_str()) == 0;
}

File::File() : impl_(std::make_unique<Impl>()) {}

File::~File() { Close(); }

bool File::Open(const char* path, uint32_t mode, Share share) {
  Close();
  if (path == nullptr || (mode & (kRead | kWrite)) == 0) return false;
  // A writer opens for reading too: its shared marker locks need a readable descriptor.
  int flags = O_CLOEXEC | ((mode & kWrite) != 0 ? O_RDWR : O_RDONLY);
  if ((mode & kCreate) != 0) flags |= O_CREAT;
  if (common::CallFails(common::FailableCall::kFileOpen)) {
    errno = EACCES;
    return false;
  }
  const std::string native = NativePath(path);
  int fd;
  do {
    fd = open(native.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat info {};
  // Emptied only when the share modes allow it; a device is left as it is.
  const bool truncate = (mode & (kWrite | kTruncate)) == (kWrite | kTruncate);
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) || !TakeShare(fd, mode, share) ||
      (truncate && S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0)) {
    close(fd);
    return false;
  }
  impl_->fd = fd;
  return true;
}

bool File::SeekToEnd() { return impl_->fd >= 0 && lseek(impl_->fd, 0, SEEK_END) >= 0; }

bool File::Write(const void* data, size_t length) {
  if (impl_->fd < 0 || (data == nullptr && length > 0)) return false;
  if (common::CallFails(common::FailableCall::kFileWrite)) {
    errno = ENOSPC;
    return false;
  }
  return posix::WriteAll(impl_->fd, data, length);
}

size_t File::Read(void* buffer, size_t length) {
  if (impl_->fd < 0 || buffer == nullptr) return 0;
  if (common::CallFails(common::FailableCall::kFileRead)) {
    errno = EIO;
    return 0;
  }
  ssize_t n;
  do {
    n = read(impl_->fd, buffer, length);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// Writes are not buffered in the process, so every other process sees them already; there is
// no sync to the disk, which would cost a disk round trip on every flushed log line.
bool File::Flush() { return impl_->fd >= 0; }

void File::Close() {
  if (impl_->fd < 0) return;
  close(impl_->fd);
  impl_->fd = -1;
}

bool File::IsOpen() const { return impl_->fd >= 0; }

bool File::Status(FileStatus& status) const {
  struct stat info {};
  if (impl_->fd < 0 || fstat(impl_->fd, &info) != 0) return false;
  status.size = static_cast<uint64_t>(info.st_size);
  status.volume = static_cast<uint64_t>(info.st_dev);
  status.index = static_cast<uint64_t>(info.st_ino);
  return true;
}

}  // namespace platform
