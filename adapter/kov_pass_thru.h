// CKovPassThru: the adapter's one object. It finds the registered pass-thru library through the
// registry, loads it, binds its sixteen functions by name, and opens and closes its device; the
// export layer calls the library through the table kept here.
#pragma once

#include <cstdint>
#include <memory>

#include "adapter/adapter_log.h"
#include "adapter/settings.h"
#include "passthru/registered.h"
#include "platform/event.h"
#include "platform/library.h"
#include "platform/lock.h"
#include "platform/thread.h"

namespace adapter {

inline constexpr uint32_t DEVICE_STATUS_INACTIVE = 0;
inline constexpr uint32_t DEVICE_STATUS_ACTIVE = 1;

// Where the registered library is found: the value FunctionLibrary of the key BelvraPassThru
// below HKEY_LOCAL_MACHINE, SOFTWARE, PassThruSupport.04.04, read into a buffer of 200 bytes (99
// UTF-16 characters and the terminator).
inline constexpr char kSoftwareKey[] = "SOFTWARE";
inline constexpr char kPassThruSupportKey[] = "PassThruSupport.04.04";
inline constexpr char kDeviceKey[] = "BelvraPassThru";
inline constexpr char kFunctionLibraryValue[] = "FunctionLibrary";
inline constexpr size_t kFunctionLibraryBufferBytes = 200;
inline constexpr size_t kFunctionLibraryMaxChars = kFunctionLibraryBufferBytes / 2 - 1;

// How long the adapter waits for the keep-alive thread to acknowledge a stop.
inline constexpr uint32_t kKeepAliveStopWaitMs = 5000;

inline constexpr size_t kShortMsgDataSize = 512;

// The adapter's own message buffer: the header of PASSTHRU_MSG and 512 data bytes.
struct SHORT_MSG {
  uint32_t ProtocolID;
  uint32_t RxStatus;
  uint32_t TxFlags;
  uint32_t Timestamp;
  uint32_t DataSize;
  uint32_t ExtraDataIndex;
  uint8_t Data[kShortMsgDataSize];
};

inline constexpr size_t kKeepAliveMessageSize = 16;

// The host's keep-alive message, taken from its hardware settings.
struct KEEPALIVE_INFO {
  uint32_t period_ms;
  uint16_t length;
  uint8_t bytes[kKeepAliveMessageSize];
};

class CKovPassThru {
 public:
  // Builds the object as the adapter is loaded and opens the log.
  explicit CKovPassThru(const AdapterSettings& settings);
  // Stops the keep-alive thread, unloads a library still loaded (without closing its device)
  // and closes the log.
  ~CKovPassThru();
  CKovPassThru(const CKovPassThru&) = delete;
  CKovPassThru& operator=(const CKovPassThru&) = delete;

  // Finds, loads and binds the registered library once; 1 on success, 0 on failure (the adapter
  // stays inactive, with the reason in the log).
  int Init();
  // Stops the keep-alive thread, closes and unloads the library, marks the device inactive.
  void Uninit();

  uint32_t PassThruOpen(uint32_t* pDeviceID);
  uint32_t PassThruClose(uint32_t DeviceID);

  CAdapterLog& Log() { return m_Log; }
  uint32_t DeviceStatus() const { return m_DeviceStatus; }

  // The registered library's functions, bound by name; all null while none is loaded.
  struct LibraryFunctions {
    passthru::registered::PassThruConnectFn PassThruConnect;
    passthru::registered::PassThruDisconnectFn PassThruDisconnect;
    passthru::registered::PassThruReadMsgsFn PassThruReadMsgs;
    passthru::registered::PassThruWriteMsgsFn PassThruWriteMsgs;
    passthru::registered::PassThruStartPeriodicMsgFn PassThruStartPeriodicMsg;
    passthru::registered::PassThruStopPeriodicMsgFn PassThruStopPeriodicMsg;
    passthru::registered::PassThruStartMsgFilterFn PassThruStartMsgFilter;
    passthru::registered::PassThruStopMsgFilterFn PassThruStopMsgFilter;
    passthru::registered::PassThruSetProgrammingVoltageFn PassThruSetProgrammingVoltage;
    passthru::registered::PassThruReadVersionFn PassThruReadVersion;
    passthru::registered::PassThruGetLastErrorFn PassThruGetLastError;
    passthru::registered::PassThruIoctlFn PassThruIoctl;
    passthru::registered::PassThruOpenFn PassThruOpen;
    passthru::registered::PassThruCloseFn PassThruClose;
    passthru::registered::KovSetHWSettingFn BLVKovSetHWSetting;
    passthru::registered::KovChangeProtocolFn BLVKovChangeProtocol;
  };

 private:
  // Binds the fourteen standard functions (a name the library lacks stays null) and the two
  // vendor functions; false, with the library unloaded, when a vendor function is missing.
  bool Bind();
  void StopKeepAliveThread();
  // The keep-alive thread's body; it has nothing to send until the host gave a message.
  void KeepAliveThread();

  // Taken after the last write through the library, for the read pacing.
  uint32_t m_dwLastWriteTick = 0;
  LibraryFunctions m_Library{};
  std::unique_ptr<platform::Thread> m_hKeepAliveThread;
  uint32_t m_ulProtocolID = 0;
  uint32_t m_ulDeviceID = 0;
  uint32_t m_ulFilterID = 0;
  uint32_t m_ulChannelID = 0;
  platform::Library hModuleBLVPassThru;
  CAdapterLog m_Log;
  uint32_t m_DeviceStatus = DEVICE_STATUS_INACTIVE;
  // The keep-alive thread's controls, auto-reset.
  platform::Event m_hResumeEvent, m_hPauseEvent, m_hStopEvent, m_hStopAckEvent, m_hWriteEvent,
      m_hPauseAckEvent;
  // Held around each exchange of messages with the library.
  platform::Lock m_csLibrary;
  // Held by the exports that load, bind, open or close the library, so that host threads calling
  // at the same time never see a table half bound or a library half unloaded.
  platform::Lock device_lock_;
  std::unique_ptr<KEEPALIVE_INFO> m_pKeepAlive;
  SHORT_MSG m_FilterMask{}, m_FilterPattern{}, m_FilterFlowControl{};
};

}  // namespace adapter
