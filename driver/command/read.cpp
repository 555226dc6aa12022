// Message reading: the vehicle messages 0x1002 that the VCI sends unasked are taken from the link's
// queue into the host's records; for the protocols whose messages the VCI keeps in its own
// buffer, the requests 0x3002 and 0x3003 ask it for one.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/command/c2534_comm.h"
#include "driver/log/catalogue.h"
#include "platform/clock.h"
#include "platform/pump.h"

namespace driver::command {
namespace {

constexpr uint16_t kReadTimeoutId = 0x2002;
constexpr uint16_t kReadBufferedId = 0x3002;
constexpr uint16_t kReadBufferedRepeatedId = 0x3003;

// One ReadFrame of PassThruReadMsgs' wait.
constexpr uint32_t kReadMsgsSliceMs = 1000;
// The waits of CheckVCIRecvBuff without a time-out and of CheckVCIRecvBuff1.
constexpr uint32_t kCheckBuffSliceMs = 1000;
constexpr uint32_t kCheckBuffTimeoutMs = 2000;
constexpr uint32_t kCheckBuff1SliceMs = 5000;
constexpr uint32_t kCheckBuff1TimeoutMs = 10000;

// The protocols whose messages the VCI holds until the PC asks for them.
constexpr uint32_t kPolledProtocols[] = {0x10001,  0x10002,  0x03,     0x04,     0x06,
                                         0x18,     0x23,     0x100040, 0x100107, 0x100108,
                                         0x20000A, 0x200024, 0x200026};

bool IsPolledProtocol(uint32_t protocol_id) {
  return std::find(std::begin(kPolledProtocols), std::end(kPolledProtocols), protocol_id) !=
         std::end(kPolledProtocols);
}

// MsgTrace shows at most this many data bytes.
constexpr uint32_t kMsgTraceMaxBytes = 100;

}  // namespace

uint32_t C2534Comm::PassThruReadMsgs(uint32_t /*ChannelID*/, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                     uint32_t Timeout) {
  return ReadMessages(ReadKind::kHost, pMsg, pNumMsgs, Timeout);
}

uint32_t C2534Comm::PassThruReadMsgsECU(uint32_t /*ChannelID*/, PASSTHRU_MSG* pMsg,
                                        uint32_t* pNumMsgs, uint32_t Timeout) {
  return ReadMessages(ReadKind::kEcu, pMsg, pNumMsgs, Timeout);
}

uint32_t C2534Comm::ReadMessages(ReadKind kind, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                 uint32_t Timeout) {
  const bool host = kind == ReadKind::kHost;
  if (host) trace_.EmitIfOn("Kov2534DLL -> C2534Comm::PassThruReadMsgs start \r\n");
  if (m_UartCommKov.m_Connected == 0) return NotConnected(host);
  if (m_StoppingWrite == 1) return Fail(kErrStoppingWrite);
  const uint32_t requested = *pNumMsgs;
  const uint32_t slice_ms = host ? kReadMsgsSliceMs : Timeout;
  const auto end = [&] {
    if (host) trace_.EmitIfOn("Kov2534DLL -> C2534Comm::PassThruReadMsgs End \r\n");
    m_Reading = 0;
    return Succeed();
  };
  // No record may be written: what comes stays queued for the next read.
  if (requested == 0) {
    WaitWithoutTaking(slice_ms);
    return end();
  }
  uint32_t read = 0;
  if (Timeout == 0 && IsPolledProtocol(protocol_id_)) {
    if (host) {
      trace_.EmitIfOn(
          "Kov2534DLL -> C2534Comm::PassThruReadMsgs timeout 0 -> CheckVCIRecvBuff\r\n");
    }
    if (CheckVCIRecvBuff1(pMsg[0]) != STATUS_NOERROR) return Fail(ERR_TIMEOUT);
    *pNumMsgs = 1;
    return Succeed();
  }
  // Every message starts the time-out again. A stream is taken without a look at the clock: the
  // restart is made by the first pass that takes no message, which then tests the time. So is the
  // start of a call that finds packets queued, whose first pass cannot wait; any other call starts
  // its time-out before it.
  bool restart = m_UartCommKov.m_CommDataTempCount > 0;
  uint32_t start = restart ? 0 : platform::TickCount();
  m_Reading = 1;
  for (;;) {
    if (stop_requested_.load(std::memory_order_relaxed) == 1) {
      m_Reading = 0;
      return Fail(kErrStopRequested);
    }
    if (m_UartCommKov.m_Connected == 0) {
      if (host) log_.Log(log::kReadMsgsConnectionLost);
      m_Reading = 0;
      return NotConnected(host);
    }
    MessageSink sink(*this, pMsg[read], static_cast<int>(read));
    // Once the ring is empty the next step is the wait of the next pass or the return to the
    // host, and both look at the sockets: no pump in between.
    const bool taken = m_UartCommKov.ReadFrame(sink, slice_ms, link::ReadTake::kOldest,
                                               link::WhenEmptied::kLeaveToWait) != 0;
    if (sink.message_taken) {
      if (++read == requested) return end();
      restart = true;
      continue;
    }
    if (taken && sink.function_id == kReadTimeoutId) {
      // The count stays as the caller passed it; the records already taken are not reported.
      if (host) {
        trace_.EmitIfOn("Kov2534DLL -> C2534Comm::PassThruReadMsgs End Timeout 0x2002\r\n");
        log_.Log(log::kReadMsgsTimeError2002);
      }
      m_Reading = 0;
      return Fail(ERR_TIMEOUT);
    }
    const uint32_t now = platform::TickCount();
    if (restart) {
      start = now;
      restart = false;
    }
    // A read that holds messages returns them: after a slice without any packet, or once its
    // time-out has passed while only other packets came.
    if (read > 0 && (!taken || now - start > Timeout)) {
      *pNumMsgs = read;
      return end();
    }
    if (now - start > Timeout) break;
    EndWaitPass(taken);
  }
  if (host) {
    trace_.EmitIfOn(log::kTraceReadMsgsNoData);
    if (IsPolledProtocol(protocol_id_)) {
      if (CheckVCIRecvBuff(pMsg[0]) == STATUS_NOERROR) {
        *pNumMsgs = 1;
        return end();
      }
      log_.Log(log::kReadMsgsTimeError1);
    } else {
      log_.Log(log::kReadMsgsTimeError2);
    }
  }
  m_Reading = 0;
  return Fail(ERR_TIMEOUT);
}

uint32_t C2534Comm::PassThruReadMsgsVCIBuffer(uint32_t /*ChannelID*/, PASSTHRU_MSG* pMsg,
                                              uint32_t* pNumMsgs, uint32_t Timeout) {
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::PassThruReadMsgsVCIBuff start \r\n");
  if (m_UartCommKov.m_Connected == 0) return NotConnected(true);
  // A call that may write no record does not ask: the VCI keeps its message.
  const bool asked = *pNumMsgs != 0;
  if (asked && CheckVCIRecvBuff(pMsg[0], Timeout) != STATUS_NOERROR) {
    log_.Log(log::kReadMsgsTimeError1);
    m_Reading = 0;
    return Fail(ERR_TIMEOUT);
  }
  if (asked) *pNumMsgs = 1;
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::PassThruReadMsgsVCIBuff End \r\n");
  m_Reading = 0;
  return Succeed();
}

uint32_t C2534Comm::CheckVCIRecvBuff(PASSTHRU_MSG& record, uint32_t timeout_ms) {
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::CheckVCIRecvBuff start \r\n");
  if (m_UartCommKov.m_Connected == 0) return NotConnected(true);
  if (!SendRequest(kReadBufferedId)) {
    log_.Log(log::kCheckVciRecvBuffSendError);
    return Fail(kErrSendFailed);
  }
  if (m_UartCommKov.m_Connected == 0) {
    log_.Log(log::kCheckVciRecvBuffConnectionLost);
    return NotConnected(true);
  }
  // Only a message answers the request: any other packet is dropped and the wait goes on for
  // the rest of its time (a wait that only looks once looks again).
  const uint32_t start = platform::TickCount();
  for (uint32_t rest_ms = timeout_ms;;) {
    MessageSink sink(*this, record, 0);
    if (m_UartCommKov.ReadFrame(sink, rest_ms) == 0) return Fail(kErrNoAnswer);
    if (sink.message_taken) break;
    const uint32_t waited = platform::TickCount() - start;
    if (waited > timeout_ms) return Fail(kErrNoAnswer);
    if (timeout_ms != link::kReadFrameLookOnce) {
      rest_ms = timeout_ms - waited;
      if (rest_ms == link::kReadFrameLookOnce) --rest_ms;
    }
  }
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::CheckVCIRecvBuff end \r\n");
  return Succeed();
}

uint32_t C2534Comm::CheckVCIRecvBuff(PASSTHRU_MSG& record) {
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::CheckVCIRecvBuff start \r\n");
  if (m_UartCommKov.m_Connected == 0) return NotConnected(true);
  if (!SendRequest(kReadBufferedId)) {
    log_.Log(log::kCheckVciRecvBuffSendError);
    return Fail(kErrSendFailed);
  }
  const uint32_t start = platform::TickCount();
  for (;;) {
    if (stop_requested_.load(std::memory_order_relaxed) == 1) return Fail(kErrStopRequested);
    if (m_UartCommKov.m_Connected == 0) {
      log_.Log(log::kCheckVciRecvBuffConnectionLost);
      return NotConnected(true);
    }
    MessageSink sink(*this, record, 0);
    const bool taken = m_UartCommKov.ReadFrame(sink, kCheckBuffSliceMs) != 0;
    if (sink.message_taken) {
      trace_.EmitIfOn("Kov2534DLL -> C2534Comm::CheckVCIRecvBuff end \r\n");
      return Succeed();
    }
    if (platform::TickCount() - start > kCheckBuffTimeoutMs) {
      trace_.EmitIfOn(log::kTraceCheckVciRecvBuffNoData);
      log_.Log(log::kCheckVciRecvBuffTimeout);
      return Fail(kErrNoAnswer);
    }
    EndWaitPass(taken);
  }
}

uint32_t C2534Comm::CheckVCIRecvBuff1(PASSTHRU_MSG& record) {
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::CheckVCIRecvBuff1 start \r\n");
  if (m_UartCommKov.m_Connected == 0) return NotConnected(true);
  const uint32_t start = platform::TickCount();
  for (;;) {
    if (stop_requested_.load(std::memory_order_relaxed) == 1) return Fail(kErrStopRequested);
    if (!SendRequest(kReadBufferedRepeatedId)) {
      log_.Log(log::kCheckVciRecvBuff1SendError);
      return Fail(kErrSendFailed);
    }
    if (m_UartCommKov.m_Connected == 0) {
      log_.Log(log::kCheckVciRecvBuff1ConnectionLost);
      return NotConnected(true);
    }
    MessageSink sink(*this, record, 0);
    const bool taken = m_UartCommKov.ReadFrame(sink, kCheckBuff1SliceMs) != 0;
    if (sink.message_taken) {
      trace_.EmitIfOn("Kov2534DLL -> C2534Comm::CheckVCIRecvBuff1 end \r\n");
      return Succeed();
    }
    if (platform::TickCount() - start > kCheckBuff1TimeoutMs) {
      trace_.EmitIfOn(log::kTraceCheckVciRecvBuff1NoData);
      log_.Log(log::kCheckVciRecvBuff1Timeout);
      return Fail(kErrNoAnswer);
    }
    EndWaitPass(taken);
  }
}

void C2534Comm::MsgTrace(int index, const PASSTHRU_MSG& record, int direction) {
  if (!trace_.IsOn()) return;
  // The words, three characters per byte shown, and the line end.
  char text[80 + 3 * kMsgTraceMaxBytes + 3];
  int length =
      std::snprintf(text, sizeof text,
                    direction == kMsgTraceWrite ? "Kov2534DLL -> NOXA32.DLL -> WriteMsg(%d, %d) : "
                                                : "Kov2534DLL -> NOXA32.DLL -> ReadMsg(%d, %d) : ",
                    index, static_cast<int>(record.DataSize));
  const uint32_t shown = std::min(record.DataSize, kMsgTraceMaxBytes);
  for (uint32_t i = 0; i < shown; ++i) {
    length += std::snprintf(text + length, sizeof text - static_cast<size_t>(length), "%02X ",
                            record.Data[i]);
  }
  std::snprintf(text + length, sizeof text - static_cast<size_t>(length), "\r\n");
  trace_.EmitIfOn("%s", text);
}

void C2534Comm::WaitWithoutTaking(uint32_t slice_ms) {
  const uint32_t start = platform::TickCount();
  for (uint32_t waited; m_UartCommKov.m_CommDataTempCount == 0 &&
                        (waited = platform::TickCount() - start) < slice_ms;) {
    platform::WaitForMessages(slice_ms - waited);
    PumpMessages();
  }
}

void C2534Comm::MessageSink::Take(std::span<const uint8_t> packet) {
  function_id = FunctionIdOf(packet);
  message_taken = function_id == link::kVehicleMessageId && comm.TakeMessage(packet, record, index);
}

bool C2534Comm::TakeMessage(std::span<const uint8_t> packet, PASSTHRU_MSG& record, int index) {
  // The payload is the record's own image; one that is shorter keeps the rest of the record as
  // the caller left it, one that is longer cannot be handed out and is dropped.
  const uint16_t length = DataLengthOf(packet);
  if (length < protocol::kPacketHeaderSize ||
      length - protocol::kPacketHeaderSize > sizeof(PASSTHRU_MSG)) {
    trace_.EmitIfOn("Kov2534DLL -> C2534Comm::ReadMsg DataLength %d does not fit a record\r\n",
                    static_cast<int>(length));
    return false;
  }
  std::memcpy(&record, packet.data() + protocol::kPacketHeaderSize,
              length - protocol::kPacketHeaderSize);
  record.ProtocolID = 0;
  record.ExtraDataIndex = 0;
  MsgTrace(index, record, kMsgTraceRead);
  return true;
}

bool C2534Comm::SendRequest(uint16_t function_id) {
  Packet request;
  protocol::FinishPacket(request, function_id, 0, 0);
  return m_UartCommKov.SendFrame(request.data()) != 0;
}

}  // namespace driver::command
