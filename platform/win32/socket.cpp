// Asynchronous sockets on Windows Sockets. Each thread that owns sockets has a message-only
// helper window; WSAAsyncSelect posts the notifications to it, and the helper looks the socket up
// in its thread's table when the notification is dispatched, so a closed socket gets nothing.
// Windows reuses socket values at once, so each selection also gets its own message number: a
// notification still queued for a closed socket never reaches a new one with the same value.
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "platform/debug.h"
#include "win32/window_internal.h"

namespace platform {

// Our event bits are the Windows Sockets ones, so a set passes to WSAAsyncSelect unchanged.
static_assert(AsyncSocket::kEventRead == FD_READ && AsyncSocket::kEventWrite == FD_WRITE &&
              AsyncSocket::kEventOutOfBand == FD_OOB && AsyncSocket::kEventAccept == FD_ACCEPT &&
              AsyncSocket::kEventConnect == FD_CONNECT && AsyncSocket::kEventClose == FD_CLOSE);

namespace {

struct ErrorMapping {
  int wsa;
  SocketError error;
};

constexpr ErrorMapping kErrors[] = {
    {WSAEINTR, kSocketErrorInterrupted},
    {WSAEINVAL, kSocketErrorInvalidArgument},
    {WSAEMFILE, kSocketErrorTooManySockets},
    {WSAEWOULDBLOCK, kSocketErrorWouldBlock},
    {WSAEINPROGRESS, kSocketErrorInProgress},
    {WSAENOTSOCK, kSocketErrorNotSocket},
    {WSAEMSGSIZE, kSocketErrorMessageSize},
    {WSAEADDRINUSE, kSocketErrorAddressInUse},
    {WSAEADDRNOTAVAIL, kSocketErrorAddressNotAvailable},
    {WSAENETDOWN, kSocketErrorNetworkDown},
    {WSAENETUNREACH, kSocketErrorNetworkUnreachable},
    {WSAECONNABORTED, kSocketErrorConnectionAborted},
    {WSAECONNRESET, kSocketErrorConnectionReset},
    {WSAENOBUFS, kSocketErrorNoBuffers},
    {WSAEISCONN, kSocketErrorIsConnected},
    {WSAENOTCONN, kSocketErrorNotConnected},
    {WSAESHUTDOWN, kSocketErrorShutDown},
    {WSAETIMEDOUT, kSocketErrorTimedOut},
    {WSAECONNREFUSED, kSocketErrorConnectionRefused},
    {WSAEHOSTUNREACH, kSocketErrorHostUnreachable},
    {WSANOTINITIALISED, kSocketErrorNotInitialised},
};

int MapError(int wsa) {
  if (wsa == 0) return kSocketOk;
  for (const ErrorMapping& mapping : kErrors) {
    if (mapping.wsa == wsa) return mapping.error;
  }
  char line[64];
  std::snprintf(line, sizeof line, "socket error %d has no mapping", wsa);
  DebugOutput(line);
  return kSocketErrorUnmapped;
}

thread_local int t_last_error = kSocketOk;

// Records `wsa` as the calling thread's last socket error.
void Fail(int wsa) { t_last_error = MapError(wsa); }
void FailWithLastError() { Fail(WSAGetLastError()); }

// The helper's private messages. Notifications take the numbers above kRetire in turn; wparam is
// the socket, lparam its event and error.
constexpr UINT kRetire = WM_USER;  // the table may have emptied from another thread
constexpr UINT kFirstNotify = WM_USER + 1;
constexpr UINT kLastNotify = 0x7FFF;

class SocketWindow;

// Guards every thread's table; held only to look up, add or remove, never across a handler.
std::mutex g_tables_lock;
thread_local SocketWindow* t_home = nullptr;

// The helper window of one thread and the table of that thread's sockets. It lives while the
// thread has sockets, so that no window of this module outlives them (a DLL may be unloaded).
class SocketWindow : public Window {
 public:
  static SocketWindow* OfCallingThread();

  // Enters `s` with a message number of its own and returns the number. Owning thread only.
  UINT Add(SOCKET s, AsyncSocket* object) {
    const UINT message = next_message_;
    next_message_ = message == kLastNotify ? kFirstNotify : message + 1;
    std::lock_guard<std::mutex> lock(g_tables_lock);
    sockets_[s] = {object, message};
    return message;
  }

  // Drops `s` from the table and retires the window when that was its last socket. This object
  // may be gone when it returns.
  void Remove(SOCKET s) {
    bool empty = false;
    {
      std::lock_guard<std::mutex> lock(g_tables_lock);
      sockets_.erase(s);
      empty = sockets_.empty();
    }
    if (!empty) return;
    if (t_home == this) {
      Retire();
    } else if (!Post(kRetire, 0, 0)) {
      delete this;  // its thread ended and took the window along
    }
  }

  HWND hwnd() const { return reinterpret_cast<HWND>(Handle()); }

 protected:
  intptr_t OnMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override;

 private:
  void Retire() {
    t_home = nullptr;
    delete this;
  }

  struct Entry {
    AsyncSocket* object;
    UINT message;
  };
  std::unordered_map<SOCKET, Entry> sockets_;
  UINT next_message_ = kFirstNotify;
};

SocketWindow* SocketWindow::OfCallingThread() {
  if (t_home == nullptr) {
    auto* window = new SocketWindow;
    if (!win32::CreateMessageOnly(*window)) {
      delete window;
      return nullptr;
    }
    t_home = window;
  }
  return t_home;
}

// "255.255.255.255" and its terminator: the size the interface promises is enough.
constexpr size_t kDottedAddressSize = 16;

bool ParseAddress(const char* text, in_addr* address) {
  return text != nullptr && inet_pton(AF_INET, text, address) == 1;
}

sockaddr_in MakeAddress(in_addr address, uint16_t port) {
  sockaddr_in result = {};
  result.sin_family = AF_INET;
  result.sin_addr = address;
  result.sin_port = htons(port);
  return result;
}

}  // namespace

struct AsyncSocket::Impl {
  SOCKET socket = INVALID_SOCKET;
  uint32_t events = 0;
  SocketWindow* home = nullptr;
};

struct SocketDispatch {
  // The select event bits are the Event values of AsyncSocket.
  static void Run(AsyncSocket& s, uint32_t event, int error) { s.Notify(event, error); }

  // Puts `s` (a new Windows socket) under the calling thread's helper and selects `events` for
  // it. Closes it on failure.
  static bool Adopt(AsyncSocket& object, SOCKET s, uint32_t events) {
    SocketWindow* home = SocketWindow::OfCallingThread();
    if (home == nullptr) {
      Fail(WSAENOBUFS);
      closesocket(s);
      return false;
    }
    object.impl_->socket = s;
    object.impl_->events = events;
    object.impl_->home = home;
    const UINT message = home->Add(s, &object);
    if (WSAAsyncSelect(s, home->hwnd(), message, static_cast<long>(events)) != 0) {
      FailWithLastError();
      object.Close();
      return false;
    }
    return true;
  }
};

intptr_t SocketWindow::OnMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (message == kRetire) {
    bool empty = false;
    {
      std::lock_guard<std::mutex> lock(g_tables_lock);
      empty = sockets_.empty();
    }
    if (empty) Retire();
    return 0;
  }
  if (message < kFirstNotify || message > kLastNotify) return 0;
  AsyncSocket* object = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_tables_lock);
    const auto it = sockets_.find(static_cast<SOCKET>(wparam));
    if (it == sockets_.end() || it->second.message != message) return 0;
    object = it->second.object;
  }
  // The handler may close the socket and with it this window: nothing here touches it afterwards.
  SocketDispatch::Run(*object, static_cast<uint32_t>(WSAGETSELECTEVENT(lparam)),
                      MapError(WSAGETSELECTERROR(lparam)));
  return 0;
}

bool SocketStartup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

int SocketLastError() { return t_last_error; }

AsyncSocket::AsyncSocket() : impl_(std::make_unique<Impl>()) {}

AsyncSocket::~AsyncSocket() { Close(); }

bool AsyncSocket::Create(uint16_t port, Type type, uint32_t events, const char* address) {
  in_addr bind_address = {};
  bind_address.s_addr = htonl(INADDR_ANY);
  if (IsOpen() || (events & ~static_cast<uint32_t>(kEventsAll)) != 0 ||
      (address != nullptr && !ParseAddress(address, &bind_address))) {
    Fail(WSAEINVAL);
    return false;
  }
  const bool stream = type == Type::kStream;
  const SOCKET s =
      socket(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, stream ? IPPROTO_TCP : IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    FailWithLastError();
    return false;
  }
  const sockaddr_in local = MakeAddress(bind_address, port);
  if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    FailWithLastError();
    closesocket(s);
    return false;
  }
  return SocketDispatch::Adopt(*this, s, events);
}

bool AsyncSocket::Listen(int backlog) {
  if (!IsOpen()) {
    Fail(WSAENOTSOCK);
    return false;
  }
  if (listen(impl_->socket, backlog) != 0) {
    FailWithLastError();
    return false;
  }
  return true;
}

bool AsyncSocket::Accept(AsyncSocket& connection) {
  if (!IsOpen() || connection.IsOpen() || &connection == this) {
    Fail(IsOpen() ? WSAEINVAL : WSAENOTSOCK);
    return false;
  }
  const SOCKET s = accept(impl_->socket, nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    FailWithLastError();
    return false;
  }
  // What the new socket inherited from the listener's selection carries the listener's message
  // number and is dropped; selecting anew reports what is already pending. A connection made by
  // accepting never completes a connect.
  return SocketDispatch::Adopt(connection, s, impl_->events & ~static_cast<uint32_t>(FD_CONNECT));
}

bool AsyncSocket::Connect(const char* address, uint16_t port) {
  in_addr peer;
  if (!IsOpen() || !ParseAddress(address, &peer)) {
    Fail(IsOpen() ? WSAEINVAL : WSAENOTSOCK);
    return false;
  }
  const sockaddr_in remote = MakeAddress(peer, port);
  if (connect(impl_->socket, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return true;  // under way; OnConnect tells the outcome
    Fail(error);
    return false;
  }
  return true;
}

int AsyncSocket::Send(const void* data, int length) {
  if (!IsOpen() || data == nullptr || length < 0) {
    Fail(IsOpen() ? WSAEINVAL : WSAENOTSOCK);
    return kSocketFailed;
  }
  const int sent = send(impl_->socket, static_cast<const char*>(data), length, 0);
  if (sent == SOCKET_ERROR) FailWithLastError();
  return sent == SOCKET_ERROR ? kSocketFailed : sent;
}

int AsyncSocket::SendTo(const void* data, int length, const char* address, uint16_t port) {
  in_addr peer;
  if (!IsOpen() || data == nullptr || length < 0 || !ParseAddress(address, &peer)) {
    Fail(IsOpen() ? WSAEINVAL : WSAENOTSOCK);
    return kSocketFailed;
  }
  const sockaddr_in remote = MakeAddress(peer, port);
  const int sent = sendto(impl_->socket, static_cast<const char*>(data), length, 0,
                          reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
  if (sent == SOCKET_ERROR) FailWithLastError();
  return sent == SOCKET_ERROR ? kSocketFailed : sent;
}

int AsyncSocket::Receive(void* buffer, int length) {
  if (!IsOpen() || buffer == nullptr || length < 0) {
    Fail(IsOpen() ? WSAEINVAL : WSAENOTSOCK);
    return kSocketFailed;
  }
  const int received = recv(impl_->socket, static_cast<char*>(buffer), length, 0);
  if (received == SOCKET_ERROR) FailWithLastError();
  return received == SOCKET_ERROR ? kSocketFailed : received;
}

int AsyncSocket::ReceiveFrom(void* buffer, int length, char* address, size_t address_size,
                             uint16_t* port) {
  // The address buffer is checked before anything is read, so a datagram is never lost to it.
  if (!IsOpen() || buffer == nullptr || length < 0 ||
      (address != nullptr && address_size < kDottedAddressSize)) {
    Fail(IsOpen() ? WSAEINVAL : WSAENOTSOCK);
    return kSocketFailed;
  }
  sockaddr_in from = {};
  int from_size = sizeof from;
  const int received = recvfrom(impl_->socket, static_cast<char*>(buffer), length, 0,
                                reinterpret_cast<sockaddr*>(&from), &from_size);
  if (received == SOCKET_ERROR) {
    FailWithLastError();
    return kSocketFailed;
  }
  if (address != nullptr && inet_ntop(AF_INET, &from.sin_addr, address, address_size) == nullptr) {
    address[0] = '\0';
  }
  if (port != nullptr) *port = ntohs(from.sin_port);
  return received;
}

bool AsyncSocket::ShutDown(Shutdown how) {
  if (!IsOpen()) {
    Fail(WSAENOTSOCK);
    return false;
  }
  const int sd = how == Shutdown::kReceive ? SD_RECEIVE
                 : how == Shutdown::kSend  ? SD_SEND
                                           : SD_BOTH;
  if (shutdown(impl_->socket, sd) != 0) {
    FailWithLastError();
    return false;
  }
  return true;
}

bool AsyncSocket::SetOption(Option option, int32_t value) {
  if (!IsOpen()) {
    Fail(WSAENOTSOCK);
    return false;
  }
  int name = 0;
  switch (option) {
    case Option::kDontLinger:
      name = SO_DONTLINGER;
      break;
    case Option::kSendBuffer:
      name = SO_SNDBUF;
      break;
    case Option::kReceiveBuffer:
      name = SO_RCVBUF;
      break;
    case Option::kDontRoute:
      name = SO_DONTROUTE;
      break;
    case Option::kReceiveTimeout:
      name = SO_RCVTIMEO;
      break;
    case Option::kMaxSegment:
      Fail(WSAEINVAL);
      return false;
  }
  if (setsockopt(impl_->socket, SOL_SOCKET, name, reinterpret_cast<const char*>(&value),
                 sizeof value) != 0) {
    FailWithLastError();
    return false;
  }
  return true;
}

void AsyncSocket::Close() {
  const SOCKET s = impl_->socket;
  if (s == INVALID_SOCKET) return;
  SocketWindow* home = impl_->home;
  impl_->socket = INVALID_SOCKET;
  impl_->home = nullptr;
  closesocket(s);
  home->Remove(s);
}

bool AsyncSocket::IsOpen() const { return impl_->socket != INVALID_SOCKET; }

uint16_t AsyncSocket::LocalPort() const {
  if (!IsOpen()) return 0;
  sockaddr_in local = {};
  int size = sizeof local;
  if (getsockname(impl_->socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return ntohs(local.sin_port);
}

std::string AsyncSocket::LocalAddress() const {
  if (!IsOpen()) return {};
  sockaddr_in local = {};
  int size = sizeof local;
  char text[INET_ADDRSTRLEN] = "";
  if (getsockname(impl_->socket, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
      inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) {
    return {};
  }
  return text;
}

}  // namespace platform
