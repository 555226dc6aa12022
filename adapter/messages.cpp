// The connection, the filter the adapter keeps, and the reads and writes through the library with
// their conversions.
#include <algorithm>
#include <span>

#include "adapter/kov_pass_thru.h"
#include "platform/clock.h"

namespace adapter {

void CKovPassThru::PaceAfterWrite(uint32_t window_ms, uint32_t pace_ms) const {
  const uint32_t since = platform::TickCount() - m_dwLastWriteTick;
  if (since < window_ms) platform::Sleep(pace_ms - since);
}

uint32_t CKovPassThru::PassThruConnect(uint32_t ProtocolID, uint32_t Flags, uint32_t* pChannelID) {
  platform::LockGuard hold(device_lock_);
  // With no library bound there is nothing to connect through, as for the other exports.
  if (m_DeviceStatus != DEVICE_STATUS_ACTIVE) {
    m_Log.WriteLine("PassThruConnect Error DEVICE_STATUS_INACTIVE");
    return ERR_DEVICE_NOT_CONNECTED;
  }
  if (pChannelID == nullptr) {
    m_Log.WriteLine("PassThruConnect- Error\r\n");
    return ERR_NULL_PARAMETER;
  }
  ClearFilter(Filter());
  if (m_ulChannelID != 0) {
    Call(m_Library.PassThruStopMsgFilter, m_ulChannelID.load(), m_ulFilterID);
  }
  m_ulFilterID = 0;
  m_ulProtocolID = 0;
  const uint32_t result =
      Call(m_Library.PassThruConnect, m_ulDeviceID, ProtocolID, Flags, uint32_t{0}, pChannelID);
  if (result != STATUS_NOERROR) {
    m_Log.WriteLine("PassThruConnect- Error\r\n");
    return result;
  }
  m_Log.WriteFormat("PassThruConnect ProtocolID %x, Flags %x, returned Channel %d\r\n", ProtocolID,
                    Flags, static_cast<int>(*pChannelID));
  m_ulProtocolID = ProtocolID;
  m_ulChannelID = *pChannelID;
  return STATUS_NOERROR;
}

uint32_t CKovPassThru::PassThruDisconnect(uint32_t ChannelID) {
  platform::LockGuard hold(device_lock_);
  const bool active = m_DeviceStatus == DEVICE_STATUS_ACTIVE;
  if (!active) m_Log.WriteLine("PassThruDisconnect\r\n");
  m_ulProtocolID = 0;
  PauseKeepAlive(kDisconnectPauseWaitMs);
  if (!active) return ERR_DEVICE_NOT_CONNECTED;
  m_ulChannelID = 0;
  ClearFilter(Filter());
  return Call(m_Library.PassThruDisconnect, ChannelID);
}

void CKovPassThru::UpdateMsgFilter(uint32_t ChannelID, const uint8_t* data, uint32_t size) {
  switch (PlanMsgFilter(m_ulProtocolID, data, size, Filter())) {
    case FilterChange::kNone:
      return;
    case FilterChange::kPass:
      if (m_ulFilterID != 0) Call(m_Library.PassThruStopMsgFilter, ChannelID, m_ulFilterID);
      Call(m_Library.PassThruStartMsgFilter, ChannelID, PASS_FILTER, &m_FilterMask,
           &m_FilterPattern, static_cast<PASSTHRU_MSG*>(nullptr), &m_ulFilterID);
      return;
    case FilterChange::kFlowControl:
      if (m_ulFilterID != 0) Call(m_Library.PassThruStopMsgFilter, ChannelID, m_ulFilterID);
      Call(m_Library.PassThruStartMsgFilter, ChannelID, FLOW_CONTROL_FILTER, &m_FilterMask,
           &m_FilterPattern, &m_FilterFlowControl, &m_ulFilterID);
      return;
  }
}

uint32_t CKovPassThru::PassThruStartMsgFilter(uint32_t ChannelID, PASSTHRU_MSG* pPatternMsg,
                                              uint32_t* pFilterID) {
  platform::LockGuard hold(device_lock_);
  if (m_DeviceStatus != DEVICE_STATUS_ACTIVE) {
    m_Log.WriteLine("PassThruStartMsgFilter Error DEVICE_STATUS_INACTIVE");
    return ERR_DEVICE_NOT_CONNECTED;
  }
  if (pPatternMsg == nullptr || pFilterID == nullptr) return ERR_NULL_PARAMETER;
  UpdateMsgFilter(ChannelID, pPatternMsg->Data,
                  std::min<uint32_t>(pPatternMsg->DataSize, passthru::kMsgDataSize));
  *pFilterID = m_ulFilterID;
  m_Log.WriteLine("PassThruStartMsgFilter\r\n");
  return STATUS_NOERROR;
}

uint32_t CKovPassThru::PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID) {
  platform::LockGuard hold(device_lock_);
  if (m_DeviceStatus != DEVICE_STATUS_ACTIVE) {
    m_Log.WriteLine("PassThruStopMsgFilter Error DEVICE_STATUS_INACTIVE");
    return ERR_DEVICE_NOT_CONNECTED;
  }
  Call(m_Library.PassThruStopMsgFilter, ChannelID, FilterID);
  m_ulFilterID = 0;
  ClearFilter(Filter());
  m_Log.WriteLine("PassThruStopMsgFilter\r\n");
  return STATUS_NOERROR;
}

uint32_t CKovPassThru::PassThruWriteMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                         uint32_t Timeout) {
  platform::LockGuard hold(device_lock_);
  if (m_DeviceStatus != DEVICE_STATUS_ACTIVE) {
    m_Log.WriteLine("PassThruWriteMsgs Error DEVICE_STATUS_INACTIVE");
    return ERR_DEVICE_NOT_CONNECTED;
  }
  // A count of 0 names no record to copy.
  if (pMsg == nullptr || pNumMsgs == nullptr || *pNumMsgs == 0) return ERR_NULL_PARAMETER;
  platform::LockGuard exchange(m_csLibrary);
  m_hWriteEvent.Set();
  m_Log.WriteFormat("PassThruWriteMsgs Channel %d, Count:%d, Msg %s\r\n",
                    static_cast<int>(ChannelID), static_cast<int>(*pNumMsgs),
                    HexString(pMsg->Data, pMsg->DataSize, hex_).data());
  if (pMsg->DataSize == 0) {
    m_Log.WriteLine("PassThruWriteMsgs ZERO Length\r\n");
    return STATUS_NOERROR;
  }
  // Nothing is sent cut: a message beyond the adapter's room is refused whole.
  if (pMsg->DataSize > kMaxWriteDataSize) {
    m_Log.WriteLine("PassThruWriteMsgs Error:ERR_INVALID_MSG\r\n");
    return ERR_INVALID_MSG;
  }
  PASSTHRU_MSG& copy = write_copy_;
  std::copy_n(reinterpret_cast<const uint8_t*>(pMsg), passthru::kMsgHeaderSize + pMsg->DataSize,
              reinterpret_cast<uint8_t*>(&copy));
  const WriteForm form = ToLibraryForm(copy);
  if (form == WriteForm::kInvalid || form == WriteForm::kCannotConvert) {
    m_Log.WriteLine("PassThruWriteMsgs Error:ERR_INVALID_MSG\r\n");
    return ERR_INVALID_MSG;
  }
  UpdateMsgFilter(ChannelID, copy.Data, copy.DataSize);
  copy.ProtocolID = LibraryProtocol(copy.ProtocolID);
  if (ClearReceiveBuffer(ChannelID) != STATUS_NOERROR) return ERR_FAILED;
  // Only the copy of the first message exists to be sent, so the library is asked for one.
  uint32_t sent = 1;
  const uint32_t result = Call(m_Library.PassThruWriteMsgs, ChannelID, &copy, &sent, Timeout);
  m_dwLastWriteTick = platform::TickCount();
  // One message at most was given to the library, whatever count it answers.
  *pNumMsgs = std::min(sent, 1u);
  return result;
}

uint32_t CKovPassThru::ClearReceiveBuffer(uint32_t channel) {
  return Call(m_Library.PassThruIoctl, channel, CLEAR_RX_BUFFER, static_cast<void*>(nullptr),
              static_cast<void*>(nullptr));
}

uint32_t CKovPassThru::PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                        uint32_t Timeout) {
  platform::LockGuard hold(device_lock_);
  const uint32_t library_timeout = std::min(Timeout, kReadTimeoutCapMs);
  if (m_DeviceStatus != DEVICE_STATUS_ACTIVE) {
    m_Log.WriteLine("PassThruReadMsgs Error DEVICE_STATUS_INACTIVE");
    return ERR_DEVICE_NOT_CONNECTED;
  }
  if (pMsg == nullptr || pNumMsgs == nullptr || *pNumMsgs == 0) return ERR_NULL_PARAMETER;
  const uint32_t room = *pNumMsgs;
  const uint32_t result = [&] {
    platform::LockGuard exchange(m_csLibrary);
    for (;;) {
      if (!IsCanFamily(m_ulProtocolID)) PaceAfterWrite(kReadPaceWindowMs, kReadPaceMs);
      // Each read past skipped messages asks again for the host's room, not the count before.
      *pNumMsgs = room;
      const uint32_t read =
          Call(m_Library.PassThruReadMsgs, ChannelID, pMsg, pNumMsgs, library_timeout);
      // A library that reports more messages than it was given room for is not believed beyond
      // it.
      *pNumMsgs = std::min(*pNumMsgs, room);
      // A success without a message has nothing to read past.
      if (read != STATUS_NOERROR || *pNumMsgs == 0) return read;
      *pNumMsgs = DropSkipped(pMsg, *pNumMsgs);
      if (*pNumMsgs != 0) return read;
    }
  }();
  if (result != STATUS_NOERROR) {
    m_Log.WriteFormat("PassThruReadMsgs Error Number: %d\r\n", static_cast<int>(result));
    return result;
  }
  if (*pNumMsgs == 0) return STATUS_NOERROR;
  for (PASSTHRU_MSG& record : std::span(pMsg, *pNumMsgs)) {
    m_Log.WriteFormat("PassThruReadMsgs Channel %d, TimeOut %d, Count:%d, Msg %s\r\n",
                      static_cast<int>(ChannelID), static_cast<int>(Timeout),
                      static_cast<int>(*pNumMsgs),
                      HexString(record.Data, record.DataSize, hex_).data());
    if (record.DataSize != 0 && !ToHostForm(record)) {
      m_Log.WriteLine("PassThruReadMsgs Error:ERR_INVALID_MSG\r\n");
      return ERR_INVALID_MSG;
    }
    record.ExtraDataIndex = 0;
  }
  if (pMsg->ProtocolID == kProtocolCanHost) {
    // What else the library holds for a CAN connection is read and dropped. Into a record of the
    // adapter's own with a count of one, so that the host's count still tells what it received.
    for (;;) {
      PaceAfterWrite(kShortPaceMs, kShortPaceMs);
      uint32_t one = 1;
      if (Call(m_Library.PassThruReadMsgs, ChannelID, &drain_msg_, &one, Timeout) !=
              STATUS_NOERROR ||
          one == 0) {
        break;
      }
      m_Log.WriteFormat("PassThruReadMsgs More Msgs for protocol 0x16 Msg %s\r\n",
                        HexString(drain_msg_.Data, drain_msg_.DataSize, hex_).data());
    }
  }
  return STATUS_NOERROR;
}

struct CKovPassThru::ReadVariant {
  const char* name;
  // The ECU read's error line names the plain read.
  const char* error_name;
  // The VCI-buffer read asks for one message with a count of its own.
  bool own_count;
  // The ECU read paces every read after a write; the VCI-buffer read pauses before it reads past
  // a skipped message instead.
  bool pace;
};

uint32_t CKovPassThru::ReadLogged(const ReadVariant& variant, uint32_t ChannelID,
                                  PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout) {
  platform::LockGuard hold(device_lock_);
  if (m_DeviceStatus != DEVICE_STATUS_ACTIVE) {
    m_Log.WriteFormat("%s Error DEVICE_STATUS_INACTIVE", variant.name);
    return ERR_DEVICE_NOT_CONNECTED;
  }
  if (m_Library.PassThruReadMsgs == nullptr) {
    m_Log.WriteFormat("%s-Error ERR_DEVICE_NOT_CONNECTED\r\n", variant.name);
    return ERR_DEVICE_NOT_CONNECTED;
  }
  if (pMsg == nullptr || pNumMsgs == nullptr || *pNumMsgs == 0) return ERR_NULL_PARAMETER;
  // The VCI-buffer read asks for one message whatever room the host has.
  const uint32_t asked = variant.own_count ? 1 : *pNumMsgs;
  uint32_t received = 0;
  uint32_t kept = 0;
  const uint32_t result = [&] {
    platform::LockGuard exchange(m_csLibrary);
    for (bool first = true;; first = false) {
      if (variant.pace) {
        PaceAfterWrite(kShortPaceMs, kShortPaceMs);
      } else if (!first) {
        platform::Sleep(kSkipPauseMs);
      }
      received = asked;
      const uint32_t read = m_Library.PassThruReadMsgs(ChannelID, pMsg, &received, Timeout);
      received = std::min(received, asked);
      if (read != STATUS_NOERROR || received == 0) return read;
      kept = DropSkipped(pMsg, received);
      if (kept != 0) return read;
    }
  }();
  if (result != STATUS_NOERROR) {
    // The VCI-buffer read leaves the host's count as it was.
    if (!variant.own_count) *pNumMsgs = received;
    m_Log.WriteFormat("%s Channel %d, Timeout %d, Error:%d\r\n", variant.error_name,
                      static_cast<int>(ChannelID), static_cast<int>(Timeout),
                      static_cast<int>(result));
    return result;
  }
  // The host's count tells how many records hold a message, for every read.
  *pNumMsgs = kept;
  for (PASSTHRU_MSG& record : std::span(pMsg, kept)) {
    const bool can = IsCanFamily(record.ProtocolID);
    if (can) {
      m_Log.WriteFormat("%s Channel %d, Count:%d, Msg %s\r\n", variant.name,
                        static_cast<int>(ChannelID), static_cast<int>(kept),
                        HexString(record.Data, record.DataSize, hex_).data());
    }
    if (!ToHostForm(record)) {
      m_Log.WriteFormat("%s Error:ERR_INVALID_MSG\r\n", variant.name);
      return ERR_INVALID_MSG;
    }
    if (can) {
      m_Log.WriteFormat("%s After Convert: %s\r\n", variant.name,
                        HexString(record.Data, record.DataSize, hex_).data());
    }
    record.ExtraDataIndex = 0;
  }
  return STATUS_NOERROR;
}

uint32_t CKovPassThru::PassThruReadMsgsECU(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                           uint32_t* pNumMsgs, uint32_t Timeout) {
  static constexpr ReadVariant kEcu{"PassThruReadMsgsECU", "PassThruReadMsgs", false, true};
  return ReadLogged(kEcu, ChannelID, pMsg, pNumMsgs, Timeout);
}

uint32_t CKovPassThru::PassThruReadMsgsVCIBuffer(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                 uint32_t* pNumMsgs, uint32_t Timeout) {
  static constexpr ReadVariant kVciBuffer{"PassThruReadMsgsVCIBuffer", "PassThruReadMsgsVCIBuffer",
                                          true, false};
  return ReadLogged(kVciBuffer, ChannelID, pMsg, pNumMsgs, Timeout);
}

}  // namespace adapter
