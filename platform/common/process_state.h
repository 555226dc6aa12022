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

// True between BeginLoad and EndLoad and from BeginUnload on: the library's entry point runs
// under the system's loader lock, where no thread may be started and waited for. Any thread.
bool InsideLoader();

}  // namespace platform::common
