// Opening and closing the device, connecting and disconnecting a protocol, the drain of stale
// answers, the link test and the wake-up after a stop request.
#include <algorithm>
#include <cstdint>

#include "driver/command/c2534_comm.h"
#include "driver/log/catalogue.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "protocol/byte_order.h"
#include "protocol/connect_time.h"

namespace driver::command {
namespace {

constexpr uint32_t kOpenWaitMs = 13000;
// The log line names 7000 ms; the wait is 12000 ms, and both stay.
constexpr uint32_t kConnectAnswerMs = 12000;
// The log line names 1000 ms; the wait is 5000 ms, and both stay.
constexpr uint32_t kLinkTestAnswerMs = 5000;

constexpr uint16_t kConnectId = 0x1000;
constexpr uint16_t kDisconnectId = 0x1001;
constexpr uint16_t kLinkTestId = 0xE010;

// Connect request payload: protocol u32, flags u32, then the date and time bytes.
constexpr size_t kConnectProtocolOffset = 0;
constexpr size_t kConnectFlagsOffset = 4;
constexpr size_t kConnectTimeOffset = 8;
constexpr size_t kConnectPayloadSize = kConnectTimeOffset + protocol::kConnectTimeSize;
static_assert(protocol::kPacketHeaderSize + kConnectPayloadSize == 23);

// Connect answer: payload byte 0 is the VCI's result; 0 and 1 both mean accepted.
constexpr uint8_t kConnectAcceptedMax = 1;

// Packets the drain discards before each further one also stops a write series.
constexpr int kDrainedWithoutStop = 10;

// Exists from a successful open until the close; empty.
constexpr char kOpenMarkerPath[] = "c:\\qvci\\temp\\commopen.tmp";

void CreateOpenMarker() {
  if (platform::FileExists(kOpenMarkerPath)) return;
  platform::File marker;
  if (marker.Open(kOpenMarkerPath, platform::File::kWrite | platform::File::kCreate,
                  platform::File::Share::kExclusive)) {
    marker.Close();
  }
}

}  // namespace

uint32_t C2534Comm::PassThruOpen(uint32_t* pDeviceID) {
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::PassThruOpen start \r\n");
  const uint32_t start = platform::TickCount();
  uint32_t mark = 0;
  for (;;) {
    if (stop_requested_.load(std::memory_order_relaxed) != 0) {
      trace_.Emit("Kov2534DLL -> C2534Comm::PassThruOpen step - 2 \r\n");
      return Fail(ERR_DEVICE_NOT_CONNECTED);
    }
    mark = m_UartCommKov.Selected().ConnectionMark();
    if (mark == 1 || !m_UartCommKov.Selected().WaitsForConnection()) break;
    // The mark changes only in a handler of what arrives (an accepted connection, the USB
    // presence poll's timer), so the pass blocks until that or the end of the wait.
    const uint32_t waited = platform::TickCount() - start;
    if (waited > kOpenWaitMs) break;
    EndWaitPass(false, kOpenWaitMs - waited + 1);
  }
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::PassThruOpen end \r\n");
  if (mark == 0) {
    log_.Log(m_UartCommKov.Selected().OpenErrorLine());
    *pDeviceID = 0;
    trace_.Emit("Kov2534DLL -> C2534Comm::PassThruOpen step - 3 \r\n");
    return Fail(ERR_DEVICE_NOT_CONNECTED);
  }
  ClearRxBuff();
  *pDeviceID = 1;
  m_LastError = STATUS_NOERROR;
  if (m_UartCommKov.Selected().Wireless()) ArmKeepAlive(kKeepAliveMs);
  CreateOpenMarker();
  return STATUS_NOERROR;
}

uint32_t C2534Comm::PassThruClose(uint32_t /*DeviceID*/) {
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::PassThruClose start \r\n");
  m_UartCommKov.TeardownLink();
  m_UartCommKov.CloseSerialPort();
  if (platform::FileExists(kOpenMarkerPath)) platform::RemoveFile(kOpenMarkerPath);
  KillTimer(ID_TIMER_KEEPALIVE);
  m_UartCommKov.m_KeepAliveArmed = false;
  return Succeed();
}

uint32_t C2534Comm::PassThruConnect(uint32_t ProtocolID, uint32_t Flags, uint32_t* /*pChannelID*/) {
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::PassThruConnect start \r\n");
  const platform::LocalTime now = platform::LocalNow();
  Packet request{};
  const auto payload = PayloadOf(request);
  protocol::StoreU32(payload.subspan<kConnectProtocolOffset, 4>(), ProtocolID);
  protocol::StoreU32(payload.subspan<kConnectFlagsOffset, 4>(), Flags);
  const auto time = protocol::ConnectTimeBytes(
      {now.year, now.month, now.day, now.hour, now.minute, now.second, now.day_of_week});
  std::copy(time.begin(), time.end(), payload.subspan<kConnectTimeOffset>().begin());

  Packet answer{};
  const uint32_t result = Exchange(request, {kConnectId, kConnectPayloadSize}, &answer,
                                   kConnectAnswerMs, Line(log::kConnectSendError),
                                   Line(log::kConnectTimeout), {.connected_after_send = true});
  if (result != STATUS_NOERROR) return result;
  if (PayloadOf(answer)[0] > kConnectAcceptedMax) return Fail(kErrNegativeAnswer);
  return Succeed();
}

uint32_t C2534Comm::PassThruDisconnect(uint32_t /*ChannelID*/) {
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::PassThruDisconnect start \r\n");
  Packet request{};
  // No answer is awaited (one that comes stays queued), so there is no time-out line either.
  return Exchange(request, {kDisconnectId}, nullptr, 0, Line(log::kDisconnectSendError),
                  Line(log::kDisconnectSendError));
}

void C2534Comm::ClearRxBuff() {
  trace_.EmitIfOn("C2534Comm::ClearRxBuff start \r\n");
  Packet discarded;
  for (int taken = 0;;) {
    discarded.fill(0);
    if (m_UartCommKov.ReadFrame(discarded.data(), link::kReadFrameLookOnce) != 1) break;
    if (++taken > kDrainedWithoutStop) PassThruStopWriteMsgs(0);
    EndWaitPass(true);
  }
  trace_.EmitIfOn("C2534Comm::ClearRxBuff end \r\n");
}

uint32_t C2534Comm::KovVciCommTest(uint32_t DataSize) {
  // The payload is whatever m_SharedPacket holds behind its header; a size beyond it is never
  // sent.
  if (DataSize > protocol::kMaxPayloadSize) return Fail(ERR_EXCEEDED_LIMIT);
  protocol::FinishPacket(m_SharedPacket, kLinkTestId, 0, DataSize);
  // There is no connection test, and the answer is awaited even when the send failed.
  if (m_UartCommKov.SendFrame(m_SharedPacket.data()) == 0) {
    log_.Log(log::kVciCommTestSendError, static_cast<int>(DataSize));
  }
  // An answer of another id is logged and dropped.
  Packet answer;
  const uint32_t waited = AwaitAnswer(answer, {kLinkTestId, &log::kVciCommTestNotE010},
                                      kLinkTestAnswerMs, Line(log::kVciCommTestTimeout), true);
  if (waited != STATUS_NOERROR) return waited;
  return Succeed();
}

void C2534Comm::NoticeStopRequest() { Post(WM_STOP_REQUEST, 0, 0); }

void C2534Comm::SetLinkDefaults() {
  m_UartCommKov.m_ComPort = 1;
  m_UartCommKov.m_Connected = 0;
  m_UartCommKov.m_VciCommType = link::kCommNone;
}

void C2534Comm::SetCommType(int32_t comm_type) { m_UartCommKov.m_VciCommType = comm_type; }

int C2534Comm::StartLink() {
  m_UartCommKov.SelectTransport();
  if (m_UartCommKov.m_Connected == 1) m_UartCommKov.TeardownLink();
  return m_UartCommKov.StartComm();
}

void C2534Comm::StopLink() { m_UartCommKov.TeardownLink(); }

}  // namespace driver::command
