// The platform calls that can fail on a real system, and the one point where a backend asks
// whether the call under way is to fail. The sim backend's call sweep (platform/sim.h,
// StartCallSweep) counts these calls and fails the ones a test names; the posix backend, whose
// files, libraries and registry the sim backend shares, never fails one here.
#pragma once

#include <cstdint>

namespace platform::common {

enum class FailableCall : uint8_t {
  kSocketCreate,
  kSocketListen,
  kSocketAccept,
  kSocketSetOption,
  kSocketSend,
  kSocketReceive,
  kFileOpen,
  kFileRead,
  kFileWrite,
  kThreadStart,
  kRegistryOpen,
  kRegistryRead,
  kLibraryLoad,
  kLibraryResolve,
  kSerialOpen,
  kSerialConfigure,
  kSerialWait,
  kSerialRead,
  kSerialWrite,
  kUsbFind,
  kUsbOpen,
  kUsbRead,
  kUsbWrite,
};

// True when this call is to fail; the caller then fails it the way the real system's call does,
// with that call's error. Counts the call. Any thread; takes no lock of the caller's.
bool CallFails(FailableCall call);

}  // namespace platform::common
