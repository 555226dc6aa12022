#include "adapter/kov_pass_thru.h"

#include <string>

#include "platform/registry.h"

namespace adapter {

namespace registered = passthru::registered;

CKovPassThru::CKovPassThru(const AdapterSettings& settings)
    : m_Log(settings), identification_(settings.identification) {
  m_Log.Open();
}

CKovPassThru::~CKovPassThru() {
  // Before the events it waits on go.
  StopKeepAliveThread();
  // The device is not closed here: the library's own shutdown follows as it is unloaded.
  hModuleBLVPassThru.Unload();
  m_Log.Close();
}

int CKovPassThru::Init() {
  if (m_DeviceStatus == DEVICE_STATUS_ACTIVE) return 1;
  platform::RegistryKey software, support, device;
  if (!software.OpenLocalMachine(kSoftwareKey)) {
    m_Log.WriteLine("CKovPassThru::Init ERROR SOFTWARE\r\n");
    return 0;
  }
  if (!support.Open(software, kPassThruSupportKey)) {
    m_Log.WriteLine("CKovPassThru::Init ERROR PassThruSupport\r\n");
    return 0;
  }
  if (!device.Open(support, kDeviceKey)) {
    m_Log.WriteLine("CKovPassThru::Init ERROR BelvraPassThru\r\n");
    return 0;
  }
  // A value that is missing, not a string or too long for the buffer leaves no path, which then
  // fails to load like a path that names no library.
  std::string path;
  device.ReadString(kFunctionLibraryValue, kFunctionLibraryMaxChars, path);
  if (path.empty() || !hModuleBLVPassThru.Load(path.c_str())) {
    m_Log.WriteFormat("CKovPassThru::Init ERROR hModuleBLVPassThru NULL,Dll Path:%s\r\n",
                      path.c_str());
    return 0;
  }
  if (!Bind()) return 0;
  m_hKeepAliveThread = std::make_unique<platform::Thread>();
  m_hKeepAliveThread->StartSuspended([this] { KeepAliveThread(); },
                                     platform::Thread::Priority::kBelowNormal);
  m_Log.WriteLine("CKovPassThru::Init done!\r\n");
  m_DeviceStatus = DEVICE_STATUS_ACTIVE;
  return 1;
}

namespace {

template <typename Function>
void Resolve(platform::Library& library, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(library.Resolve(name));
}

}  // namespace

bool CKovPassThru::Bind() {
  platform::Library& library = hModuleBLVPassThru;
  LibraryFunctions& table = m_Library;
  Resolve(library, "PassThruOpen", table.PassThruOpen);
  Resolve(library, "PassThruClose", table.PassThruClose);
  Resolve(library, "PassThruConnect", table.PassThruConnect);
  Resolve(library, "PassThruDisconnect", table.PassThruDisconnect);
  Resolve(library, "PassThruStartMsgFilter", table.PassThruStartMsgFilter);
  Resolve(library, "PassThruStopMsgFilter", table.PassThruStopMsgFilter);
  Resolve(library, "PassThruWriteMsgs", table.PassThruWriteMsgs);
  Resolve(library, "PassThruReadMsgs", table.PassThruReadMsgs);
  Resolve(library, "PassThruSetProgrammingVoltage", table.PassThruSetProgrammingVoltage);
  Resolve(library, "PassThruReadVersion", table.PassThruReadVersion);
  Resolve(library, "PassThruGetLastError", table.PassThruGetLastError);
  Resolve(library, "PassThruStartPeriodicMsg", table.PassThruStartPeriodicMsg);
  Resolve(library, "PassThruStopPeriodicMsg", table.PassThruStopPeriodicMsg);
  Resolve(library, "PassThruIoctl", table.PassThruIoctl);
  const auto refuse = [&](const char* line) {
    hModuleBLVPassThru.Unload();
    m_Library = {};
    m_Log.WriteLine(line);
    return false;
  };
  Resolve(library, registered::kSetHWSettingName, table.BLVKovSetHWSetting);
  if (table.BLVKovSetHWSetting == nullptr) {
    return refuse("CKovPassThru::Init ERROR BLVKovSetHWSetting NULL\r\n");
  }
  Resolve(library, registered::kChangeProtocolName, table.BLVKovChangeProtocol);
  if (table.BLVKovChangeProtocol == nullptr) {
    return refuse("CKovPassThru::Init ERROR BLVKovChangeProtocol NULL\r\n");
  }
  return true;
}

void CKovPassThru::StopKeepAliveThread() {
  if (m_hKeepAliveThread == nullptr) return;
  // A thread never resumed has nothing to answer a stop with: it is dropped at once.
  if (!m_hKeepAliveThread->Suspended() && !m_hKeepAliveThread->Ended()) {
    m_hStopEvent.Set();
    platform::WaitForEvent(m_hStopAckEvent, kKeepAliveStopWaitMs);
  }
  m_hKeepAliveThread.reset();
}

void CKovPassThru::PauseKeepAlive(uint32_t wait_ms) {
  if (m_hKeepAliveThread == nullptr || m_hKeepAliveThread->Ended()) return;
  m_hPauseEvent.Set();
  // A thread not yet resumed takes the pause as it starts; it cannot answer before.
  if (!m_hKeepAliveThread->Suspended()) platform::WaitForEvent(m_hPauseAckEvent, wait_ms);
}

void CKovPassThru::Uninit() {
  if (m_DeviceStatus == DEVICE_STATUS_ACTIVE) StopKeepAliveThread();
  if (hModuleBLVPassThru.IsLoaded()) {
    if (m_Library.PassThruClose != nullptr) m_Library.PassThruClose(m_ulDeviceID);
    hModuleBLVPassThru.Unload();
    m_Library = {};
  }
  m_DeviceStatus = DEVICE_STATUS_INACTIVE;
}

uint32_t CKovPassThru::PassThruOpen(uint32_t* pDeviceID) {
  platform::LockGuard hold(device_lock_);
  // A device that an earlier open left open is the one to close should this open fail.
  const uint32_t open_device = m_DeviceStatus == DEVICE_STATUS_ACTIVE ? m_ulDeviceID : 0;
  m_ulDeviceID = 0;
  // The host's variable is read for the log line and handed to the library: it must be there.
  if (pDeviceID == nullptr) {
    m_Log.WriteFormat("PassThruOpen(%d), returns: %d\r\n", 0, static_cast<int>(ERR_NULL_PARAMETER));
    return ERR_NULL_PARAMETER;
  }
  uint32_t result = ERR_DEVICE_NOT_CONNECTED;
  // A device is opened only through a library that can close it again: one whose close is not
  // bound would leave its device open for good, and the next open would find it in use.
  if (Init() != 0 && m_Library.PassThruOpen != nullptr && m_Library.PassThruClose != nullptr) {
    result = m_Library.PassThruOpen(nullptr, pDeviceID);
  }
  m_Log.WriteFormat("PassThruOpen(%d), returns: %d\r\n", static_cast<int>(*pDeviceID),
                    static_cast<int>(result));
  if (result == STATUS_NOERROR) {
    m_ulDeviceID = *pDeviceID;
  } else {
    m_ulDeviceID = open_device;
    Uninit();
    m_ulDeviceID = 0;
  }
  return result;
}

uint32_t CKovPassThru::PassThruClose(uint32_t /*DeviceID*/) {
  platform::LockGuard hold(device_lock_);
  if (m_DeviceStatus == DEVICE_STATUS_ACTIVE) {
    Uninit();
    m_Log.WriteLine("PassThruClose\r\n");
  } else {
    // The log is opened only at load, so it stays closed for the rest of the process.
    m_Log.WriteLine("PassThruClose-Closed already\r\n");
    m_Log.Close();
  }
  return STATUS_NOERROR;
}

}  // namespace adapter
