// The entry point of NOXA32_WL_VE.dll, declared with plain types of the system's widths (a handle,
// a 32-bit reason, a pointer; the result is the system's 32-bit boolean) so that no system header
// is needed outside the platform layer.
#include <cstdint>

#include "adapter/adapter.h"
#include "passthru/passthru.h"
#include "platform/process_state.h"

namespace {

constexpr uint32_t kProcessDetach = 0;
constexpr uint32_t kProcessAttach = 1;

}  // namespace

extern "C" int PASSTHRU_CALL DllMain(void* /*instance*/, uint32_t reason, void* reserved) {
  if (reason == kProcessAttach) {
    adapter::StartAdapter();
    return 1;
  }
  // At the end of the process (`reserved` set) what the adapter holds goes with it; its log is
  // still closed, so that the last block is in the file.
  if (reason == kProcessDetach) {
    // Under the loader lock the keep-alive thread cannot end: it parks once it has answered the
    // stop, and the unload goes on without it.
    platform::BeginUnload();
    adapter::StopAdapter();
    if (reserved == nullptr) platform::ReleaseProcessState();
  }
  return 1;
}
