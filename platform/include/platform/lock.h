// A lock between the threads of a library and its host.
#pragma once

#include <memory>

namespace platform {

// Fair and recursive: threads get it in the order they asked for it, so none can be starved by
// one that takes it back to back; the thread that holds it may take it again, and releases it as
// often. On the sim backend a thread blocked in Acquire counts as idle, so virtual time moves on
// for the holder.
class Lock {
 public:
  Lock();
  ~Lock();  // Must not be held.
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // Blocks until the calling thread holds the lock. Any thread.
  void Acquire();
  // Precondition: the calling thread holds it.
  void Release();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Holds `lock` for the life of this object.
class LockGuard {
 public:
  explicit LockGuard(Lock& lock) : lock_(lock) { lock_.Acquire(); }
  ~LockGuard() { lock_.Release(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lock& lock_;
};

}  // namespace platform
