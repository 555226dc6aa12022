// The command layer C2534Comm: a hidden window that owns the link layer and turns each operation
// into one exchange with the VCI: a command packet out, an answer packet back.
//
// Everything here runs inside an export, on the host thread that holds the driver (one at a time,
// driver/owner/driver.h); the waits pump the driver's messages, so the link's received bytes, its
// timers and the keep-alive are handled inside them. No locks of its own.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <type_traits>

#include "driver/command/result_codes.h"
#include "driver/link/uart_comm_kov.h"
#include "driver/log/error_log.h"
#include "driver/log/trace.h"
#include "passthru/j2534.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "protocol/byte_order.h"
#include "protocol/packet.h"

namespace driver::command {

// The keep-alive timer of the command window (TCP transport only).
inline constexpr uint32_t ID_TIMER_KEEPALIVE = 1;
inline constexpr uint32_t kKeepAliveMs = 35000;

// Control id of the link window under the command window.
inline constexpr int kLinkWindowId = 1326;

// One ReadFrame call of the answer wait.
inline constexpr uint32_t kReadSliceMs = 500;

inline constexpr uint16_t kPingFunctionId = 0xE011;

// Posted to the command window after a stop request, only to wake the wait of its thread.
inline constexpr uint32_t WM_STOP_REQUEST = 0x726;

// The registered message of the wireless settings program.
inline constexpr char kRidiRazMessageName[] = "RIDIRAZ_SEND_MESSAGE";

// The direction argument of MsgTrace.
inline constexpr int kMsgTraceRead = 0;
inline constexpr int kMsgTraceWrite = 1;

// A command packet or an answer: fixed size, on the stack of the command.
using Packet = std::array<uint8_t, protocol::kMaxPacketSize>;

// The payload area behind the header, where a command writes its request bytes.
inline std::span<uint8_t, protocol::kMaxPayloadSize> PayloadOf(Packet& packet) {
  return std::span(packet).subspan<protocol::kPacketHeaderSize>();
}

// Header fields of a packet or an answer, which hold its header at least; the header struct has
// the wire's layout.
inline uint16_t DataLengthOf(std::span<const uint8_t> packet) {
  constexpr size_t kOffset = offsetof(protocol::PacketHeader, DataLength);
  return protocol::LoadU16(std::span(packet).subspan<kOffset, 2>());
}
// DataLength as far as the packet buffer holds it.
inline size_t HeldLengthOf(const Packet& packet) {
  return std::min<size_t>(DataLengthOf(packet), packet.size());
}
inline uint16_t FunctionIdOf(std::span<const uint8_t> packet) {
  constexpr size_t kOffset = offsetof(protocol::PacketHeader, FunctionID);
  return protocol::LoadU16(std::span(packet).subspan<kOffset, 2>());
}

// An error-log entry with the arguments of its line.
template <typename... Args>
struct LogLine {
  const log::LogEntry<Args...>& entry;
  std::tuple<Args...> args;
};

template <typename... Args>
LogLine<Args...> Line(const log::LogEntry<Args...>& entry, std::type_identity_t<Args>... args) {
  return {entry, {args...}};
}

// What a command sends: its payload stands in PayloadOf(packet) already. Its answer carries the
// request's own FunctionID unless `answer_id` names the one the VCI answers it under.
struct Request {
  uint16_t function_id;
  size_t payload_size = 0;
  uint16_t current_frame = 0;
  uint16_t answer_id = 0;

  uint16_t AnswerId() const { return answer_id != 0 ? answer_id : function_id; }
};

// The answer an answer wait takes: only a packet with `id`. Any other packet it takes (the late
// answer of a command that gave up, an answer nobody asked for) is dropped with a trace line, and
// with the line `other` in the error log where the command has one; the wait goes on.
struct AwaitedAnswer {
  uint16_t id;
  const log::LogEntry<unsigned>* other = nullptr;
};

// One device-service command: its request, wait, answer rule and texts (device_service.cpp).
struct ServiceCommand;

// Where a command departs from the common exchange.
struct ExchangeRules {
  bool trace_not_connected = true;  // "Device Not Connected" trace when the link is down
  // Whether a link that is down fails the exchange before sending. Without the test the request
  // goes to SendFrame all the same, which fails on a link that is down: a setting block whose
  // keep-alive took the link down fails as a send.
  bool link_test_before_send = true;
  bool teardown_on_timeout = true;  // TeardownLink when no answer came
  // The not-connected result when the link dropped while the frames went out (a transport whose
  // write pumps)
  bool connected_after_send = false;
};

class C2534Comm : public platform::Window {
 public:
  // `stop_requested` is the export-level stop request, which the link's ReadFrame and the
  // operations' own wait loops read and the wireless settings message sets; `protocol_id` is the
  // export-level protocol of the current connection, which the reads read. All four outlive this
  // object.
  C2534Comm(log::CErrorLog& log, log::TraceOutput& trace, std::atomic<uint32_t>& stop_requested,
            const uint32_t& protocol_id);
  ~C2534Comm() override;

  // The link layer; its window is a child of this one.
  link::CUartCommKov m_UartCommKov;

  // The last result of any operation, read by PassThruGetLastError.
  uint32_t m_LastError = 0;
  // Kept between calls: PingApp and the link test build their headers here, PassThruWriteMsgsKOV
  // copies caller bytes into it.
  Packet m_SharedPacket = {};
  uint32_t m_StoppingWrite = 0;
  uint32_t m_Reading = 0;
  // The id of "RIDIRAZ_SEND_MESSAGE"; 0 until this window is created.
  uint32_t g_RidiRazMessage = 0;

  // The common exchange: the link must be connected (unless `rules` skip that test); the packet
  // is completed and sent; unless `answer` is null, the answer (under request.AnswerId()) is
  // awaited for `timeout_ms` into `answer`. On success m_LastError is 0 and the result 0 (the
  // command then checks the answer itself); otherwise the failure's log line is written and the
  // result is Fail's. A payload longer than a packet can carry is never sent: ERR_EXCEEDED_LIMIT.
  template <typename... SendArgs, typename... TimeoutArgs>
  uint32_t Exchange(Packet& packet, const Request& request, Packet* answer, uint32_t timeout_ms,
                    const LogLine<SendArgs...>& send_error,
                    const LogLine<TimeoutArgs...>& timeout_error, ExchangeRules rules = {}) {
    if (rules.link_test_before_send && m_UartCommKov.m_Connected == 0) {
      return NotConnected(rules.trace_not_connected);
    }
    if (protocol::FinishPacket(packet, request.function_id, request.current_frame,
                               request.payload_size) == 0) {
      return Fail(ERR_EXCEEDED_LIMIT);
    }
    if (m_UartCommKov.SendFrame(packet.data()) == 0) {
      Write(send_error);
      return Fail(kErrSendFailed);
    }
    if (rules.connected_after_send && m_UartCommKov.m_Connected == 0) {
      return NotConnected(rules.trace_not_connected);
    }
    if (answer != nullptr) {
      const uint32_t waited = AwaitAnswer(*answer, {request.AnswerId()}, timeout_ms, timeout_error,
                                          rules.teardown_on_timeout);
      if (waited != STATUS_NOERROR) return waited;
    }
    m_LastError = STATUS_NOERROR;
    return STATUS_NOERROR;
  }

  // The answer wait of Exchange: up to `timeout_ms` for the `awaited` answer into `answer`:
  // STATUS_NOERROR, m_LastError untouched. Without one the line is written, the link torn down
  // when `teardown` (unless the VCI closed the connection meanwhile), and the result is Fail's.
  template <typename... TimeoutArgs>
  uint32_t AwaitAnswer(Packet& answer, const AwaitedAnswer& awaited, uint32_t timeout_ms,
                       const LogLine<TimeoutArgs...>& timeout_error, bool teardown) {
    const uint32_t generation = m_UartCommKov.ConnectionGeneration();
    if (ReadDataFromVCI(answer, awaited, timeout_ms) != 0) return STATUS_NOERROR;
    Write(timeout_error);
    if (teardown) m_UartCommKov.TeardownAfterNoAnswer(generation);
    return Fail(kErrNoAnswer);
  }

  // m_LastError = `code`; returns what the export returns for it.
  uint32_t Fail(uint32_t code) {
    m_LastError = code;
    return ExportResult(code);
  }

  // The answer wait: `answer` cleared, then ReadFrame in slices of kReadSliceMs, pumping after
  // each, until the `awaited` answer is in `answer`: 1; or `timeout_ms` has passed: 0. A packet
  // of another id is dropped and the wait goes on, its time-out unchanged. A command's answer is
  // never a vehicle message: those stay queued for the reads (kAnswer).
  int ReadDataFromVCI(Packet& answer, const AwaitedAnswer& awaited, uint32_t timeout_ms);

  // What the answer wait for `answer_id` takes: any packet for an answer that is itself a
  // vehicle message's id, else an answer.
  static link::ReadTake TakeFor(uint16_t answer_id) {
    return answer_id == link::kVehicleMessageId ? link::ReadTake::kOldest : link::ReadTake::kAnswer;
  }

  // Dispatches every waiting message of the driver, this window taking dialog messages.
  void PumpMessages();
  // The pump in front of a message read: while the receive ring holds packets, only what is
  // queued already; else PumpMessages.
  void PumpBeforeRead();

  // Marks a link error for the receive side (wireless settings message).
  void MakeCommError();

  // Sends the keep-alive packet 0xE011 from m_SharedPacket when the link is connected; no answer
  // is awaited and m_LastError is not touched.
  void PingApp();
  // Sets the keep-alive timer to `period_ms` and tells the link that it runs, so that received
  // packets only note their tick for it.
  void ArmKeepAlive(uint32_t period_ms);

  int InitCommClass();

  // The link as the export layer drives it. The defaults of start-up: port 1, not connected, no
  // transport chosen. The transport code KovSetVCICommType stores. PassThruOpen's start of the
  // link: a transport chosen when none is set, a connected link torn down, the link started
  // (StartComm's result: 1 when the transport is open).
  void SetLinkDefaults();
  void SetCommType(int32_t comm_type);
  int StartLink();
  // The teardown of shutdown.
  void StopLink();

  // Drains the answer queue, discarding each packet; from the eleventh packet on, each one taken
  // also stops a write series (PassThruStopWriteMsgs), whose own wait discards further packets.
  void ClearRxBuff();

  // Wakes the wait of this window's thread, so that it sees a stop request at once. Any thread.
  void NoticeStopRequest();

  // The requests for a message the VCI holds in its own buffer; a message that comes is taken
  // into `record`. With a time-out: request 0x3002 once and one ReadFrame of `timeout_ms`, any
  // packet ending the wait. Without: request 0x3002 once, then up to 2000 ms for a message.
  // CheckVCIRecvBuff1: request 0x3003 on every pass, up to 10000 ms for a message.
  uint32_t CheckVCIRecvBuff(PASSTHRU_MSG& record, uint32_t timeout_ms);
  uint32_t CheckVCIRecvBuff(PASSTHRU_MSG& record);
  uint32_t CheckVCIRecvBuff1(PASSTHRU_MSG& record);

  // What TakeMessages asks of each vehicle message it took into a record: whether the record
  // counts (it may also complete the record's fields). A record that does not count is written
  // over by the next message.
  class RecordCheck {
   public:
    virtual bool Keep(PASSTHRU_MSG& record) = 0;

   protected:
    ~RecordCheck() = default;
  };

  // The read of the 04.04 front: the vehicle messages queued on the link go straight into
  // `records`, at most `count`, waiting up to `timeout_ms` in all for them (0: only what is
  // queued now; no request goes to the VCI). Other packets that come before the messages are
  // dropped. `taken` is the number of records that count, also when the read fails: the link lost
  // (ERR_DEVICE_NOT_CONNECTED, 0x1009), a stop request or a stop of a write series running.
  uint32_t TakeMessages(PASSTHRU_MSG* records, uint32_t count, uint32_t timeout_ms, uint32_t& taken,
                        RecordCheck& check);

  // The trace line of one message record: its index, DataSize and first data bytes (at most
  // 100); `direction` kMsgTraceWrite or kMsgTraceRead. Emitted while the trace flag is on.
  void MsgTrace(int index, const PASSTHRU_MSG& record, int direction);

  // Operations answered here.
  uint32_t PassThruReadVersion(char* pFirmwareVersion, char* pDllVersion, char* pApiVersion);
  uint32_t PassThruGetLastError(char* pErrorDescription);

  // The operations of the other command families, with the exports' arguments.
  uint32_t PassThruOpen(uint32_t* pDeviceID);
  uint32_t PassThruClose(uint32_t DeviceID);
  uint32_t PassThruConnect(uint32_t ProtocolID, uint32_t Flags, uint32_t* pChannelID);
  uint32_t PassThruDisconnect(uint32_t ChannelID);
  uint32_t PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                            uint32_t Timeout);
  uint32_t PassThruReadMsgsECU(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                               uint32_t Timeout);
  uint32_t PassThruReadMsgsVCIBuffer(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                     uint32_t Timeout);
  uint32_t PassThruWriteMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                             uint32_t Timeout);
  uint32_t PassThruStartWriteMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                  uint32_t Value);
  uint32_t PassThruStopWriteMsgs(uint32_t ChannelID);
  uint32_t PassThruWriteMsgsKOV(uint32_t Unused1, uint8_t* pData, uint32_t Unused3,
                                uint32_t Unused4, uint32_t NumBytes);
  uint32_t PassThruSetProgrammingVoltage(uint32_t PinNumber, uint32_t Voltage);
  uint32_t PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput);
  uint32_t KovVciCommTest(uint32_t DataSize);
  uint32_t KovSetVehicleSpeed(uint32_t Unused, uint32_t Speed1, uint32_t Speed2);
  uint32_t KovSetHWSetting(uint32_t Unused, uint8_t* pData, uint32_t Length);
  uint32_t KovHWReValueSet(uint32_t Unused, uint8_t* pData, uint32_t Length);
  uint32_t KovTCRSet(uint32_t Unused);
  uint32_t KovChangeProtocol(uint32_t ProtocolID);
  uint32_t KovSetAckFrame(PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs);
  uint32_t KovChangeVciMode(uint8_t Mode);
  uint32_t KovFWVersion(char* pVersionText, float* pVersion);
  uint32_t KovAMFWVersion(uint16_t* pVersion);
  uint32_t KovSelfTest(uint8_t Test1, uint8_t Test2, uint32_t* pResult);
  uint32_t KovCheckVciFRMode(uint8_t* pMode);
  uint32_t KovMilStart(uint8_t* pStatus);
  uint32_t KovMilRead(uint8_t* pStatus, uint16_t* pValue);
  uint32_t KovMilStop();
  uint32_t KovReadSerial(uint32_t* pSerial);
  uint32_t KovWriteSerial(uint32_t* pSerial);
  uint32_t KovReadCanVolt(uint32_t* pVolt1, uint32_t* pVolt2);
  uint32_t KovReadHighCanID(uint8_t* pCount, uint32_t* pIDs);
  uint32_t KovReadLowCanID(uint8_t* pCount, uint32_t* pIDs);
  uint32_t KovCanMaskEnable(uint8_t Enable);
  uint32_t KovInitHWVariable();
  uint32_t KovEtcFunction(uint8_t* pRequest, uint8_t* pAnswer);
  uint32_t KovReadVBatt(uint8_t* pAnswer);
  uint32_t KovEcuUpgradeStart(uint32_t Unused);
  uint32_t KovEcuUpgradeRead(uint32_t Unused1, uint32_t Unused2);
  uint32_t KovEcuUpgradeStop();
  uint32_t KovSetCanIDFilter(uint32_t* pFilter1, uint32_t* pFilter2);
  uint32_t KovSetCanHWSet(uint8_t* pData, uint32_t Length);
  uint32_t KovCheckVCIUSB();
  uint32_t KovFunctionTypeCurrentInfo(uint8_t* pData, uint32_t Length);
  uint32_t KovEngineStopTriggerInfo(uint8_t* pData, uint32_t Length);
  uint32_t KovReadVciInformation(uint8_t* pValue1, uint8_t* pValue2, uint8_t* pValue3);
  uint32_t KovSendFileOpen(char* pFileName, uint32_t Value);
  uint32_t KovSendFile(uint32_t Length, uint8_t* pData);
  uint32_t KovSendFileClose();
  uint32_t KovReceiveFileOpen(char* pFileName, uint32_t* pValue);
  uint32_t KovReceiveFile(uint32_t Unused, uint8_t* pData, uint32_t* pLength);
  uint32_t KovReceiveFileClose();
  uint32_t KovEraseRecordFiles();
  uint32_t KovReadRecordFileList(uint8_t* pList, uint32_t* pLength);

 protected:
  int OnCreate() override;
  void OnDestroy() override;
  void OnTimer(uint32_t id) override;
  intptr_t OnMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override;

 private:
  // The wireless settings program's message with its code (wparam). 100: the receive side marks
  // a link error (MakeCommError), in any transport. On TCP, unless the host's simulator program
  // runs, the VCI's wireless link is going down: 0 sets the stop request and closes the sockets;
  // 1 ends a write series' stop mark and, only while a message read runs, does what 0 does and
  // ends the read's mark. Other codes, and 0 and 1 in other transports, do nothing.
  void OnRidiRazSendMessage(uintptr_t code);
  // 1 when a process of the host's simulator program runs, else 0.
  static int SimulatorRunning();

  // Step 1 of the exchange: the result for a link that is not connected.
  uint32_t NotConnected(bool trace);

  template <typename... Args>
  void Write(const LogLine<Args...>& line) {
    std::apply([&](auto... args) { log_.Log(line.entry, args...); }, line.args);
  }

  // m_LastError = 0; returns STATUS_NOERROR.
  uint32_t Succeed();

  // The end of one pass of an operation's own wait loop: a pass that took a packet goes on at
  // once (ReadFrame pumps when the ring runs empty); any other blocks until something arrives,
  // for at most `idle_ms`, then pumps. A loop whose condition only a message can change
  // passes the rest of its wait (one more than what is left, so that a bound of "more than N ms"
  // is passed when nothing arrives); one that also waits inside ReadFrame, 1 ms.
  void EndWaitPass(bool took_packet, uint32_t idle_ms = 1);

  // PassThruReadMsgs (kHost) and PassThruReadMsgsECU (kEcu), which differ in their slice, their
  // traces and log lines, and the buffer request after a time-out.
  enum class ReadKind { kHost, kEcu };
  uint32_t ReadMessages(ReadKind kind, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout);
  // A read that may not write any record: waits up to `slice_ms` for a packet, taking none.
  void WaitWithoutTaking(uint32_t slice_ms);
  // Takes the vehicle message in `packet` into `record` (record number `index` of the call).
  // False, the record untouched, when the packet's payload does not fit a record.
  bool TakeMessage(std::span<const uint8_t> packet, PASSTHRU_MSG& record, int index);
  // What the reads hand ReadFrame: the packet taken straight from the link's ring into
  // `record` (TakeMessage) when it is a vehicle message; any other is only noted by its id.
  struct MessageSink final : link::CUartCommKov::PacketSink {
    MessageSink(C2534Comm& owner, PASSTHRU_MSG& into, int at)
        : comm(owner), record(into), index(at) {}
    void Take(std::span<const uint8_t> packet) override;

    C2534Comm& comm;
    PASSTHRU_MSG& record;
    int index;
    uint16_t function_id = 0;
    bool message_taken = false;  // a vehicle message that fit the record is in it
  };
  // Sends the 8-byte request `function_id`; false when SendFrame failed.
  bool SendRequest(uint16_t function_id);

  // The device-service exchange of `command` with `payload_size` bytes already in PayloadOf
  // (`packet`): its traces and its own link test, then Exchange, then the command's verdict
  // rule; the answer, when one is awaited, lands in `packet` itself.
  uint32_t Service(const ServiceCommand& command, Packet& packet, size_t payload_size = 0);
  // The wait for what the receive path stores apart from the answers (events, file chunks):
  // passes of EndWaitPass until `ready()`, true; or false once `wait_ms` have passed. The stop
  // request is not looked at.
  template <typename Ready>
  bool PollUntil(Ready ready, uint32_t wait_ms) {
    const uint32_t start = platform::TickCount();
    while (!ready()) {
      const uint32_t waited = platform::TickCount() - start;
      if (waited >= wait_ms) return false;
      EndWaitPass(false, wait_ms - waited);
    }
    return true;
  }
  // The verdict rule of `command` on the answer in `packet`, once Exchange has taken one.
  uint32_t TakeVerdict(const ServiceCommand& command, Packet& packet);
  // The traces of a setting block that failed to send or got no answer.
  void TraceSettingBlockFailure(const ServiceCommand& command);
  // The poll of KovMilRead and KovEcuUpgradeRead: up to 10 ms for the link's event latch `latch`,
  // which is cleared when it was set; kErrEventMissing and `timeout` logged when it stays clear.
  uint32_t AwaitEvent(const char* name, link::CUartCommKov::EventLatch latch,
                      const log::LogEntry<>& timeout);
  // The CAN identifier reads of `command`: the count and the identifiers of the answer.
  uint32_t ReadCanIds(const ServiceCommand& command, uint8_t* pCount, uint32_t* pIDs);
  // Service, then the answer's payload (DataLength - 8 bytes, at most kMaxPayloadSize) to `out`.
  uint32_t CopyAnswer(const ServiceCommand& command, Packet& packet, size_t payload_size,
                      uint8_t* out);
  // Service with the `length` bytes of `data` as the payload; ERR_EXCEEDED_LIMIT, nothing sent,
  // when they do not fit a packet.
  uint32_t SendDataBlock(const ServiceCommand& command, const uint8_t* data, uint32_t length);

  // The write packet's payload for `record`: `value`, then the record's header and its data
  // bytes. Returns the payload size. The record's DataSize must fit a record.
  static size_t PutWriteImage(Packet& packet, uint32_t value, const PASSTHRU_MSG& record);

  // The records of one write call, one packet each with `value` in front of the record image.
  // ERR_EXCEEDED_LIMIT, no record read, for a count beyond what one series can number;
  // ERR_INVALID_MSG, nothing sent, when any record holds more data than a record can; otherwise
  // the series goes out until a record with DataSize 0 or a failed send ends it.
  struct SeriesTexts;
  static bool RecordsFit(const PASSTHRU_MSG* records, uint32_t count);
  uint32_t SendMessageSeries(uint16_t function_id, const PASSTHRU_MSG* records, uint32_t count,
                             uint32_t value, const SeriesTexts& texts);

  log::CErrorLog& log_;
  log::TraceOutput& trace_;
  std::atomic<uint32_t>& stop_requested_;
  const uint32_t& protocol_id_;
};

}  // namespace driver::command
