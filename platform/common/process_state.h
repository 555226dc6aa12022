// The process-wide objects of the backends, kept until ReleaseProcessState.
#pragma once

namespace platform::common {

// Registers `object` to be deleted by ReleaseProcessState, after those registered later; returns
// it. Any thread.
void DeleteAtRelease(void (*destroy)(void*), void* object);

template <typename T>
T* KeptUntilRelease(T* object) {
  DeleteAtRelease([](void* kept) { delete static_cast<T*>(kept); }, object);
  return object;
}

}  // namespace platform::common
