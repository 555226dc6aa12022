// The ioctls with the system-specific range the adapter answers itself, and the hardware settings
// and the protocol change through the library's vendor functions.
#include <algorithm>
#include <cstring>

#include "adapter/hw_setting.h"
#include "adapter/kov_pass_thru.h"

namespace adapter {

uint32_t CKovPassThru::PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                     void* pOutput) {
  platform::LockGuard hold(device_lock_);
  if (m_DeviceStatus != DEVICE_STATUS_ACTIVE) {
    m_Log.WriteLine("PassThruIoctl Error DEVICE_STATUS_INACTIVE");
    return ERR_DEVICE_NOT_CONNECTED;
  }
  m_Log.WriteFormat("PassThruIoctl, IoctlID: %x\r\n", IoctlID);
  uint32_t result = ERR_INVALID_IOCTL_ID;
  if (IoctlID < kSystemSpecificFirst) {
    // Held so that no host ioctl falls between the keep-alive's write and its answer.
    platform::LockGuard exchange(m_csLibrary);
    if (IoctlID == FAST_INIT && pInput != nullptr) {
      const auto* message = static_cast<const PASSTHRU_MSG*>(pInput);
      UpdateMsgFilter(ChannelID, message->Data,
                      std::min<uint32_t>(message->DataSize, passthru::kMsgDataSize));
    }
    // The library is told there is room for the two keywords, unless the host gave room for one
    // only: the library then refuses rather than write past the host's byte.
    if (IoctlID == FIVE_BAUD_INIT && pOutput != nullptr) {
      auto* keywords = static_cast<SBYTE_ARRAY*>(pOutput);
      if (keywords->NumOfBytes != 1) keywords->NumOfBytes = 2;
    }
    result = Call(m_Library.PassThruIoctl, ChannelID, IoctlID, pInput, pOutput);
  } else if (IoctlID <= kSystemSpecificLast) {
    result = SystemSpecificPassThruIoctl(IoctlID, pOutput);
  }
  m_Log.WriteFormat("PassThruIoctl reult, %d\r\n", static_cast<int>(result));
  return result;
}

uint32_t CKovPassThru::SystemSpecificPassThruIoctl(uint32_t IoctlID, void* pOutput) {
  switch (IoctlID) {
    case kIoctlPauseKeepAlive: {
      m_Log.WriteLine("SystemSpecificPassThruIoctl 11000\r\n");
      // Not inside m_csLibrary: the thread may be finishing an exchange before it takes the pause.
      PauseKeepAlive(kIoctlPauseWaitMs);
      platform::LockGuard exchange(m_csLibrary);
      if (m_ulChannelID != 0) ClearReceiveBuffer(m_ulChannelID);
      return STATUS_NOERROR;
    }
    case kIoctlResumeKeepAlive: {
      m_Log.WriteLine("SystemSpecificPassThruIoctl 11001\r\n");
      {
        platform::LockGuard exchange(m_csLibrary);
        ClearReceiveBuffer(m_ulChannelID);
      }
      m_hResumeEvent.Set();
      return STATUS_NOERROR;
    }
    case kIoctlNoAction1:
      m_Log.WriteLine("SystemSpecificPassThruIoctl 11004\r\n");
      return STATUS_NOERROR;
    case kIoctlNoAction2:
      m_Log.WriteLine("SystemSpecificPassThruIoctl 11007\r\n");
      return STATUS_NOERROR;
    case kIoctlIdentification: {
      if (pOutput == nullptr) return ERR_NULL_PARAMETER;
      auto* text = static_cast<char*>(pOutput);
      std::memcpy(text, identification_.data(), identification_.size());
      text[identification_.size()] = '\0';
      m_Log.WriteLine("SystemSpecificPassThruIoctl 11fff\r\n");
      return STATUS_NOERROR;
    }
    default:
      return ERR_INVALID_IOCTL_ID;
  }
}

uint32_t CKovPassThru::KovChangeProtocol(uint32_t ProtocolID) {
  platform::LockGuard hold(device_lock_);
  if (m_DeviceStatus != DEVICE_STATUS_ACTIVE) {
    m_Log.WriteLine("KovChangeProtocol Error DEVICE_STATUS_INACTIVE");
    return ERR_DEVICE_NOT_CONNECTED;
  }
  m_Log.WriteFormat("KovChangeProtocol ID 0x%x\r\n", ProtocolID);
  const uint32_t result = Call(m_Library.BLVKovChangeProtocol, ProtocolID);
  if (result == STATUS_NOERROR) m_ulProtocolID = ProtocolID;
  return result;
}

uint32_t CKovPassThru::KovSetHWSetting(uint32_t Value, const uint8_t* pData, uint32_t Length) {
  platform::LockGuard hold(device_lock_);
  if (m_DeviceStatus != DEVICE_STATUS_ACTIVE) {
    m_Log.WriteLine("KovSetHWSetting Error DEVICE_STATUS_INACTIVE");
    return ERR_DEVICE_NOT_CONNECTED;
  }
  m_Log.WriteLine("KovSetHWSetting\r\n");
  if (Length != kHostSettingBlockSize) {
    m_Log.WriteFormat("KovSetHWSetting Error data length: %d\r\n", static_cast<int>(Length));
  }
  // The block is read at fixed offsets up to its end: a shorter one is refused rather than read
  // past, and so is a keep-alive message longer than the adapter holds.
  if (pData == nullptr) return ERR_NULL_PARAMETER;
  if (Length < kHostSettingBlockSize) return ERR_INVALID_MSG;
  const uint8_t keep_alive_length = pData[kKeepAliveLengthOffset];
  if (keep_alive_length > kKeepAliveMessageSize) {
    m_Log.WriteFormat("KovSetHWSetting Error keep-alive length: %d\r\n", keep_alive_length);
    return ERR_EXCEEDED_LIMIT;
  }
  if (m_Library.BLVKovSetHWSetting == nullptr) {
    m_Log.WriteLine("KovSetHWSetting Error ERR_DEVICE_NOT_CONNECTED\r\n");
    return ERR_DEVICE_NOT_CONNECTED;
  }
  PackedSettingBlock packed = PackSettingBlock(pData);
  const uint32_t result = m_Library.BLVKovSetHWSetting(Value, packed.data(), kHostSettingBlockSize);
  if (result != STATUS_NOERROR) {
    m_Log.WriteFormat("KovSetHWSetting Error in BLVKovSetHWSetting, Err:%d",
                      static_cast<int>(result));
    return result;
  }
  if (m_ulChannelID != 0) {
    std::array<SCONFIG, kTimingParameterCount> parameters = TimingParameters(packed);
    SCONFIG_LIST list{kTimingParameterCount, parameters.data()};
    Call(m_Library.PassThruIoctl, m_ulChannelID.load(), SET_CONFIG, static_cast<void*>(&list),
         static_cast<void*>(nullptr));
  }
  if (keep_alive_length != 0) {
    platform::LockGuard exchange(m_csLibrary);
    if (m_pKeepAlive == nullptr) m_pKeepAlive = std::make_unique<KEEPALIVE_INFO>();
    m_pKeepAlive->length = keep_alive_length;
    std::memcpy(m_pKeepAlive->bytes, pData + kKeepAliveMessageOffset, keep_alive_length);
    // A period of 0 would send without end: such a keep-alive waits only for its controls.
    const uint32_t period_ms = KeepAlivePeriodMs(pData);
    keep_alive_wait_ms_ = period_ms == 0 ? platform::kWaitForever : period_ms;
  }
  m_hKeepAliveThread->Resume();
  return STATUS_NOERROR;
}

}  // namespace adapter
