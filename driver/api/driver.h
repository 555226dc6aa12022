// The owner of the driver's process-wide state, from library load to unload: the trace output,
// the error log and the application object. The library's entry point (the DLL entry point on
// Windows, the constructor and destructor functions on Linux) starts and stops it; tests start a
// fresh one for each test. Not exported.
#pragma once

#include "driver/api/app.h"
#include "driver/log/error_log.h"
#include "driver/log/trace.h"
#include "platform/lock.h"
#include "platform/message_context.h"

namespace driver::api {

struct Driver {
  Driver() : error_log(trace), app(trace, error_log) {}

  log::TraceOutput trace;
  log::CErrorLog error_log;
  CNOXA32_WLApp app;
};

// Creates the owner and runs InitInstance inside the driver's message context, whose windows
// are then the driver's. False when start-up failed: its ExitInstance has run and no owner is
// left. Does nothing and returns true when an owner exists.
bool StartDriver();

// Runs ExitInstance and destroys the owner, inside the driver's message context. Does nothing
// when there is none.
void StopDriver();

// StopDriver for the end of a Windows process, whose other threads are gone by then, perhaps
// while one of them held the lock: the lock is not taken.
void StopDriverAtProcessExit();

// The owner, or null before StartDriver, after StopDriver and after a failed start-up.
Driver* CurrentDriver();

// What every export holds while it runs: the lock that lets one host thread at a time into the
// driver (the same thread may enter again), and the message context in which the driver's
// windows live, so that whichever host thread calls dispatches what waits for them. Both are made
// by the first StartDriver and outlive every owner until EndDriverHome.
platform::Lock& DriverLock();
platform::MessageContext& DriverContext();

// Ends the lock and the context, when the library is unloaded; after StopDriver, from no export.
void EndDriverHome();

}  // namespace driver::api
