// The owner of the driver's process-wide state, from library load to unload: the trace output,
// the error log and the application object. The library's entry point (the DLL entry point on
// Windows, the constructor and destructor functions on Linux) starts and stops it; tests start a
// fresh one for each test. Not exported.
#pragma once

#include "driver/api/app.h"
#include "driver/log/error_log.h"
#include "driver/log/trace.h"

namespace driver::api {

struct Driver {
  Driver() : error_log(trace), app(trace, error_log) {}

  log::TraceOutput trace;
  log::CErrorLog error_log;
  CNOXA32_WLApp app;
};

// Creates the owner and runs InitInstance on the calling thread, which then owns the driver's
// windows. False when start-up failed: its ExitInstance has run and no owner is left. Does
// nothing and returns true when an owner exists.
bool StartDriver();

// Runs ExitInstance and destroys the owner, on the thread that started it. Does nothing when
// there is none.
void StopDriver();

// The owner, or null before StartDriver, after StopDriver and after a failed start-up.
Driver* CurrentDriver();

}  // namespace driver::api
