// CKovPassThru: the adapter's one object. It finds the registered pass-thru library through the
// registry, loads it, binds its sixteen functions by name, opens and closes its device, and serves
// every export that reaches it: connections, the filter it keeps, reads and writes with their
// conversions, the ioctls with the system-specific range, the hardware settings and the
// keep-alive thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "adapter/adapter_log.h"
#include "adapter/message_conversion.h"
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

// How long the adapter waits for the keep-alive thread to acknowledge a stop, and a pause from
// PassThruDisconnect and from ioctl 0x11000.
inline constexpr uint32_t kKeepAliveStopWaitMs = 5000;
inline constexpr uint32_t kDisconnectPauseWaitMs = 1000;
inline constexpr uint32_t kIoctlPauseWaitMs = 1500;

// Read pacing after a write through the library: a read outside the CAN family starts no earlier
// than kReadPaceMs after it once less than kReadPaceWindowMs have passed; the ECU read, the drain
// of protocol 0x16 and the keep-alive's answer wait kShortPaceMs; the VCI-buffer read waits
// kSkipPauseMs before it reads past a skipped message.
inline constexpr uint32_t kReadPaceWindowMs = 35;
inline constexpr uint32_t kReadPaceMs = 45;
inline constexpr uint32_t kShortPaceMs = 20;
inline constexpr uint32_t kSkipPauseMs = 50;
// The longest time-out one library read of PassThruReadMsgs is given.
inline constexpr uint32_t kReadTimeoutCapMs = 5000;
// The keep-alive's write and each read of its answer.
inline constexpr uint32_t kKeepAliveTimeoutMs = 1000;

// The system-specific ioctls the adapter answers itself.
inline constexpr uint32_t kSystemSpecificFirst = 0x10000;
inline constexpr uint32_t kSystemSpecificLast = 0x11FFF;
inline constexpr uint32_t kIoctlPauseKeepAlive = 0x11000;
inline constexpr uint32_t kIoctlResumeKeepAlive = 0x11001;
inline constexpr uint32_t kIoctlNoAction1 = 0x11004;
inline constexpr uint32_t kIoctlNoAction2 = 0x11007;
inline constexpr uint32_t kIoctlIdentification = 0x11FFF;

inline constexpr size_t kKeepAliveMessageSize = 16;

// The host's keep-alive message, taken from its hardware settings. Its period is kept apart
// (CKovPassThru's keep_alive_wait_ms_), for the thread to read outside the library section.
struct KEEPALIVE_INFO {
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

  // The exports that reach the library, with the host's arguments. Each is serialised with open
  // and close, so that the library is never unloaded under a call.
  uint32_t PassThruOpen(uint32_t* pDeviceID);
  uint32_t PassThruClose(uint32_t DeviceID);
  uint32_t PassThruConnect(uint32_t ProtocolID, uint32_t Flags, uint32_t* pChannelID);
  uint32_t PassThruDisconnect(uint32_t ChannelID);
  uint32_t PassThruStartMsgFilter(uint32_t ChannelID, PASSTHRU_MSG* pPatternMsg,
                                  uint32_t* pFilterID);
  uint32_t PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID);
  uint32_t PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                            uint32_t Timeout);
  uint32_t PassThruReadMsgsECU(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                               uint32_t Timeout);
  uint32_t PassThruReadMsgsVCIBuffer(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                     uint32_t Timeout);
  // Sends the first message only; the host's count comes back as the number sent (0 or 1).
  uint32_t PassThruWriteMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                             uint32_t Timeout);
  uint32_t PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput);
  uint32_t KovSetHWSetting(uint32_t Value, const uint8_t* pData, uint32_t Length);
  uint32_t KovChangeProtocol(uint32_t ProtocolID);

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
  // Calls a bound library function; a name the library lacks answers ERR_NOT_SUPPORTED.
  template <typename Function, typename... Args>
  static uint32_t Call(Function function, Args... args) {
    return function == nullptr ? ERR_NOT_SUPPORTED : function(args...);
  }
  // Binds the fourteen standard functions (a name the library lacks stays null) and the two
  // vendor functions; false, with the library unloaded, when a vendor function is missing.
  bool Bind();
  void StopKeepAliveThread();
  // Signals a pause and waits up to `wait_ms` for the thread to take it, when it runs.
  void PauseKeepAlive(uint32_t wait_ms);
  // The keep-alive thread's body; it has nothing to send until the host gave a message.
  void KeepAliveThread();
  // One keep-alive message and its answer, inside m_csLibrary.
  void SendKeepAlive();
  // Brings the filter the adapter keeps in line with `data` (a message about to be sent, a host's
  // filter pattern, a fast-init message) on the connection's protocol.
  void UpdateMsgFilter(uint32_t ChannelID, const uint8_t* data, uint32_t size);
  uint32_t SystemSpecificPassThruIoctl(uint32_t IoctlID, void* pOutput);
  // CLEAR_RX_BUFFER on `channel`, inside m_csLibrary.
  uint32_t ClearReceiveBuffer(uint32_t channel);
  // The two read variants that log their conversion.
  struct ReadVariant;
  uint32_t ReadLogged(const ReadVariant& variant, uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                      uint32_t* pNumMsgs, uint32_t Timeout);
  FilterMessages Filter() { return {m_FilterMask, m_FilterPattern, m_FilterFlowControl}; }
  // Sleeps until `pace_ms` after the last write once less than `window_ms` have passed.
  void PaceAfterWrite(uint32_t window_ms, uint32_t pace_ms) const;

  // Taken after the last write through the library, for the read pacing. Atomic like the
  // connection's identifiers below, which the keep-alive thread reads beside the host's threads.
  std::atomic<uint32_t> m_dwLastWriteTick = 0;
  LibraryFunctions m_Library{};
  std::unique_ptr<platform::Thread> m_hKeepAliveThread;
  std::atomic<uint32_t> m_ulProtocolID = 0;
  uint32_t m_ulDeviceID = 0;
  uint32_t m_ulFilterID = 0;
  std::atomic<uint32_t> m_ulChannelID = 0;
  platform::Library hModuleBLVPassThru;
  CAdapterLog m_Log;
  uint32_t m_DeviceStatus = DEVICE_STATUS_INACTIVE;
  // The keep-alive thread's controls, auto-reset.
  platform::Event m_hResumeEvent, m_hPauseEvent, m_hStopEvent, m_hStopAckEvent, m_hWriteEvent,
      m_hPauseAckEvent;
  // Held around each exchange of messages with the library, by the host's threads and the
  // keep-alive thread; also guards m_pKeepAlive.
  platform::Lock m_csLibrary;
  // Held by every export that reaches the library (taken before m_csLibrary), so that host
  // threads calling at the same time never see a table half bound or a library half unloaded.
  platform::Lock device_lock_;
  std::unique_ptr<KEEPALIVE_INFO> m_pKeepAlive;
  // The keep-alive thread's wait between messages: the period of the host's message, no end
  // while there is none (or its period is 0). Set with m_pKeepAlive; read by the thread without
  // m_csLibrary, so that the restart of the period at a host write never waits for the host's
  // next exchange, whose time would then be added to the period.
  std::atomic<uint32_t> keep_alive_wait_ms_ = platform::kWaitForever;
  // The filter the adapter keeps. Full records rather than 512-byte buffers: the library is given
  // them as records and may read them whole.
  PASSTHRU_MSG m_FilterMask{}, m_FilterPattern{}, m_FilterFlowControl{};
  // The copy of a message being written and the record of the discarded reads of the 0x16 drain
  // (host threads, under device_lock_), and the keep-alive's message (its thread, under
  // m_csLibrary): fixed, so that no message costs an allocation.
  PASSTHRU_MSG write_copy_{};
  PASSTHRU_MSG drain_msg_{};
  PASSTHRU_MSG keep_alive_msg_{};
  HexText hex_{};
  const std::array<char, kIdentificationSize> identification_;
};

}  // namespace adapter
