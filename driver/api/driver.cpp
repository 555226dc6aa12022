// The one owner of the driver's process-wide state, and the lock and context its calls hold.
#include "driver/api/driver.h"

#include <new>

namespace driver::api {
namespace {

// The only mutable globals: everything else the driver keeps lives in the owner. The owner is
// made in storage that outlasts it, so that a driver started again in the same process (the
// tests' and fuzz targets' reload) reuses the pages of its buffers, some megabytes, rather than
// taking and zeroing fresh ones.
Driver* g_driver = nullptr;
alignas(Driver) unsigned char g_driver_storage[sizeof(Driver)];
struct Home {
  platform::Lock lock;
  platform::MessageContext context;
};
Home* g_home = nullptr;

Home& TheHome() {
  if (g_home == nullptr) g_home = new Home;
  return *g_home;
}

}  // namespace

bool StartDriver() {
  if (g_driver != nullptr) return true;
  platform::LockGuard hold(TheHome().lock);
  platform::MessageContext::Scope inside(TheHome().context);
  g_driver = new (g_driver_storage) Driver();
  if (g_driver->app.InitInstance() != 0) return true;
  // A load that fails leaves nothing behind: no marker file, no windows.
  StopDriver();
  return false;
}

namespace {

void StopInside() {
  platform::MessageContext::Scope inside(TheHome().context);
  g_driver->app.ExitInstance();
  g_driver->~Driver();
  g_driver = nullptr;
}

}  // namespace

void StopDriver() {
  if (g_driver == nullptr) return;
  platform::LockGuard hold(TheHome().lock);
  StopInside();
}

void StopDriverAtProcessExit() {
  if (g_driver != nullptr) StopInside();
}

Driver* CurrentDriver() { return g_driver; }

platform::Lock& DriverLock() { return TheHome().lock; }

platform::MessageContext& DriverContext() { return TheHome().context; }

void EndDriverHome() {
  delete g_home;
  g_home = nullptr;
}

}  // namespace driver::api
