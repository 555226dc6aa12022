// The owner of the driver's process-wide state, from library load to unload: the trace output,
// the error log, the application object and the 04.04 front's state. The library's entry point
// (the DLL entry point on Windows, the constructor and destructor functions on Linux) starts and
// stops it; tests start a fresh one for each test. Not exported.
#pragma once

#include "driver/log/error_log.h"
#include "driver/log/trace.h"
#include "driver/owner/app.h"
#include "driver/owner/session_0404.h"
#include "platform/lock.h"
#include "platform/message_context.h"

namespace driver::owner {

struct Driver {
  Driver() : error_log(trace), app(trace, error_log) {}

  log::TraceOutput trace;
  log::CErrorLog error_log;
  CNOXA32_WLApp app;
  // The 04.04 front's state; the driver's own exports never touch it.
  Session0404 session_0404;
};

// The device's open and close as every front does them, on the owner inside the call frame. The
// open starts the link, opens the error log and waits for the VCI; the device id comes from the
// command layer, and the export-level state follows (the gate opens even when the VCI did not
// come, as the driver's own export has it). The close tears the link down, closes the error log
// and clears that state. Both return the command layer's result.
uint32_t OpenDevice(Driver& driver, uint32_t* pDeviceID);
uint32_t CloseDevice(Driver& driver, uint32_t DeviceID);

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

}  // namespace driver::owner
