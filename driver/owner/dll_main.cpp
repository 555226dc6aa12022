// The entry point of the driver's DLLs (NOXA32_WL.dll, NOXA32_WL_0404.dll): the loader calls it
// on the loading thread, under its loader lock. The driver's windows belong to the driver's message
// context, not to that thread; the system windows behind them come at the first export
// (platform::BeginLoad). It is declared here with plain types of the same widths (a handle, a
// 32-bit reason, a pointer; the result is the system's 32-bit boolean) so that no system header is
// needed outside the platform layer.
#include <cstdint>

#include "driver/owner/driver.h"
#include "passthru/passthru.h"
#include "platform/process_state.h"

namespace {

constexpr uint32_t kProcessDetach = 0;
constexpr uint32_t kProcessAttach = 1;

}  // namespace

extern "C" int PASSTHRU_CALL DllMain(void* /*instance*/, uint32_t reason, void* reserved) {
  if (reason == kProcessAttach) {
    platform::BeginLoad();
    const bool started = driver::owner::StartDriver();
    platform::EndLoad();
    return started ? 1 : 0;
  }
  if (reason != kProcessDetach) return 1;
  // `reserved` is set when the process ends rather than the library being freed; what the
  // process holds then goes with it.
  if (reserved != nullptr) {
    driver::owner::StopDriverAtProcessExit();
    return 1;
  }
  // Under the loader lock no thread can end: the driver's reader threads park instead.
  platform::BeginUnload();
  driver::owner::StopDriver();
  driver::owner::EndDriverHome();
  platform::ReleaseProcessState();
  return 1;
}
