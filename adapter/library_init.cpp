// The load and unload functions of libNOXA32_WL_VE.so, on the thread that loads and unloads it.
#include "adapter/adapter.h"
#include "platform/process_state.h"

namespace {

__attribute__((constructor)) void LoadAdapter() { adapter::StartAdapter(); }

__attribute__((destructor)) void UnloadAdapter() {
  adapter::StopAdapter();
  platform::ReleaseProcessState();
}

}  // namespace
