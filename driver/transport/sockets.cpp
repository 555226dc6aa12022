// The socket classes of the network transports. Each notification becomes a synchronous message
// to the link window (bounded across threads, messages.h); the link's handler may close and
// delete the socket that is notifying, so nothing here touches the object after that message.
#include "driver/transport/sockets.h"

#include <cstdint>

#include "driver/log/catalogue.h"

namespace driver::transport {
namespace {

// The drain reads in blocks of this size and stops at the first block that comes back short.
constexpr int kDrainBlockSize = 100;

void Drain(platform::AsyncSocket& socket) {
  uint8_t block[kDrainBlockSize];
  while (socket.Receive(block, kDrainBlockSize) == kDrainBlockSize) {
  }
}

}  // namespace

CClientSock::CClientSock(log::CErrorLog& log) : log_(log) {}

void CClientSock::AttachAndDrain(platform::Window& window) {
  window_ = &window;
  Drain(*this);
}

void CClientSock::OnReceive(int error) {
  if (error != 0) log_.Log(log::kClientSockOnReceiveError, error);
  if (window_ != nullptr)
    window_->SendWithin(WM_TCP_RECEIVE, kTcpDataWaiting, 0, kOtherThreadSendMs);
}

void CClientSock::OnClose(int error) {
  log_.Log(log::kClientSockOnCloseError, error);
  if (window_ != nullptr) window_->SendWithin(WM_TCP_RECEIVE, kTcpClosed, 0, kOtherThreadSendMs);
}

CSeverSock::CSeverSock(log::CErrorLog& log, platform::Window& window)
    : m_ChildSock(log), log_(log), window_(window) {}

void CSeverSock::OnAccept(int error) {
  if (error != 0) log_.Log(log::kSeverSockAcceptError, error);
  // The outcome is not examined: the link's accept handler looks at the connection socket.
  Accept(m_ChildSock);
  window_.SendWithin(WM_TCP_ACCEPT, 0, 0, kOtherThreadSendMs);
}

// The listener learns nothing from a close; the connection socket reports its own.
void CSeverSock::OnClose(int) {}

void CUdpSock::AttachAndDrain(platform::Window& window) {
  window_ = &window;
  Drain(*this);
}

void CUdpSock::OnReceive(int) {
  if (window_ != nullptr) window_->SendWithin(WM_UDP_RECEIVE, 0, 0, kOtherThreadSendMs);
}

}  // namespace driver::transport
