// The network transports: TCP, on which the VCI connects to the PC's listening port, and UDP.
// Their sockets notify the link window (sockets.h), whose handlers call in here on its thread.
#pragma once

#include <cstdint>

#include "driver/transport/sockets.h"
#include "driver/transport/transport.h"

namespace driver::transport {

class TcpTransport final : public Transport {
 public:
  using Transport::Transport;
  ~TcpTransport() override;

  // Closes the network sockets, then listens for the VCI.
  int Open() override;
  void Close() override { Destroy(); }
  int Write(const uint8_t* data, int count, bool single_byte) override;
  uint32_t ConnectionMark() const override { return m_TcpConnected; }
  const log::LogEntry<>& OpenErrorLine() const override { return log::kOpenErrorWlan; }
  bool Wireless() const override { return true; }

  // Handlers of the socket notifications (WM_TCP_ACCEPT, WM_TCP_RECEIVE).
  void OnAccept();
  void OnReceive(uintptr_t what);
  // Called after packets left the ring: hands over received bytes that the flow control held
  // back, as far as the ring has room, and once none are held and the ring is below the link's
  // high water, posts the data notification that the flow control held back.
  void ResumeReceive();
  // Closes the connection and the listening socket.
  void Destroy();

  // A connection from the VCI is accepted.
  uint32_t m_TcpConnected = 0;

 private:
  // Listens for the VCI: 1, or 0 with m_TcpConnected 0.
  int Listen();
  int ListenTCP();
  void SetOpt();

  // Hands the held bytes to the link in pieces of its delivery allowance: true when none are
  // left, false while the ring has no room for more (or a hand-over is under way already, which
  // goes on with them).
  bool DeliverHeld();

  // The listening socket owns the connection socket it accepts into.
  CSeverSock* m_pSeverSock = nullptr;
  CClientSock* m_pChildSock = nullptr;
  // A data notification of the connection is held back by the flow control.
  bool m_ReceiveDeferred = false;
  // One receive takes a whole delivery's worth, whatever the ring has room for at the moment:
  // what it cannot take yet is held here, in order, and handed over as packets leave the ring.
  uint8_t m_Received[kMaxDeliverySize] = {};
  int m_HeldStart = 0;
  int m_HeldCount = 0;
  // A hand-over to the link is under way; the link's handling may call back into the transport.
  bool m_Delivering = false;
};

class UdpTransport final : public Transport {
 public:
  using Transport::Transport;

  // Closes the network sockets, then creates the UDP socket, after which the link counts as
  // connected when a peer address is configured (a datagram link has no handshake to wait for; an
  // absent VCI shows as the commands' time-outs).
  int Open() override;
  void Close() override { Destroy(); }
  int Write(const uint8_t* data, int count, bool single_byte) override;
  uint32_t ConnectionMark() const override { return m_UdpCreated; }
  const log::LogEntry<>& OpenErrorLine() const override { return log::kOpenErrorUdp; }

  // Handler of WM_UDP_RECEIVE: a datagram from the VCI's address is forwarded as WM_VCI_RECEIVE.
  void OnReceive();
  void Destroy();

  // One UDP datagram is received into this many bytes; a longer one is not forwarded.
  static constexpr int kDatagramSize = 1500;

  uint32_t m_UdpCreated = 0;

 private:
  int CreateUdpSocket();

  CUdpSock m_UdpSock;
  // The VCI's address, the NOXA_UDP_PEER setting.
  char m_UdpPeerAddress[64] = {};
};

}  // namespace driver::transport
