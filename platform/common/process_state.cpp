// The list of process-wide objects that ReleaseProcessState deletes. A fixed array, so that the
// list itself needs nothing freed.
#include "common/process_state.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "common/thread_join.h"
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

// Constant-initialised, so that a singleton made during another file's static initialisation
// finds the list ready. A slot is claimed by counting; the release runs alone, at unload.
constinit Kept g_kept[kMaxKept] = {};
constinit std::atomic<int> g_kept_count{0};
constinit std::atomic<bool> g_inside_loader{false};

}  // namespace

void DeleteAtRelease(void (*destroy)(void*), void* object) {
  const int slot = g_kept_count.fetch_add(1);
  if (slot >= kMaxKept) {
    std::fprintf(stderr, "platform: more process-wide objects than the release list holds\n");
    std::abort();
  }
  g_kept[slot] = {destroy, object};
}

bool InsideLoader() { return g_inside_loader; }

}  // namespace common

void BeginLoad() { common::g_inside_loader = true; }
void EndLoad() { common::g_inside_loader = false; }

void BeginUnload() {
  common::g_inside_loader = true;
  internal::BeginUnloadHook();
}

void ReleaseProcessState() {
  for (int slot = common::g_kept_count.exchange(0); slot > 0; --slot) {
    const common::Kept kept = common::g_kept[slot - 1];
    kept.destroy(kept.object);
  }
}

}  // namespace platform
