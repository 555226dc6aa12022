// The one owner of the driver's process-wide state.
#include "driver/api/driver.h"

namespace driver::api {
namespace {

// The only mutable global: everything else the driver keeps lives in the owner.
Driver* g_driver = nullptr;

}  // namespace

bool StartDriver() {
  if (g_driver != nullptr) return true;
  g_driver = new Driver();
  if (g_driver->app.InitInstance() != 0) return true;
  // A load that fails leaves nothing behind: no marker file, no windows.
  StopDriver();
  return false;
}

void StopDriver() {
  if (g_driver == nullptr) return;
  g_driver->app.ExitInstance();
  delete g_driver;
  g_driver = nullptr;
}

Driver* CurrentDriver() { return g_driver; }

}  // namespace driver::api
