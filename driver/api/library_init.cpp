// The load and unload functions of libNOXA32_WL.so, on the thread that loads and unloads the
// library. A start-up that fails cannot make the load fail here; the exports then do nothing (see
// exports.cpp).
#include "driver/api/driver.h"
#include "platform/process_state.h"

namespace {

__attribute__((constructor)) void LoadDriver() { driver::api::StartDriver(); }

__attribute__((destructor)) void UnloadDriver() {
  driver::api::StopDriver();
  driver::api::EndDriverHome();
  platform::ReleaseProcessState();
}

}  // namespace
