// Asynchronous sockets on Windows Sockets. Each socket signals an event of its own through
// WSAEventSelect, which the waiter of the socket's queue waits on (that of the message context
// the creating thread was inside, else the thread's own); when it is signalled the events the
// socket recorded become notifications in that queue, dispatched by whichever thread pumps it.
// WSAEventSelect records the events with the rules of the asynchronous select (a read is
// recorded again after the next receive, an accept after the next accept), which are those of
// platform/socket.h. A receive that fills the caller's buffer on a stream may leave more behind:
// the socket then queues its next read notification itself, as the system would record it, and
// the waiter leaves its event alone until a receive comes back short (each look at an event and
// each question to the socket is a round trip to the system under Wine). A notification still
// queued for a closed socket names a table id that no later socket gets.
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <mutex>

#include "common/process_state.h"
#include "common/slot_table.h"
#include "platform/debug.h"
#include "win32/win32.h"

namespace platform {

// Our event bits are the Windows Sockets ones, so a set passes to WSAEventSelect unchanged.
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

using Guard = std::lock_guard<std::mutex>;
using SocketId = uintptr_t;  // what a queued note carries

struct SocketRecord {
  AsyncSocket* object = nullptr;
  common::ThreadQueue* owner = nullptr;  // nullptr once its queue ended
  SOCKET socket = INVALID_SOCKET;
  WSAEVENT event = WSA_INVALID_EVENT;
  uint32_t events = 0;
  bool stream = false;
  bool read_queued = false;  // a read notification of the socket's own waits in its queue
  bool used = false;
  uint32_t generation = 0;
};

// Every socket of the process. Lock held.
using SocketTable = common::SlotTable<SocketRecord, SocketId>;
SocketTable& TheTable() {
  static auto* table = common::KeptUntilRelease(new SocketTable);
  return *table;
}

SocketRecord* Find(SocketId id) { return TheTable().Find(id); }

void SocketReady(SocketId id);
void SocketForget(SocketId id) { Find(id)->owner = nullptr; }

win32::Watch WatchOf(SocketId id, HANDLE event) { return {id, event, SocketReady, SocketForget}; }

// The notifications in the order they are dispatched when several were recorded at once: a
// connection's completion before its room to write, data before the end of the stream.
constexpr struct {
  long event;
  int bit;
} kNotifyOrder[] = {{FD_CONNECT, FD_CONNECT_BIT}, {FD_WRITE, FD_WRITE_BIT},
                    {FD_ACCEPT, FD_ACCEPT_BIT},   {FD_READ, FD_READ_BIT},
                    {FD_OOB, FD_OOB_BIT},         {FD_CLOSE, FD_CLOSE_BIT}};

void DispatchNote(uintptr_t id, uint32_t event, int error);

// What the socket recorded since the last look, as notifications in its owner's queue. The wait
// or look that found the event signalled has taken it, so the socket is not asked to reset it.
void SocketReady(SocketId id) {
  const SocketRecord* record = Find(id);
  if (record == nullptr || record->owner == nullptr) return;
  WSANETWORKEVENTS recorded = {};
  if (WSAEnumNetworkEvents(record->socket, nullptr, &recorded) != 0) return;
  for (const auto& item : kNotifyOrder) {
    if ((recorded.lNetworkEvents & item.event) == 0 || (record->events & item.event) == 0) continue;
    common::QueueNote(*record->owner, DispatchNote, id, static_cast<uint32_t>(item.event),
                      MapError(recorded.iErrorCode[item.bit]));
  }
}

// "255.255.255.255" and its terminator: the size the interface promises is enough.
constexpr size_t kDottedAddressSize = 16;

bool ParseAddress(const char* text, in_addr* address) {
  return text != nullptr && inet_pton(AF_INET, text, address) == 1;
}

// After a receive on the socket `id` that filled the caller's buffer (`filled`) or did not.
void NoteReceive(SocketId id, bool filled) {
  Guard lock(common::CoreLock());
  SocketRecord* record = Find(id);
  if (record == nullptr || record->owner == nullptr || !record->stream ||
      (record->events & FD_READ) == 0) {
    return;
  }
  if (filled && !record->read_queued) {
    record->read_queued = true;
    common::QueueNote(*record->owner, DispatchNote, id, FD_READ, kSocketOk);
  }
  for (win32::Watch& watch : win32::WaiterOf(*record->owner).watched) {
    if (watch.id == id) watch.paused = filled;
  }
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
  SocketId id = 0;
  uint32_t events = 0;
};

struct SocketDispatch {
  // The select event bits are the Event values of AsyncSocket.
  static void Run(AsyncSocket& s, uint32_t event, int error) { s.Notify(event, error); }

  // Puts `s` (a new Windows socket, a stream one when `stream`) in the table under the calling
  // thread's queue and selects `events` for it. Closes it on failure.
  static bool Adopt(AsyncSocket& object, SOCKET s, uint32_t events, bool stream) {
    common::ThreadQueue& owner = common::CurrentQueue();
    const WSAEVENT event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) {
      FailWithLastError();
      closesocket(s);
      return false;
    }
    // Before the table knows it, so that no wait sees an event the socket does not signal yet.
    if (WSAEventSelect(s, event, static_cast<long>(events)) != 0) {
      FailWithLastError();
      closesocket(s);
      WSACloseEvent(event);
      return false;
    }
    Guard lock(common::CoreLock());
    win32::Win32Waiter& waiter = win32::WaiterOf(owner);
    if (waiter.watched.size() >= win32::kMaxWatchedSockets) {
      Fail(WSAEMFILE);
      closesocket(s);
      WSACloseEvent(event);
      return false;
    }
    SocketRecord record;
    record.object = &object;
    record.owner = &owner;
    record.socket = s;
    record.event = event;
    record.events = events;
    record.stream = stream;
    const SocketId id = TheTable().Add(record);
    if (id == 0) {
      Fail(WSAEMFILE);
      closesocket(s);
      WSACloseEvent(event);
      return false;
    }
    waiter.watched.push_back(WatchOf(id, event));
    // A wait of the owner under way takes the new event in.
    waiter.Wake();
    object.impl_->socket = s;
    object.impl_->id = id;
    object.impl_->events = events;
    return true;
  }
};

namespace {

void DispatchNote(uintptr_t id, uint32_t event, int error) {
  AsyncSocket* object = common::NotedObject<TheTable>(id, [event](SocketRecord& record) {
    if (event == FD_READ) record.read_queued = false;
  });
  if (object != nullptr) SocketDispatch::Run(*object, event, error);
}

}  // namespace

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
  return SocketDispatch::Adopt(*this, s, events, stream);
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
  // The new socket inherited the listener's selection and event; selecting anew gives it its own
  // and reports what is already pending. A connection made by accepting never completes a
  // connect.
  return SocketDispatch::Adopt(connection, s, impl_->events & ~static_cast<uint32_t>(FD_CONNECT),
                               true);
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
  NoteReceive(impl_->id, received > 0 && received == length);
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
  WSAEVENT event = WSA_INVALID_EVENT;
  {
    Guard lock(common::CoreLock());
    if (const SocketRecord* record = Find(impl_->id)) {
      event = record->event;
      if (record->owner != nullptr) {
        win32::Win32Waiter& waiter = win32::WaiterOf(*record->owner);
        std::erase_if(waiter.watched,
                      [&](const win32::Watch& watch) { return watch.id == impl_->id; });
        // A wait of the owner under way lets go of the event before it is closed.
        waiter.Wake();
      }
      TheTable().Remove(impl_->id);
    }
  }
  impl_->socket = INVALID_SOCKET;
  impl_->id = 0;
  closesocket(s);
  if (event != WSA_INVALID_EVENT) WSACloseEvent(event);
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
