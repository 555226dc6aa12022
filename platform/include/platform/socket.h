// Asynchronous TCP and UDP sockets in the manner of the class library's socket class.
//
// A socket is non-blocking. Its notifications (OnAccept, OnReceive, OnSend, OnClose, OnConnect,
// OnOutOfBandData) are delivered on the thread that created it, inside that thread's
// PumpMessages, with the error code of the event (0 when none). As with the Windows socket
// notifications, a read notification is not repeated until the socket has been read again
// (Receive or ReceiveFrom), an accept notification not until Accept ran, and a close
// notification comes once. Addresses are IPv4 dotted text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Error codes of socket operations and notifications, with the Windows Sockets numbering so that
// log lines read the same on every backend. A backend maps its own codes onto these; a code
// without a mapping is reported as kSocketErrorUnmapped and written to the debug output.
enum SocketError : int {
  kSocketOk = 0,
  kSocketErrorInterrupted = 10004,
  kSocketErrorInvalidArgument = 10022,
  kSocketErrorTooManySockets = 10024,
  kSocketErrorWouldBlock = 10035,
  kSocketErrorInProgress = 10036,
  kSocketErrorNotSocket = 10038,
  kSocketErrorMessageSize = 10040,
  kSocketErrorAddressInUse = 10048,
  kSocketErrorAddressNotAvailable = 10049,
  kSocketErrorNetworkDown = 10050,
  kSocketErrorNetworkUnreachable = 10051,
  kSocketErrorConnectionAborted = 10053,
  kSocketErrorConnectionReset = 10054,
  kSocketErrorNoBuffers = 10055,
  kSocketErrorIsConnected = 10056,
  kSocketErrorNotConnected = 10057,
  kSocketErrorShutDown = 10058,
  kSocketErrorTimedOut = 10060,
  kSocketErrorConnectionRefused = 10061,
  kSocketErrorHostUnreachable = 10065,
  kSocketErrorNotInitialised = 10093,
  kSocketErrorUnmapped = 10000,
};

// Result of Send, SendTo, Receive and ReceiveFrom on failure; SocketLastError tells why.
inline constexpr int kSocketFailed = -1;

// Initialises the socket library for this process. Returns false when sockets are unavailable.
bool SocketStartup();

// The error of the calling thread's last failed socket operation.
int SocketLastError();

class AsyncSocket {
 public:
  enum class Type { kStream, kDatagram };
  // Notification set given to Create; an accepted socket gets the set of its listener.
  enum Event : uint32_t {
    kEventRead = 1,
    kEventWrite = 2,
    kEventOutOfBand = 4,
    kEventAccept = 8,
    kEventConnect = 16,
    kEventClose = 32,
    kEventsAll = 63,
  };
  enum class Shutdown { kReceive, kSend, kBoth };
  // Options, each a 4-byte value. kDontLinger 0 means: linger on close. kMaxSegment is TCP's
  // largest segment, set on a stream socket before Connect; Windows cannot set it (fails with
  // kSocketErrorInvalidArgument).
  enum class Option {
    kDontLinger,
    kSendBuffer,
    kReceiveBuffer,
    kDontRoute,
    kReceiveTimeout,
    kMaxSegment
  };

  AsyncSocket();
  virtual ~AsyncSocket();  // Closes the socket.
  AsyncSocket(const AsyncSocket&) = delete;
  AsyncSocket& operator=(const AsyncSocket&) = delete;

  // Creates the socket bound to `port` (0: any) on all local addresses, or on `address`, with
  // the notifications `events`, for the calling thread. False on failure (SocketLastError).
  bool Create(uint16_t port, Type type, uint32_t events, const char* address = nullptr);
  bool Listen(int backlog);
  // Takes a waiting connection into `connection`, which must not be open; it then belongs to the
  // calling thread with this socket's notification set. False on failure.
  bool Accept(AsyncSocket& connection);
  // Starts a connection; completion comes as OnConnect. True when it completed or is under way.
  bool Connect(const char* address, uint16_t port);

  // Each returns the number of bytes taken or delivered, or kSocketFailed. Receive returns 0 when
  // the peer has closed the connection. Send on a stream socket may take fewer bytes than given
  // when the platform's buffer is full (then OnSend follows once there is room again). A datagram
  // larger than `length` fails with kSocketErrorMessageSize and is discarded.
  int Send(const void* data, int length);
  int SendTo(const void* data, int length, const char* address, uint16_t port);
  int Receive(void* buffer, int length);
  // `address` receives the sender's dotted text (at least 16 bytes), `port` its port.
  int ReceiveFrom(void* buffer, int length, char* address, size_t address_size, uint16_t* port);

  bool ShutDown(Shutdown how);
  bool SetOption(Option option, int32_t value);
  void Close();  // No notification follows. Does nothing when not open.
  bool IsOpen() const;

  // The bound port (after Create), 0 when not open.
  uint16_t LocalPort() const;
  // The local address in dotted text: the bound one, or once connected the one the connection
  // leaves from ("0.0.0.0" while bound to every address). Empty when not open.
  std::string LocalAddress() const;

 protected:
  virtual void OnAccept(int error);
  virtual void OnReceive(int error);
  virtual void OnSend(int error);
  virtual void OnClose(int error);
  virtual void OnConnect(int error);
  virtual void OnOutOfBandData(int error);

 public:
  struct Impl;

 private:
  friend struct SocketDispatch;
  // Runs the handler of one notification `event` (one Event bit) with its error code; the
  // backends deliver every notification through this.
  void Notify(uint32_t event, int error);

  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
