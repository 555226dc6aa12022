// The TCP and UDP transports: listening, accepting, socket options, the flow control of the TCP
// receive and the UDP peer filter.
#include "driver/transport/network.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "driver/transport/messages.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "platform/socket.h"
#include "protocol/frame.h"
#include "protocol/packet.h"

namespace driver::transport {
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
// The buffer options among them, which the listener gets too, before it listens: a connection's
// first receive window comes from its listener's buffer (tcp(7)), and a peer that once saw a
// window larger than the buffer the connection is given later holds back every segment that the
// smaller window cannot take whole, until a window probe 200 ms on.
const std::span<const SocketOption> kBufferOptions = std::span(kConnectionOptions).subspan(1, 2);

// Sets `options` on `socket` in order; a failing one is logged and written to the debug output
// whatever the trace flag says, and the next is set all the same.
void SetOptions(platform::AsyncSocket& socket, std::span<const SocketOption> options,
                log::CErrorLog& log, log::TraceOutput& trace) {
  for (const SocketOption& option : options) {
    if (socket.SetOption(option.option, option.value)) continue;
    char text[log::kLogTextSize] = {};
    log::FormatLogText(text, option.failure, platform::SocketLastError());
    log.WriteLogLine(text);
    trace.Emit("%s", text);
  }
}

// The result of a socket write of `count` bytes that took `taken`: `taken` when the socket took
// them all, else 0 after the transport's log line. A socket that takes only part of a frame has
// cut it on the wire, and the rest would be refused as would-block: that counts as a failed
// write, so the link is torn down rather than the VCI reading the next frame as this one's rest.
int SocketWriteResult(log::CErrorLog& log, const log::LogEntry<int>& entry, int taken, int count) {
  if (taken == count) return taken;
  log.Log(entry, taken == platform::kSocketFailed ? platform::SocketLastError()
                                                  : platform::kSocketErrorWouldBlock);
  return 0;
}

}  // namespace

TcpTransport::~TcpTransport() { delete m_pSeverSock; }

int TcpTransport::Open() {
  link_.DestroySocket();
  return Listen();
}

int TcpTransport::Listen() {
  if (ListenTCP() == 0) {
    m_TcpConnected = 0;
    return 0;
  }
  return 1;
}

int TcpTransport::ListenTCP() {
  if (m_pChildSock != nullptr) {
    log_.Log(log::kChildSockLiveDestroy);
    link_.DestroySocket();
    platform::Sleep(kChildSockCloseWaitMs);
  }
  // Every caller has closed the sockets, so no listening socket is left to leak here.
  m_pSeverSock = new CSeverSock(log_, link_);
  if (!m_pSeverSock->Create(platform::GetSettings().tcp_port, platform::AsyncSocket::Type::kStream,
                            kListenEvents)) {
    log_.Log(log::kSeverSockCreateError, platform::SocketLastError());
    trace_.EmitIfOn("Kov2534DLL -> Server Socket creation errorr\r\n");
    return 0;
  }
  SetOptions(*m_pSeverSock, kBufferOptions, log_, trace_);
  if (!m_pSeverSock->Listen(kListenBacklog)) {
    log_.Log(log::kSeverSockListenError, platform::SocketLastError());
    trace_.EmitIfOn("Kov2534DLL -> Server Socket listen errorr\r\n");
    return 0;
  }
  trace_.EmitIfOn("Kov2534DLL -> ListenTCP OK\r\n");
  return 1;
}

void TcpTransport::OnAccept() {
  link_.m_ClosedByVci = 0;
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
  m_pChildSock->AttachAndDrain(link_);
  link_.m_Connected = 1;
  link_.NoteConnectionChange();
  m_TcpConnected = 1;
  SetOpt();
  // One VCI at a time: with the listener closed a second one is refused.
  trace_.EmitIfOn("Kov2534DLL -> CUartCommKov::OnAcceptm_pSeverSock DestroySocket OnAccept\r\n");
  m_pSeverSock->Close();
}

void TcpTransport::SetOpt() { SetOptions(*m_pChildSock, kConnectionOptions, log_, trace_); }

void TcpTransport::OnReceive(uintptr_t what) {
  if (what == kTcpClosed) {
    link_.m_ClosedByVci = 1;
    link_.NoteConnectionChange();
    trace_.Emit("Kov2534DLL -> OnReceiveSocketTCP Socket closed\r\n");
    log_.Log(log::kTcpClosedByVci);
    link_.DestroySocket();
    Listen();
    return;
  }
  if (m_pChildSock == nullptr) return;
  // The bytes received before go first; a receive waits for room in the ring, so that the
  // socket's queue and the VCI's sends wait meanwhile (the back-pressure of TCP).
  if (m_Delivering || !DeliverHeld() || link_.DeliveryAllowance() == 0) {
    m_ReceiveDeferred = true;
    return;
  }
  const int count = m_pChildSock->Receive(m_Received, static_cast<int>(sizeof m_Received));
  if (count == platform::kSocketFailed) {
    const int error = platform::SocketLastError();
    // Nothing waiting: the bytes of this notification were read already (by the drain, or by
    // an earlier receive), which is no fault of the connection.
    if (error == platform::kSocketErrorWouldBlock) return;
    log_.Log(log::kTcpReceiveError, error);
    link_.DestroySocket();
    return;
  }
  if (count == 0) {
    trace_.Emit("Kov2534DLL -> OnReceiveSocketTCP Socket received data but Length is ZERO!!!!\r\n");
    return;
  }
  // What the ring has no room for yet is held; the receive re-armed the socket's notification,
  // so only the held bytes wait for ResumeReceive.
  m_HeldStart = 0;
  m_HeldCount = count;
  DeliverHeld();
}

bool TcpTransport::DeliverHeld() {
  if (m_Delivering) return false;
  m_Delivering = true;
  while (m_HeldCount > 0) {
    const int allowance = link_.DeliveryAllowance();
    if (allowance == 0) break;
    const int piece = std::min(m_HeldCount, allowance);
    const uint8_t* bytes = m_Received + m_HeldStart;
    m_HeldStart += piece;
    m_HeldCount -= piece;
    link_.Send(WM_VCI_RECEIVE, reinterpret_cast<uintptr_t>(bytes), piece);
  }
  m_Delivering = false;
  return m_HeldCount == 0;
}

void TcpTransport::ResumeReceive() {
  if (!DeliverHeld() || !m_ReceiveDeferred || link_.DeliveryAllowance() == 0) return;
  m_ReceiveDeferred = false;
  link_.Post(WM_TCP_RECEIVE, kTcpDataWaiting, 0);
}

int TcpTransport::Write(const uint8_t* data, int count, bool single_byte) {
  if (m_pChildSock == nullptr) return 0;
  return SocketWriteResult(log_, single_byte ? log::kTcpSendError1Byte : log::kTcpSendErrorNByte,
                           m_pChildSock->Send(data, count), count);
}

void TcpTransport::Destroy() {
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
  m_TcpConnected = 0;
  m_ReceiveDeferred = false;
  // What the connection brought goes with it, as its socket's queue does.
  m_HeldCount = 0;
}

int UdpTransport::Open() {
  link_.DestroySocket();
  if (CreateUdpSocket() == 0) {
    log_.Log(log::kUdpCreationError);
    trace_.EmitIfOn("Kov2534DLL -> UDP Creation Error\r\n");
    m_UdpCreated = 0;
    return 0;
  }
  m_UdpCreated = 1;
  link_.m_Connected = m_UdpPeerAddress[0] != '\0' ? 1 : 0;
  return 1;
}

int UdpTransport::CreateUdpSocket() {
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
  m_UdpSock.AttachAndDrain(link_);
  return 1;
}

void UdpTransport::OnReceive() {
  uint8_t buffer[kDatagramSize];
  char sender[sizeof m_UdpPeerAddress] = {};
  uint16_t port = 0;
  const int count = m_UdpSock.ReceiveFrom(buffer, kDatagramSize, sender, sizeof sender, &port);
  if (count <= 0 || std::strcmp(sender, m_UdpPeerAddress) != 0) return;
  link_.Send(WM_VCI_RECEIVE, reinterpret_cast<uintptr_t>(buffer), count);
}

int UdpTransport::Write(const uint8_t* data, int count, bool single_byte) {
  return SocketWriteResult(
      log_, single_byte ? log::kUdpSendError1Byte : log::kUdpSendErrorNByte,
      m_UdpSock.SendTo(data, count, m_UdpPeerAddress, platform::GetSettings().udp_peer_port),
      count);
}

void UdpTransport::Destroy() {
  m_UdpSock.Close();
  m_UdpCreated = 0;
}

}  // namespace driver::transport
