// SimPassThru.dll's entry point: when FreeLibrary unloads it, what the platform kept for the
// library goes with it (at the end of the process it goes with the process).
#include <cstdint>

#include "passthru/j2534.h"
#include "platform/process_state.h"

extern "C" int PASSTHRU_CALL DllMain(void* /*instance*/, uint32_t reason, void* reserved) {
  constexpr uint32_t kProcessDetach = 0;
  if (reason == kProcessDetach && reserved == nullptr) platform::ReleaseProcessState();
  return 1;
}
