// A thread's own queue ends at thread exit through a pthread key (winpthreads on Windows).
#include "common/thread_exit.h"

#include <pthread.h>

namespace platform::common {
namespace {

// Ends a thread's own queue when the thread ends. A key rather than a thread-local object with a
// destructor, which would pin the library in memory; the key goes when the library is unloaded.
struct QueueKey {
  pthread_key_t key{};
  bool made = pthread_key_create(&key, [](void*) { ReleaseCurrentQueue(); }) == 0;
  ~QueueKey() {
    if (made) pthread_key_delete(key);
  }
};

QueueKey& TheQueueKey() {
  static QueueKey key;
  return key;
}

}  // namespace

void EndQueueAtThreadExit(ThreadQueue& queue) {
  QueueKey& key = TheQueueKey();
  if (key.made) pthread_setspecific(key.key, &queue);
}

}  // namespace platform::common
