// The one owner of the driver's process-wide state, and the lock and context its calls hold.
#include "driver/owner/driver.h"

#include <new>

namespace driver::owner {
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

uint32_t OpenDevice(Driver& driver, uint32_t* pDeviceID) {
  CNOXA32_WLApp& app = driver.app;
  if (app.m_Comm.StartLink() == 0) return app.m_Comm.Fail(ERR_DEVICE_NOT_CONNECTED);
  driver.error_log.OpenLog();
  const uint32_t result = app.m_Comm.PassThruOpen(pDeviceID);
  app.m_DeviceId = *pDeviceID;
  app.m_ChannelActive = 1;
  if (result == STATUS_NOERROR) app.m_DeviceOpen = 1;
  return result;
}

uint32_t CloseDevice(Driver& driver, uint32_t DeviceID) {
  CNOXA32_WLApp& app = driver.app;
  const uint32_t result = app.m_Comm.PassThruClose(DeviceID);
  app.m_CommandWindowCreated = 0;
  driver.error_log.CloseLog();
  app.m_ChannelActive = 0;
  app.m_DeviceOpen = 0;
  app.m_DeviceId = 0;
  return result;
}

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

}  // namespace driver::owner
