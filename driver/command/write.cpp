// Message writing: the host's records go to the VCI one packet each, either as a series that the
// VCI confirms once (0x1003) or as a series the VCI handles until it is stopped (0x1100, 0x1101).
#include <algorithm>
#include <cstring>
#include <limits>

#include "driver/command/c2534_comm.h"
#include "driver/log/catalogue.h"
#include "platform/clock.h"

namespace driver::command {
namespace {

constexpr uint16_t kWriteMessagesId = 0x1003;
constexpr uint16_t kStartWriteMessagesId = 0x1100;

// One ReadFrame of the confirmation wait of PassThruWriteMsgs.
constexpr uint32_t kWriteConfirmSliceMs = 5000;
// The stop waits in answer waits of this length until this much time has passed after one.
constexpr uint32_t kStopAnswerWaitMs = 10000;
constexpr uint32_t kStopTimeoutMs = 20000;

// A write packet: the caller's time-out value, then the record's header and its data.
constexpr size_t kWriteValueSize = 4;
constexpr size_t kWriteRecordOffset = kWriteValueSize;
static_assert(kWriteValueSize + sizeof(PASSTHRU_MSG) <= protocol::kMaxPayloadSize,
              "a whole record fits one write packet");

// CurrentFrame counts the records still to follow in 16 bits, so a series holds at most 65536.
constexpr uint32_t kMaxSeriesRecords =
    uint32_t{std::numeric_limits<decltype(protocol::PacketHeader::CurrentFrame)>::max()} + 1;

}  // namespace

struct C2534Comm::SeriesTexts {
  const char* data_size_zero;
  const log::LogEntry<>& send_error;
  // The trace after the log line of a failed send; null for none.
  const char* send_failed;
};

uint32_t C2534Comm::PassThruWriteMsgs(uint32_t /*ChannelID*/, PASSTHRU_MSG* pMsg,
                                      uint32_t* pNumMsgs, uint32_t Timeout) {
  static constexpr SeriesTexts kTexts{
      "Kov2534DLL -> C2534Comm::PassThruWriteMsgs datasize 0 error \r\n", log::kWriteMsgsSendError,
      "Kov2534DLL -> C2534Comm::PassThruWriteMsgs SendFrame Error\r\n"};
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::PassThruWriteMsgs start \r\n");
  if (m_UartCommKov.m_Connected == 0) return NotConnected(true);
  if (m_StoppingWrite == 1) return Fail(kErrStoppingWrite);
  const uint32_t count = *pNumMsgs;
  if (count > kMaxSeriesRecords) return Fail(ERR_EXCEEDED_LIMIT);
  if (!RecordsFit(pMsg, count)) return Fail(ERR_INVALID_MSG);
  // Only a packet that arrives from here on can confirm the series.
  m_UartCommKov.ResetCommBuffer();
  if (count == 0)
    trace_.EmitIfOn("Kov2534DLL -> C2534Comm::PassThruWriteMsgs WriteNumMsg is 0\r\n");
  const uint32_t sent = SendMessageSeries(kWriteMessagesId, pMsg, count, Timeout, kTexts);
  if (sent != STATUS_NOERROR) return sent;

  trace_.EmitIfOn(log::kTraceWriteMsgsAwaitingConfirm);
  const uint32_t start = platform::TickCount();
  Packet answer;
  for (;;) {
    if (stop_requested_.load(std::memory_order_relaxed) == 1) return Fail(kErrStopRequested);
    if (m_UartCommKov.m_Connected == 0) return NotConnected(true);
    answer.fill(0);
    const bool taken =
        m_UartCommKov.ReadFrame(answer.data(), kWriteConfirmSliceMs, link::ReadTake::kAnswer) != 0;
    if (taken) {
      const uint16_t id = FunctionIdOf(answer);
      if (id == kWriteMessagesId) {
        trace_.EmitIfOn(log::kTraceWriteMsgsConfirmReceived);
        trace_.EmitIfOn("Kov2534DLL -> C2534Comm::PassThruWriteMsgs End \r\n");
        return Succeed();
      }
      if (trace_.IsOn()) {
        log_.Log(log::kWriteMsgsWrongConfirm, id);
        trace_.EmitIfOn(log::kTraceWriteMsgsWrongConfirm, id);
      }
    }
    // The time-out is tested only after a slice; the link stays up.
    if (platform::TickCount() - start > Timeout) {
      log_.Log(log::kWriteMsgsConfirmTimeout, static_cast<int>(Timeout));
      trace_.EmitIfOn(log::kTraceWriteMsgsNoConfirm);
      return Fail(kErrNoAnswer);
    }
    EndWaitPass(taken);
  }
}

uint32_t C2534Comm::PassThruStartWriteMsgs(uint32_t /*ChannelID*/, PASSTHRU_MSG* pMsg,
                                           uint32_t* pNumMsgs, uint32_t Value) {
  static constexpr SeriesTexts kTexts{
      "Kov2534DLL -> C2534Comm::PassThruStartWriteMsgs datasize 0 - error\r\n",
      log::kStartWriteMsgsSendError, nullptr};
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::PassThruStartWriteMsgs start \r\n");
  if (m_UartCommKov.m_Connected == 0) return NotConnected(true);
  const uint32_t count = *pNumMsgs;
  if (count > kMaxSeriesRecords) return Fail(ERR_EXCEEDED_LIMIT);
  if (!RecordsFit(pMsg, count)) return Fail(ERR_INVALID_MSG);
  m_UartCommKov.ResetCommBuffer();
  const uint32_t sent = SendMessageSeries(kStartWriteMessagesId, pMsg, count, Value, kTexts);
  if (sent != STATUS_NOERROR) return sent;
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::PassThruStartWriteMsgs end  \r\n");
  return Succeed();
}

uint32_t C2534Comm::PassThruStopWriteMsgs(uint32_t /*ChannelID*/) {
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::PassThruStopWriteMsgs start \r\n");
  if (m_UartCommKov.m_Connected == 0) return NotConnected(true);
  if (m_StoppingWrite == 1) return Fail(kErrStoppingWrite);
  m_StoppingWrite = 1;
  const auto finish = [&](uint32_t result) {
    m_StoppingWrite = 0;
    return result;
  };
  if (!SendRequest(link::kStopWriteSeriesId)) {
    log_.Log(log::kStopWriteMsgsSendError);
    return finish(Fail(kErrSendFailed));
  }
  const uint32_t start = platform::TickCount();
  Packet answer;
  for (;;) {
    if (stop_requested_.load(std::memory_order_relaxed) == 1) {
      return finish(Fail(kErrStopRequested));
    }
    if (m_UartCommKov.m_Connected == 0) return finish(NotConnected(true));
    // The wait drops every other answer.
    if (ReadDataFromVCI(answer, {link::kStopWriteSeriesId}, kStopAnswerWaitMs) != 0) {
      m_UartCommKov.ResetCommBuffer();
      trace_.EmitIfOn("Kov2534DLL -> C2534Comm::PassThruStopWriteMsgs end \r\n");
      return finish(Succeed());
    }
    if (platform::TickCount() - start > kStopTimeoutMs) {
      log_.Log(log::kStopWriteMsgsTimeout);
      trace_.EmitIfOn("Kov2534DLL -> C2534Comm::PassThruStopWriteMsgs fail \r\n");
      return finish(Fail(kErrNoAnswer));
    }
    EndWaitPass(false);
  }
}

uint32_t C2534Comm::PassThruWriteMsgsKOV(uint32_t /*Unused1*/, uint8_t* pData, uint32_t /*Unused3*/,
                                         uint32_t /*Unused4*/, uint32_t NumBytes) {
  // The bytes land over the shared packet, its header included; beyond its size nothing is
  // taken.
  const size_t taken = std::min<size_t>(NumBytes, m_SharedPacket.size());
  if (taken > 0) std::memcpy(m_SharedPacket.data(), pData, taken);
  log_.Log(log::kWriteMsgsKovNotUse);
  return Fail(kErrApiNotSupported);
}

bool C2534Comm::RecordsFit(const PASSTHRU_MSG* records, uint32_t count) {
  return std::all_of(records, records + count, [](const PASSTHRU_MSG& record) {
    return record.DataSize <= passthru::kMsgDataSize;
  });
}

size_t C2534Comm::PutWriteImage(Packet& packet, uint32_t value, const PASSTHRU_MSG& record) {
  const auto payload = PayloadOf(packet);
  const size_t image_size = passthru::kMsgHeaderSize + record.DataSize;
  protocol::StoreU32(payload.subspan<0, kWriteValueSize>(), value);
  std::memcpy(payload.data() + kWriteRecordOffset, &record, image_size);
  return kWriteValueSize + image_size;
}

uint32_t C2534Comm::SendMessageSeries(uint16_t function_id, const PASSTHRU_MSG* records,
                                      uint32_t count, uint32_t value, const SeriesTexts& texts) {
  Packet packet;
  for (uint32_t i = 0; i < count; ++i) {
    const PASSTHRU_MSG& record = records[i];
    // The records before this one have gone out.
    if (record.DataSize == 0) {
      trace_.EmitIfOn("%s", texts.data_size_zero);
      return Fail(kErrSendFailed);
    }
    const size_t payload_size = PutWriteImage(packet, value, record);
    // CurrentFrame counts the records still to follow, in the 16 bits the header has.
    protocol::FinishPacket(packet, function_id, static_cast<uint16_t>(count - i - 1), payload_size);
    const int sent = m_UartCommKov.SendFrame(packet.data());
    MsgTrace(static_cast<int>(i), record, kMsgTraceWrite);
    if (sent == 0) {
      log_.Log(texts.send_error);
      if (texts.send_failed != nullptr) trace_.EmitIfOn("%s", texts.send_failed);
      return Fail(kErrSendFailed);
    }
  }
  return STATUS_NOERROR;
}

}  // namespace driver::command
