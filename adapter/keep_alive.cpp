// The keep-alive thread: it sends the host's keep-alive message whenever the host has written
// nothing for a period, and drops the answer.
#include <cstring>

#include "adapter/kov_pass_thru.h"
#include "platform/clock.h"

namespace adapter {

void CKovPassThru::KeepAliveThread() {
  // Without a keep-alive message from the host's hardware settings there is nothing to send yet:
  // the thread waits for its controls all the same, so that it answers a pause and a stop at once
  // and takes a message that later settings bring at the next host write.
  uint32_t timeout_ms = keep_alive_wait_ms_;
  bool paused = false;
  // Taken in this order when several are signalled.
  platform::Event* const controls[] = {&m_hResumeEvent, &m_hPauseEvent, &m_hWriteEvent,
                                       &m_hStopEvent};
  for (;;) {
    switch (platform::WaitForEvents(controls, timeout_ms)) {
      case 0:
        paused = false;
        timeout_ms = keep_alive_wait_ms_;
        break;
      case 1:
        m_hPauseAckEvent.Set();
        paused = true;
        timeout_ms = platform::kWaitForever;
        break;
      case 3:
        m_hStopAckEvent.Set();
        return;
      case platform::kWaitTimedOut:
        SendKeepAlive();
        break;
      default:  // a host write: a full period again from now
        if (!paused) timeout_ms = keep_alive_wait_ms_;
        break;
    }
  }
}

void CKovPassThru::SendKeepAlive() {
  platform::LockGuard exchange(m_csLibrary);
  PASSTHRU_MSG& message = keep_alive_msg_;
  const uint32_t protocol = m_ulProtocolID;
  const uint32_t channel = m_ulChannelID;
  message = PASSTHRU_MSG{};
  message.ProtocolID = protocol;
  message.DataSize = m_pKeepAlive->length;
  std::memcpy(message.Data, m_pKeepAlive->bytes, m_pKeepAlive->length);
  if (protocol == ISO15765 || protocol == kProtocolIso15765Host) {
    // Always the short form on these, whatever byte 0 holds; one too short has no identifier.
    if (!ShortToLongForm(message.Data, message.DataSize, passthru::kMsgDataSize)) return;
  }
  message.ExtraDataIndex = message.DataSize;
  if (ClearReceiveBuffer(channel) != STATUS_NOERROR) return;
  uint32_t count = 1;
  if (Call(m_Library.PassThruWriteMsgs, channel, &message, &count, kKeepAliveTimeoutMs) !=
      STATUS_NOERROR) {
    return;
  }
  m_dwLastWriteTick = platform::TickCount();
  // The answer is read and dropped, past any echo or indication before it. A success without a
  // message ends it too: the record then still holds the last one read.
  for (;;) {
    PaceAfterWrite(kShortPaceMs, kShortPaceMs);
    count = 1;
    if (Call(m_Library.PassThruReadMsgs, channel, &message, &count, kKeepAliveTimeoutMs) !=
            STATUS_NOERROR ||
        count == 0 || (message.RxStatus & kSkippedRxStatus) == 0) {
      return;
    }
  }
}

}  // namespace adapter
