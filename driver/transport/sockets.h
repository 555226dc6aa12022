// The network transports' socket classes. Each turns its socket notifications into synchronous
// window messages to the link window, whose handlers do the work on the same thread.
#pragma once

#include "driver/log/error_log.h"
#include "driver/transport/messages.h"
#include "platform/socket.h"
#include "platform/window.h"

namespace driver::transport {

// The TCP connection to the VCI: OnReceive sends WM_TCP_RECEIVE with wParam 0, OnClose with 100
// (both logged as the error log says).
class CClientSock : public platform::AsyncSocket {
 public:
  explicit CClientSock(log::CErrorLog& log);
  // Remembers `window` for the notifications, then receives and discards 100-byte blocks for as
  // long as a receive returns a full block, dropping what came before the socket was taken into
  // use.
  void AttachAndDrain(platform::Window& window);

 protected:
  void OnReceive(int error) override;
  void OnClose(int error) override;

 private:
  log::CErrorLog& log_;
  platform::Window* window_ = nullptr;
};

// The listening socket; it accepts the VCI's connection into the connection socket it holds.
class CSeverSock : public platform::AsyncSocket {
 public:
  CSeverSock(log::CErrorLog& log, platform::Window& window);
  CClientSock m_ChildSock;

 protected:
  void OnAccept(int error) override;
  void OnClose(int error) override;

 private:
  log::CErrorLog& log_;
  platform::Window& window_;
};

// The datagram socket: OnReceive sends WM_UDP_RECEIVE.
class CUdpSock : public platform::AsyncSocket {
 public:
  void AttachAndDrain(platform::Window& window);

 protected:
  void OnReceive(int error) override;

 private:
  platform::Window* window_ = nullptr;
};

}  // namespace driver::transport
