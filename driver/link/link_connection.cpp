// Connection management of the link: the window's life, the choice and start of a transport, the
// teardown, and the TCP and UDP handlers behind the socket notifications.
#include <algorithm>
#include <cstring>
#include <string>

#include "driver/link/uart_comm_kov.h"
#include "driver/log/catalogue.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "platform/socket.h"

namespace driver::link {
namespace {

// The listening socket wants every notification, and the connection it accepts inherits them.
constexpr uint32_t kListenEvents =
    platform::AsyncSocket::kEventRead | platform::AsyncSocket::kEventWrite |
    platform::AsyncSocket::kEventOutOfBand | platform::AsyncSocket::kEventAccept |
    platform::AsyncSocket::kEventConnect | platform::AsyncSocket::kEventClose;
constexpr uint32_t kUdpEvents =
    platform::AsyncSocket::kEventRead | platform::AsyncSocket::kEventWrite;
constexpr int kListenBacklog = 1;
// A connection still alive when listening starts again is closed, then given this long to go.
constexpr uint32_t kChildSockCloseWaitMs = 100;
constexpr uint32_t kUsbPollMs = 300;

// The options of the connection socket, set in this order; each failure is logged on its own.
struct SocketOption {
  platform::AsyncSocket::Option option;
  int32_t value;
  const log::LogEntry<int>& failure;
};
constexpr int32_t kSocketBufferSize = 10000;
constexpr int32_t kReceiveTimeoutMs = 1000;
const SocketOption kConnectionOptions[] = {
    {platform::AsyncSocket::Option::kDontLinger, 0, log::kSetOptDontLingerError},
    {platform::AsyncSocket::Option::kSendBuffer, kSocketBufferSize, log::kSetOptSndBufError},
    {platform::AsyncSocket::Option::kReceiveBuffer, kSocketBufferSize, log::kSetOptRcvBufError},
    {platform::AsyncSocket::Option::kDontRoute, 0, log::kSetOptDontRouteError},
    {platform::AsyncSocket::Option::kReceiveTimeout, kReceiveTimeoutMs, log::kSetOptRcvTimeoError},
};

}  // namespace

CUartCommKov::CUartCommKov(log::CErrorLog& log, log::TraceOutput& trace,
                           const std::atomic<uint32_t>& stop_requested)
    : log_(log), trace_(trace), stop_requested_(stop_requested) {}

// The window goes first, so that OnDestroy closes the transport while this object is whole.
CUartCommKov::~CUartCommKov() {
  Destroy();
  delete m_pSeverSock;
}

int CUartCommKov::OnCreate() {
  if (Window::OnCreate() == -1) return -1;
  m_MaxFrameDataLength = static_cast<int32_t>(protocol::kMaxFrameDataSize);
  m_pChildSock = nullptr;
  m_pSeverSock = nullptr;
  m_TcpConnected = 0;
  m_UdpCreated = 0;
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
  if (id == ID_TIMER_BYTE_TIMEOUT) OnByteTimeout();
  Window::OnTimer(id);
}

intptr_t CUartCommKov::OnMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  switch (message) {
    case WM_SERIAL_RECEIVE:
    case WM_VCI_RECEIVE:
      // A negative count carries no bytes.
      return OnReceiveFrameData(reinterpret_cast<const uint8_t*>(wparam),
                                lparam > 0 ? static_cast<size_t>(lparam) : 0);
    case WM_TCP_ACCEPT:
      OnAccept();
      return 0;
    case WM_TCP_RECEIVE:
      OnReceiveSocketTCP(wparam);
      return 0;
    case WM_UDP_RECEIVE:
      OnReceiveSocketUDP();
      return 0;
    default:
      return Window::OnMessage(message, wparam, lparam);
  }
}

void CUartCommKov::SelectTransport() {
  if (m_VciCommType != kCommNone) return;
  // USB is taken when its device can be opened; until the USB transport exists the device counts
  // as absent.
  m_VciCommType = kCommTcp;
}

int CUartCommKov::StartComm() {
  EmptyRing();
  m_RecveDataCouunter = 0;
  m_ReceiveFrameDataCounter = 0;
  m_DiscardingPacket = false;  // a packet cut off beyond its slot ends with the old link
  m_SendFrameDataCounter = 0;
  std::memset(m_RecvFrame, 0, sizeof m_RecvFrame);
  std::memset(m_SendFrame, 0, sizeof m_SendFrame);
  m_CommMode = kModeIdle;
  m_RecvSeqNum = 0;
  m_SendSeqNum = 0;
  m_Sending = 0;
  m_ClosedByVci = 0;
  if (m_Connected == 1) return 1;

  m_PacketComplete = 0;
  switch (m_VciCommType) {
    case kCommTcp:
    case kCommUdp:
      DestroySocket();
      return OpenNetworkTransport();
    case kCommUsb:
      // The poll runs until the device is present or TeardownLink stops it. Until the USB
      // transport exists the device stays absent: the ticks find nothing, as the poll would.
      SetTimer(ID_TIMER_USB_POLL, kUsbPollMs);
      return 1;
    default:
      // The serial port fails to open until the serial transport exists, and an unknown
      // transport opens nothing.
      return 0;
  }
}

int CUartCommKov::TeardownLink() {
  KillTimer(ID_TIMER_USB_POLL);
  m_Connected = 0;
  DestroySocket();
  return 1;
}

int CUartCommKov::TeardownAfterNoAnswer(uint32_t generation) {
  return generation == m_ConnectionGeneration ? TeardownLink() : 1;
}

void CUartCommKov::ClosePGM() {
  if (m_VciCommType == kCommTcp || m_VciCommType == kCommUdp) DestroySocket();
  trace_.EmitIfOn("Kov2534DLL -> CUartCommKov::ClosePGM \r\n");
}

int CUartCommKov::OpenNetworkTransport() {
  switch (m_VciCommType) {
    case kCommTcp:
      if (ListenTCP() == 0) {
        m_TcpConnected = 0;
        return 0;
      }
      return 1;
    case kCommUdp:
      if (CreateUdpSocket() == 0) {
        log_.Log(log::kUdpCreationError);
        trace_.EmitIfOn("Kov2534DLL -> UDP Creation Error\r\n");
        m_UdpCreated = 0;
        return 0;
      }
      m_UdpCreated = 1;
      m_Connected = m_UdpPeerAddress[0] != '\0' ? 1 : 0;
      return 1;
    default:
      return 0;
  }
}

int CUartCommKov::ListenTCP() {
  if (m_pChildSock != nullptr) {
    log_.Log(log::kChildSockLiveDestroy);
    DestroySocket();
    platform::Sleep(kChildSockCloseWaitMs);
  }
  // Every caller has run DestroySocket, so no listening socket is left to leak here.
  m_pSeverSock = new transport::CSeverSock(log_, *this);
  if (!m_pSeverSock->Create(platform::GetSettings().tcp_port, platform::AsyncSocket::Type::kStream,
                            kListenEvents)) {
    log_.Log(log::kSeverSockCreateError, platform::SocketLastError());
    trace_.EmitIfOn("Kov2534DLL -> Server Socket creation errorr\r\n");
    return 0;
  }
  if (!m_pSeverSock->Listen(kListenBacklog)) {
    log_.Log(log::kSeverSockListenError, platform::SocketLastError());
    trace_.EmitIfOn("Kov2534DLL -> Server Socket listen errorr\r\n");
    return 0;
  }
  trace_.EmitIfOn("Kov2534DLL -> ListenTCP OK\r\n");
  return 1;
}

void CUartCommKov::OnAccept() {
  m_ClosedByVci = 0;
  if (m_pSeverSock == nullptr) {
    trace_.EmitIfOn("Kov2534DLL -> CUartCommKov::OnAccept m_pSeverSock NULL return \r\n");
    return;
  }
  trace_.EmitIfOn("Kov2534DLL -> CUartCommKov::OnAccept \r\n");
  if (m_pChildSock != nullptr) {
    log_.Log(log::kAcceptChildSockAlive);
    trace_.EmitIfOn("Kov2534DLL -> Network Accept Error\r\n");
    return;
  }
  // A notification whose connection was gone before the accept took nothing: the link keeps
  // listening instead of counting a dead socket as the VCI.
  if (!m_pSeverSock->m_ChildSock.IsOpen()) return;
  m_pChildSock = &m_pSeverSock->m_ChildSock;
  m_pChildSock->AttachAndDrain(*this);
  m_Connected = 1;
  ++m_ConnectionGeneration;
  m_TcpConnected = 1;
  SetOpt();
  // One VCI at a time: with the listener closed a second one is refused.
  trace_.EmitIfOn("Kov2534DLL -> CUartCommKov::OnAcceptm_pSeverSock DestroySocket OnAccept\r\n");
  m_pSeverSock->Close();
}

void CUartCommKov::SetOpt() {
  for (const SocketOption& option : kConnectionOptions) {
    if (m_pChildSock->SetOption(option.option, option.value)) continue;
    char text[log::kLogTextSize] = {};
    log::FormatLogText(text, option.failure, platform::SocketLastError());
    log_.WriteLogLine(text);
    trace_.Emit("%s", text);
  }
}

void CUartCommKov::OnReceiveSocketTCP(uintptr_t what) {
  if (what == kTcpClosed) {
    m_ClosedByVci = 1;
    ++m_ConnectionGeneration;
    trace_.Emit("Kov2534DLL -> OnReceiveSocketTCP Socket closed\r\n");
    log_.Log(log::kTcpClosedByVci);
    DestroySocket();
    OpenNetworkTransport();
    return;
  }
  if (m_pChildSock == nullptr) return;
  if (m_CommDataTempCount >= m_TcpReceiveHighWater) {
    m_TcpReceiveDeferred = 1;
    return;
  }
  // Each packet queued costs at least an 8-byte packet in a frame of its own on the wire, and the
  // frame in progress may complete one more: a receive of this size cannot fill the ring up to its
  // overflow mark, so nothing TCP delivered is lost while the host keeps reading.
  constexpr int32_t kMinQueuedPacketOnWire =
      static_cast<int32_t>(protocol::kPacketHeaderSize + protocol::kFrameOverhead);
  const int32_t room = (kRingSlots - 1) - 1 - m_CommDataTempCount;
  const int32_t allowance =
      std::min(static_cast<int32_t>(kMaxDeliverySize), room * kMinQueuedPacketOnWire);
  uint8_t buffer[kMaxDeliverySize] = {};
  const int count = m_pChildSock->Receive(buffer, allowance);
  if (count == platform::kSocketFailed) {
    const int error = platform::SocketLastError();
    // Nothing waiting: the bytes of this notification were read already (by the drain, or by
    // an earlier receive), which is no fault of the connection.
    if (error == platform::kSocketErrorWouldBlock) return;
    log_.Log(log::kTcpReceiveError, error);
    DestroySocket();
    return;
  }
  if (count == 0) {
    trace_.Emit("Kov2534DLL -> OnReceiveSocketTCP Socket received data but Length is ZERO!!!!\r\n");
    return;
  }
  Send(WM_VCI_RECEIVE, reinterpret_cast<uintptr_t>(buffer), count);
}

void CUartCommKov::ResumeTcpReceive() {
  if (m_TcpReceiveDeferred == 0 || m_CommDataTempCount >= m_TcpReceiveHighWater) return;
  m_TcpReceiveDeferred = 0;
  Post(WM_TCP_RECEIVE, kTcpDataWaiting, 0);
}

int CUartCommKov::CreateUdpSocket() {
  // An address that does not fit is no address: nothing would reach the VCI with a cut one.
  const std::string& peer = platform::GetSettings().udp_peer;
  if (peer.size() < sizeof m_UdpPeerAddress) {
    std::memcpy(m_UdpPeerAddress, peer.c_str(), peer.size() + 1);
  } else {
    m_UdpPeerAddress[0] = '\0';
  }
  if (!m_UdpSock.Create(platform::GetSettings().udp_port, platform::AsyncSocket::Type::kDatagram,
                        kUdpEvents)) {
    return 0;
  }
  m_UdpSock.AttachAndDrain(*this);
  return 1;
}

void CUartCommKov::OnReceiveSocketUDP() {
  uint8_t buffer[kUdpDatagramSize] = {};
  char sender[sizeof m_UdpPeerAddress] = {};
  uint16_t port = 0;
  const int count = m_UdpSock.ReceiveFrom(buffer, kUdpDatagramSize, sender, sizeof sender, &port);
  if (count <= 0 || std::strcmp(sender, m_UdpPeerAddress) != 0) return;
  Send(WM_VCI_RECEIVE, reinterpret_cast<uintptr_t>(buffer), count);
}

void CUartCommKov::DestroySocket() {
  trace_.EmitIfOn("Kov2534DLL -> CUartCommKov::DestroySocket \r\n");
  trace_.EmitIfOn("Kov2534DLL -> CUartCommKov::DestroySocket start\r\n");
  if (m_pChildSock != nullptr && m_TcpConnected == 1) {
    m_pChildSock->ShutDown(platform::AsyncSocket::Shutdown::kBoth);
    m_pChildSock->Close();
    trace_.Emit("Kov2534DLL -> CUartCommKov::DestroySocket step - 3\r\n");
    trace_.Emit("Kov2534DLL -> CUartCommKov::DestroySocket step - 4\r\n");
    m_pChildSock = nullptr;
  }
  if (m_pSeverSock != nullptr) {
    m_pSeverSock->ShutDown(platform::AsyncSocket::Shutdown::kBoth);
    m_pSeverSock->Close();
    delete m_pSeverSock;
    m_pSeverSock = nullptr;
    // The connection socket lived inside it.
    m_pChildSock = nullptr;
  }
  m_UdpSock.Close();
  m_Connected = 0;
  m_TcpConnected = 0;
  m_UdpCreated = 0;
  m_TcpReceiveDeferred = 0;
  trace_.EmitIfOn("Kov2534DLL -> CUartCommKov::DestroySocket end\r\n");
}

}  // namespace driver::link
