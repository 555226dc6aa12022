// libSimPassThru.so's unload: what the platform kept for the library goes with it.
#include "platform/process_state.h"

namespace {

__attribute__((destructor)) void UnloadSimPassThru() { platform::ReleaseProcessState(); }

}  // namespace
