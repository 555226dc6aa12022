// The lock of the posix and win32 backends: a plain recursive mutex.
#include <mutex>

#include "platform/lock.h"

namespace platform {

struct Lock::Impl {
  std::recursive_mutex mutex;
};

Lock::Lock() : impl_(std::make_unique<Impl>()) {}
Lock::~Lock() = default;
void Lock::Acquire() { impl_->mutex.lock(); }
void Lock::Release() { impl_->mutex.unlock(); }

}  // namespace platform
