// Files on Linux, shared with the sim backend: plain descriptors, and the Windows share modes
// kept between the system's own processes with advisory flock() locks. Nothing here may use the
// posix queue or waiter.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix/io.h"

namespace platform {
namespace {

// The flock() a handle holds for its share mode, 0 for none. An exclusive lock keeps out every
// other locking handle: writers that deny writing to others, and exclusive handles. A writer
// that lets others write takes a shared lock, so it waits outside while a handle that denies
// writing is open, but not beside another such writer.
int ShareLock(uint32_t mode, File::Share share) {
  if (share == File::Share::kExclusive) return LOCK_EX;
  if ((mode & File::kWrite) == 0) return 0;
  return share == File::Share::kRead ? LOCK_EX : LOCK_SH;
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
  int flags = O_CLOEXEC;
  if ((mode & kRead) != 0 && (mode & kWrite) != 0) {
    flags |= O_RDWR;
  } else {
    flags |= (mode & kWrite) != 0 ? O_WRONLY : O_RDONLY;
  }
  if ((mode & kCreate) != 0) flags |= O_CREAT;
  const std::string native = NativePath(path);
  int fd;
  do {
    fd = open(native.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat info {};
  const int lock = ShareLock(mode, share);
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) ||
      (lock != 0 && flock(fd, lock | LOCK_NB) != 0)) {
    close(fd);
    return false;
  }
  impl_->fd = fd;
  return true;
}

bool File::SeekToEnd() { return impl_->fd >= 0 && lseek(impl_->fd, 0, SEEK_END) >= 0; }

bool File::Write(const void* data, size_t length) {
  if (impl_->fd < 0 || (data == nullptr && length > 0)) return false;
  return posix::WriteAll(impl_->fd, data, length);
}

size_t File::Read(void* buffer, size_t length) {
  if (impl_->fd < 0 || buffer == nullptr) return 0;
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

}  // namespace platform
