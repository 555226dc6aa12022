// The load and unload functions of the driver's Linux libraries (libNOXA32_WL.so,
// libNOXA32_WL_0404.so), on the thread that loads and unloads the library. A start-up that fails
// cannot make the load fail here; the exports then do nothing (see call_frame.h).
#include "driver/owner/driver.h"
#include "platform/process_state.h"

namespace {

__attribute__((constructor)) void LoadDriver() { driver::owner::StartDriver(); }

__attribute__((destructor)) void UnloadDriver() {
  driver::owner::StopDriver();
  driver::owner::EndDriverHome();
  platform::ReleaseProcessState();
}

}  // namespace
