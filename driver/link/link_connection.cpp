// Connection management of the link: the window's life, the choice and start of a transport and
// the teardown.
#include <algorithm>
#include <cstring>
#include <utility>

#include "driver/link/uart_comm_kov.h"

namespace driver::link {
CUartCommKov::CUartCommKov(log::CErrorLog& log, log::TraceOutput& trace,
                           const std::atomic<uint32_t>& stop_requested)
    : m_Serial(*this, log, trace, m_ComPort),
      m_Tcp(*this, log, trace),
      m_Udp(*this, log, trace),
      m_Usb(*this, log, trace),
      log_(log),
      trace_(trace),
      stop_requested_(stop_requested),
      m_NoTransport(*this, log, trace) {}

// The window goes first, so that OnDestroy closes the transport while this object is whole.
CUartCommKov::~CUartCommKov() { Destroy(); }

transport::Transport& CUartCommKov::Selected() {
  return const_cast<transport::Transport&>(std::as_const(*this).Selected());
}

const transport::Transport& CUartCommKov::Selected() const {
  switch (m_VciCommType) {
    case kCommTcp:
      return m_Tcp;
    case kCommUdp:
      return m_Udp;
    case kCommSerial:
      return m_Serial;
    case kCommUsb:
      return m_Usb;
    default:
      return m_NoTransport;
  }
}

int CUartCommKov::OnCreate() {
  if (Window::OnCreate() == -1) return -1;
  m_MaxFrameDataLength = static_cast<int32_t>(protocol::kMaxFrameDataSize);
  m_Tcp.Destroy();
  m_Udp.Destroy();
  m_Connected = 0;
  m_Sending = 0;
  m_MilEventReady = 0;
  m_CommErrorFlag = 0;
  return 0;
}

void CUartCommKov::OnDestroy() {
  Window::OnDestroy();
  trace_.EmitIfOn("Kov2534DLL -> CUartCommKov::OnDestroy \r\n");
  ClosePGM();
}

void CUartCommKov::OnTimer(uint32_t id) {
  if (id == ID_TIMER_BYTE_TIMEOUT) {
    OnByteTimeout();
  } else {
    m_Usb.OnTimer(id);
  }
  Window::OnTimer(id);
}

intptr_t CUartCommKov::OnMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  switch (message) {
    case WM_SERIAL_RECEIVE: {
      // The serial reader hands over what the ring has room for and keeps the rest until the
      // ring has room again; the result is the count taken.
      const size_t offered = lparam > 0 ? static_cast<size_t>(lparam) : 0;
      const size_t taken = std::min(offered, static_cast<size_t>(DeliveryAllowance()));
      if (taken > 0) OnReceiveFrameData(reinterpret_cast<const uint8_t*>(wparam), taken);
      return static_cast<intptr_t>(taken);
    }
    case WM_VCI_RECEIVE:
      // A negative count carries no bytes.
      return OnReceiveFrameData(reinterpret_cast<const uint8_t*>(wparam),
                                lparam > 0 ? static_cast<size_t>(lparam) : 0);
    case WM_TCP_ACCEPT:
      m_Tcp.OnAccept();
      return 0;
    case WM_TCP_RECEIVE:
      m_Tcp.OnReceive(wparam);
      return 0;
    case WM_UDP_RECEIVE:
      m_Udp.OnReceive();
      return 0;
    case WM_USB_THREAD_END:
      m_Usb.OnUSBThreadEnd();
      return 0;
    default:
      return Window::OnMessage(message, wparam, lparam);
  }
}

void CUartCommKov::SelectTransport() {
  if (m_VciCommType != kCommNone) return;
  m_VciCommType = m_Usb.DevicePresent() ? kCommUsb : kCommTcp;
}

int CUartCommKov::StartComm() {
  EmptyRing();
  m_RecveDataCouunter = 0;
  m_ReceiveFrameDataCounter = 0;
  m_PacketSlot = -1;
  m_DiscardingPacket = false;  // a packet cut off beyond its slot ends with the old link
  m_SendFrameDataCounter = 0;
  std::memset(m_RecvFrame, 0, sizeof m_RecvFrame);
  std::memset(m_SendFrame, 0, sizeof m_SendFrame);
  m_CommMode = kModeIdle;
  m_RecvSeqNum = 0;
  m_SendSeqNum = 0;
  m_Sending = 0;
  m_ReadyDeferred = false;
  m_UnwrittenAnswer = 0;
  m_Usb.m_VciUsb.m_UsbWriting = 0;
  m_ClosedByVci = 0;
  if (m_Connected == 1) return 1;

  m_PacketComplete = 0;
  return Selected().Open();
}

int CUartCommKov::TeardownLink() {
  KillTimer(ID_TIMER_USB_POLL);
  // What the reader took from the device reaches the receive first, so that the answer owed
  // covers it.
  m_Usb.StopReader();
  AnswerBeforeClosing();
  m_Connected = 0;
  DestroySocket();
  m_Usb.DestroyUSB();
  return 1;
}

void CUartCommKov::AnswerBeforeClosing() {
  if (m_Connected == 0 || !Selected().AcknowledgesPackets()) return;
  if (m_ReadyDeferred) {
    ReleaseDeferredReady();
  } else if (m_UnwrittenAnswer == protocol::kUsbReady) {
    if (WaitWhileSending()) SendReady();
  } else if (m_UnwrittenAnswer == protocol::kUsbError || m_CommMode != kModeIdle ||
             m_ReceiveFrameDataCounter > 0) {
    StopByteTimer();
    m_CommMode = kModeIdle;
    m_RecveDataCouunter = 0;
    SendNak();
  }
}

int CUartCommKov::TeardownAfterNoAnswer(uint32_t generation) {
  if (generation != ConnectionGeneration()) return 1;
  TeardownLink();
  // The VCI may have closed its end already, its close not yet seen, or closes it on seeing ours;
  // either way it connects again, and on TCP it finds the link listening as after its own close.
  if (m_VciCommType == kCommTcp) m_Tcp.Open();
  return 1;
}

void CUartCommKov::ClosePGM() {
  Selected().Close();
  trace_.EmitIfOn("Kov2534DLL -> CUartCommKov::ClosePGM \r\n");
}

void CUartCommKov::DestroySocket() {
  trace_.EmitIfOn("Kov2534DLL -> CUartCommKov::DestroySocket \r\n");
  trace_.EmitIfOn("Kov2534DLL -> CUartCommKov::DestroySocket start\r\n");
  m_Tcp.Destroy();
  m_Udp.Destroy();
  m_Connected = 0;
  trace_.EmitIfOn("Kov2534DLL -> CUartCommKov::DestroySocket end\r\n");
}

}  // namespace driver::link
