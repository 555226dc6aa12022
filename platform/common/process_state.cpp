// The list of process-wide objects that ReleaseProcessState deletes. A fixed array, so that the
// list itself needs nothing freed.
#include "common/process_state.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/process_state.h"

namespace platform {
namespace common {
namespace {

struct Kept {
  void (*destroy)(void*);
  void* object;
};

// Room for every singleton of the backends, with some to spare.
constexpr int kMaxKept = 16;

constinit std::mutex g_kept_lock;
constinit Kept g_kept[kMaxKept] = {};
constinit int g_kept_count = 0;

}  // namespace

void DeleteAtRelease(void (*destroy)(void*), void* object) {
  std::lock_guard<std::mutex> lock(g_kept_lock);
  if (g_kept_count == kMaxKept) {
    std::fprintf(stderr, "platform: more process-wide objects than the release list holds\n");
    std::abort();
  }
  g_kept[g_kept_count++] = {destroy, object};
}

}  // namespace common

void ReleaseProcessState() {
  std::lock_guard<std::mutex> lock(common::g_kept_lock);
  while (common::g_kept_count > 0) {
    const common::Kept kept = common::g_kept[--common::g_kept_count];
    kept.destroy(kept.object);
  }
}

}  // namespace platform
