// The command layer's results: the driver's own codes beside the SAE J2534 status values, what an
// export returns for each, and the texts that PassThruGetLastError reports.
#pragma once

#include <cstdint>

#include "passthru/j2534.h"

namespace driver::command {

inline constexpr uint32_t kErrSendFailed = 0x1001;       // sending the packet failed
inline constexpr uint32_t kErrNoAnswer = 0x1002;         // no answer within the time-out
inline constexpr uint32_t kErrNegativeAnswer = 0x1003;   // the VCI answered negatively
inline constexpr uint32_t kErrApiNotSupported = 0x1004;  // the operation is not supported
inline constexpr uint32_t kErrFirmwareTooOld = 0x1005;
inline constexpr uint32_t kErrEventMissing = 0x1006;   // an awaited VCI event did not come
inline constexpr uint32_t kErrStopRequested = 0x1007;  // a wait ended on the stop request
inline constexpr uint32_t kErrStoppingWrite = 0x1008;  // a stop of a write series is running
inline constexpr uint32_t kErrClosedByVci = 0x1009;    // the VCI closed the TCP connection
inline constexpr uint32_t kErrDeviceNotOpen = 0x10000000;

// What an export returns when m_LastError holds `code`: the codes whose detail only
// PassThruGetLastError tells are ERR_FAILED; every other code is returned as it is.
constexpr uint32_t ExportResult(uint32_t code) {
  switch (code) {
    case kErrSendFailed:
    case kErrNoAnswer:
    case kErrNegativeAnswer:
    case kErrApiNotSupported:
    case kErrDeviceNotOpen:
      return ERR_FAILED;
    default:
      return code;
  }
}

// The text PassThruGetLastError reports for `code`.
constexpr const char* LastErrorText(uint32_t code) {
  switch (code) {
    case kErrSendFailed:
      return "Send Data To Vci Error";
    case kErrNoAnswer:
      return "Read Data From Vci Error";
    case kErrNegativeAnswer:
      return "Vci Operation Error";
    case kErrApiNotSupported:
      return "API Not support";
    case kErrDeviceNotOpen:
      return "Not Passthru Connect Condition";
    default:
      return "Error Not Define";
  }
}

}  // namespace driver::command
