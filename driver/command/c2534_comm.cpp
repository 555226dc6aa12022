// The command window, the answer wait, the pump, the keep-alive and the operations answered
// without the VCI.
#include "driver/command/c2534_comm.h"

#include <cstring>

#include "driver/log/catalogue.h"
#include "driver/transport/messages.h"
#include "platform/clock.h"
#include "platform/pump.h"

namespace driver::command {
namespace {

constexpr char kVersionText[] = "0.5";

// The messages the command window only logs; the link window is their real target.
constexpr uint32_t kFirstUnusedMessage = 0x721;
constexpr uint32_t kLastUnusedMessage = 0x724;

}  // namespace

C2534Comm::C2534Comm(log::CErrorLog& log, log::TraceOutput& trace,
                     std::atomic<uint32_t>& stop_requested, const uint32_t& protocol_id)
    : m_UartCommKov(log, trace, stop_requested),
      log_(log),
      trace_(trace),
      stop_requested_(stop_requested),
      protocol_id_(protocol_id) {}

// The window goes while both objects are whole, so each one's own OnDestroy runs.
C2534Comm::~C2534Comm() { Destroy(); }

int C2534Comm::OnCreate() {
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::OnCreate \r\n");
  m_StoppingWrite = 0;
  m_Reading = 0;
  g_RidiRazMessage = platform::RegisterMessageName(kRidiRazMessageName);
  InitCommClass();
  return 0;
}

int C2534Comm::InitCommClass() {
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::InitCommClass \r\n");
  m_UartCommKov.m_pParentComm = this;
  if (!m_UartCommKov.CreateChild(*this, kLinkWindowId)) log_.Log(log::kUartCommKovCreateError);
  return 1;
}

void C2534Comm::OnDestroy() { trace_.EmitIfOn("Kov2534DLL -> C2534Comm::OnDestroy \r\n"); }

void C2534Comm::OnTimer(uint32_t id) {
  if (id != ID_TIMER_KEEPALIVE || !m_UartCommKov.Selected().Wireless()) return;
  // Frames sent and packets received since the timer was set restart the period from the latest
  // of them.
  if (m_UartCommKov.m_ActiveSinceArmed) {
    const uint32_t quiet_ms = platform::TickCount() - m_UartCommKov.m_LastActivityTick;
    if (quiet_ms < kKeepAliveMs) {
      ArmKeepAlive(kKeepAliveMs - quiet_ms);
      return;
    }
  }
  PingApp();
  ArmKeepAlive(kKeepAliveMs);
}

void C2534Comm::ArmKeepAlive(uint32_t period_ms) {
  SetTimer(ID_TIMER_KEEPALIVE, period_ms);
  m_UartCommKov.m_KeepAliveArmed = true;
  m_UartCommKov.m_ActiveSinceArmed = false;
}

intptr_t C2534Comm::OnMessage(uint32_t message, uintptr_t wparam, intptr_t /*lparam*/) {
  static constexpr const log::LogEntry<>* kUnusedMessageLines[] = {
      &log::kNotUseFunctionMsg721, &log::kNotUseFunctionMsg722, &log::kNotUseFunctionMsg723,
      &log::kNotUseFunctionMsg724};
  static_assert(std::size(kUnusedMessageLines) == kLastUnusedMessage - kFirstUnusedMessage + 1);
  if (message >= kFirstUnusedMessage && message <= kLastUnusedMessage) {
    log_.Log(*kUnusedMessageLines[message - kFirstUnusedMessage]);
  } else if (message == WM_LINK_ACTIVITY && m_UartCommKov.Selected().Wireless()) {
    // Setting the timer again starts its period afresh.
    ArmKeepAlive(kKeepAliveMs);
  } else if (g_RidiRazMessage != 0 && message == g_RidiRazMessage) {
    OnRidiRazSendMessage(wparam);
  }
  return 0;
}

int C2534Comm::ReadDataFromVCI(Packet& answer, const AwaitedAnswer& awaited, uint32_t timeout_ms) {
  const link::ReadTake take = TakeFor(awaited.id);
  const uint32_t start = platform::TickCount();
  for (;;) {
    answer.fill(0);
    const uint32_t slice_start = platform::TickCount();
    const int taken = m_UartCommKov.ReadFrame(answer.data(), kReadSliceMs, take);
    PumpMessages();
    if (taken != 0) {
      const uint16_t id = FunctionIdOf(answer);
      if (id == awaited.id) return taken;
      trace_.EmitIfOn("Kov2534DLL -> C2534Comm::ReadDataFromVCI answer not 0x%04X -> %04X\r\n",
                      static_cast<unsigned>(awaited.id), static_cast<unsigned>(id));
      if (awaited.other != nullptr) log_.Log(*awaited.other, static_cast<unsigned>(id));
    } else {
      // While the stop request is set ReadFrame gives up at once; the slice still takes its
      // time, blocked in the wait, so that the loop never spins.
      for (uint32_t in_slice; (in_slice = platform::TickCount() - slice_start) < kReadSliceMs;) {
        platform::WaitForMessages(kReadSliceMs - in_slice);
        PumpMessages();
      }
    }
    if (platform::TickCount() - start > timeout_ms) break;
  }
  trace_.Emit("C2534Comm::ReadDataFromVCI Timeout Error  = %d ms\r\n",
              static_cast<int>(timeout_ms));
  return 0;
}

void C2534Comm::PumpMessages() { platform::PumpMessages(this); }

void C2534Comm::PumpBeforeRead() {
  if (m_UartCommKov.m_CommDataTempCount > 0) {
    platform::DispatchQueued(this);
  } else {
    PumpMessages();
  }
}

void C2534Comm::MakeCommError() {
  m_UartCommKov.m_CommErrorFlag = 1;
  trace_.Emit("Kov2534DLL -> C2534Comm::MakeCommError \r\n");
}

void C2534Comm::PingApp() {
  if (m_UartCommKov.m_Connected == 0) return;
  protocol::FinishPacket(m_SharedPacket, kPingFunctionId, 0, 0);
  if (m_UartCommKov.SendFrame(m_SharedPacket.data()) == 0) log_.Log(log::kPingSendError);
}

uint32_t C2534Comm::Succeed() {
  m_LastError = STATUS_NOERROR;
  return STATUS_NOERROR;
}

void C2534Comm::EndWaitPass(bool took_packet, uint32_t idle_ms) {
  // A pass that took a packet goes on at once: ReadFrame pumped when it left the ring empty, and
  // the packets still queued need no pump to be taken.
  if (took_packet) return;
  // The system sleeps 1 ms here to yield; blocking in the wait instead takes what arrives at once.
  // What arrived is dispatched before the loop looks at its condition again, so that a handler's
  // change (a connection accepted, a timer's mark set) ends the wait at once. A stop request
  // wakes the wait, and the loop itself looks at it.
  if (stop_requested_.load(std::memory_order_relaxed) == 0) platform::WaitForMessages(idle_ms);
  PumpMessages();
}

uint32_t C2534Comm::NotConnected(bool trace) {
  if (trace) trace_.EmitIfOn("Kov2534DLL -> Device Not Connected \r\n");
  return Fail(m_UartCommKov.m_ClosedByVci == 1 ? kErrClosedByVci : ERR_DEVICE_NOT_CONNECTED);
}

uint32_t C2534Comm::PassThruReadVersion(char* pFirmwareVersion, char* pDllVersion,
                                        char* pApiVersion) {
  for (char* text : {pFirmwareVersion, pDllVersion, pApiVersion}) {
    std::memcpy(text, kVersionText, sizeof kVersionText);
  }
  m_LastError = STATUS_NOERROR;
  return STATUS_NOERROR;
}

uint32_t C2534Comm::PassThruGetLastError(char* pErrorDescription) {
  const char* text = LastErrorText(m_LastError);
  std::memcpy(pErrorDescription, text, std::strlen(text) + 1);
  return STATUS_NOERROR;
}

}  // namespace driver::command
