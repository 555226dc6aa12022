// Named mutexes as lock files `<runtime_dir>/mutex/<name>`: every open handle holds a shared
// flock() on the file, so the mutex exists exactly while some process holds one, and a test for
// an exclusive lock tells whether it does. Ownership is bookkeeping of the handle only: the
// system asks whether a mutex exists and never waits for one, so ownership changes nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"
#include "posix/posix.h"

namespace platform {
namespace {

int Flock(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// The lock file of `name`. A '/' would name a subfolder; it stands as a backslash, which the
// names of Windows kernel objects treat as a separator too.
std::string LockFilePath(const std::string& folder, const char* name) {
  std::string path = folder + "/";
  for (const char* c = name; *c != '\0'; ++c) path += *c == '/' ? '\\' : *c;
  return path;
}

// Holds the mutex folder locked. A probe (HeldByOthers) and the shared lock taken after it are
// not one atomic step, and two probes at once would see each other; probing only under this
// guard keeps them apart.
class FolderGuard {
 public:
  explicit FolderGuard(const std::string& folder)
      : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) Flock(fd_, LOCK_EX);
  }
  ~FolderGuard() {
    if (fd_ >= 0) close(fd_);
  }
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;

 private:
  int fd_;
};

// Whether a handle other than `fd` holds the file. Leaves `fd` locked exclusively when not.
bool HeldByOthers(int fd) {
  if (Flock(fd, LOCK_EX | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK;
}

}  // namespace

struct NamedMutex::Impl {
  int fd = -1;
};

NamedMutex::NamedMutex() : impl_(std::make_unique<Impl>()) {}

NamedMutex::~NamedMutex() {
  if (impl_->fd >= 0) close(impl_->fd);
}

bool NamedMutex::Create(const char* name, bool /*initially_owned*/, bool* already_existed) {
  if (impl_->fd >= 0 || name == nullptr || *name == '\0') return false;
  const std::string folder = posix::RuntimeFolder("mutex");
  if (folder.empty()) return false;
  const FolderGuard guard(folder);
  const int fd = open(LockFilePath(folder, name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool existed = HeldByOthers(fd);
  if (Flock(fd, LOCK_SH) != 0) {
    close(fd);
    return false;
  }
  impl_->fd = fd;
  if (already_existed != nullptr) *already_existed = existed;
  return true;
}

void NamedMutex::Release() {}

bool NamedMutex::Exists(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  const std::string folder = posix::RuntimeFolder("mutex");
  if (folder.empty()) return false;
  const FolderGuard guard(folder);
  const int fd = open(LockFilePath(folder, name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = HeldByOthers(fd);
  close(fd);
  return held;
}

}  // namespace platform
