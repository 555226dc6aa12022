// Asynchronous sockets on non-blocking descriptors. The creating thread's waiter polls each
// socket for what it can notify next and turns readiness into notifications with the Windows
// asynchronous-select rules of platform/socket.h: a notification disarms its event until the
// call that re-enables it (Receive for read, Accept for accept, a send that would block for
// write), and a close is reported once. A socket that is armed for nothing is not polled, so
// unread data or a dead peer never keeps a wait from blocking.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/process_state.h"
#include "platform/debug.h"
#include "posix/posix.h"

namespace platform {

struct SocketDispatch {
  static void Run(AsyncSocket& s, uint32_t event, int error) { s.Notify(event, error); }
};

namespace {

using Guard = std::lock_guard<std::mutex>;
using posix::SocketId;

struct ErrnoMapping {
  int errno_value;
  SocketError error;
};

// The one translation from errno to the Windows Sockets numbering.
constexpr ErrnoMapping kErrnoToSocketError[] = {
    {EINTR, kSocketErrorInterrupted},
    {EINVAL, kSocketErrorInvalidArgument},
    {EMFILE, kSocketErrorTooManySockets},
    {ENFILE, kSocketErrorTooManySockets},
    {EAGAIN, kSocketErrorWouldBlock},
    {EINPROGRESS, kSocketErrorInProgress},
    {EBADF, kSocketErrorNotSocket},
    {ENOTSOCK, kSocketErrorNotSocket},
    {EMSGSIZE, kSocketErrorMessageSize},
    {EADDRINUSE, kSocketErrorAddressInUse},
    {EADDRNOTAVAIL, kSocketErrorAddressNotAvailable},
    {ENETDOWN, kSocketErrorNetworkDown},
    {ENETUNREACH, kSocketErrorNetworkUnreachable},
    {ECONNABORTED, kSocketErrorConnectionAborted},
    {ECONNRESET, kSocketErrorConnectionReset},
    {ENOBUFS, kSocketErrorNoBuffers},
    {ENOMEM, kSocketErrorNoBuffers},
    {EISCONN, kSocketErrorIsConnected},
    {ENOTCONN, kSocketErrorNotConnected},
    {EDESTADDRREQ, kSocketErrorNotConnected},
    {EPIPE, kSocketErrorShutDown},
    {ESHUTDOWN, kSocketErrorShutDown},
    {ETIMEDOUT, kSocketErrorTimedOut},
    {ECONNREFUSED, kSocketErrorConnectionRefused},
    {EHOSTUNREACH, kSocketErrorHostUnreachable},
    {EHOSTDOWN, kSocketErrorHostUnreachable},
};

int MapErrno(int errno_value) {
  for (const ErrnoMapping& mapping : kErrnoToSocketError) {
    if (mapping.errno_value == errno_value) return mapping.error;
  }
  char line[96];
  std::snprintf(line, sizeof line, "socket: errno %d (%s) has no socket error", errno_value,
                posix::ErrnoName(errno_value));
  DebugOutput(line);
  return kSocketErrorUnmapped;
}

thread_local int t_last_error = 0;

bool Fail(int error) {
  t_last_error = error;
  return false;
}

int FailCount(int error) {
  t_last_error = error;
  return kSocketFailed;
}

struct SocketRecord {
  AsyncSocket* object = nullptr;
  common::ThreadQueue* owner = nullptr;  // nullptr once its thread ended
  int fd = -1;
  AsyncSocket::Type type = AsyncSocket::Type::kStream;
  uint32_t events = 0;
  uint16_t port = 0;
  bool listening = false;
  bool connecting = false;
  bool connected = false;
  bool accept_armed = false;
  bool read_armed = false;
  bool write_pending = false;  // notify write once the socket takes data
  bool close_reported = false;
  bool used = false;
  uint32_t generation = 0;
};

// Every socket of the process. Lock held.
posix::SlotTable<SocketRecord>& TheTable() {
  static auto* table = common::KeptUntilRelease(new posix::SlotTable<SocketRecord>);
  return *table;
}

SocketRecord* Find(SocketId id) { return TheTable().Find(id); }

short SocketInterest(SocketId id, int* fd);
void SocketReady(SocketId id, int fd, short revents);
void SocketForget(SocketId id) { Find(id)->owner = nullptr; }

posix::Watch WatchOf(SocketId id) { return {id, SocketInterest, SocketReady, SocketForget}; }

// Adds the socket to the table and to its owner's waiter. Invalidates SocketRecord pointers.
SocketId Add(const SocketRecord& record) {
  const SocketId id = TheTable().Add(record);
  posix::WaiterOf(*record.owner).watched.push_back(WatchOf(id));
  return id;
}

void Remove(SocketId id) {
  const SocketRecord* record = Find(id);
  if (record->owner != nullptr) std::erase(posix::WaiterOf(*record->owner).watched, WatchOf(id));
  TheTable().Remove(id);
}

// What the owner polls changed: a wait of the owner under way picks it up. Costs nothing when
// the owner is the caller or not waiting.
void Rewatch(const SocketRecord& record) {
  if (record.owner != nullptr) common::QueueWaiter(*record.owner).Wake();
}

void DispatchNote(uintptr_t id, uint32_t event, int error) {
  AsyncSocket* object = common::NotedObject<TheTable>(id);
  if (object != nullptr) SocketDispatch::Run(*object, event, error);
}

void Notify(SocketId id, const SocketRecord& record, uint32_t event, int error) {
  if (record.owner == nullptr || (record.events & event) == 0) return;
  common::QueueNote(*record.owner, DispatchNote, id, event, error);
}

// `address` (nullptr or "" for all local addresses) and `port` as a socket address.
bool ToSocketAddress(const char* address, uint16_t port, sockaddr_in* out) {
  *out = sockaddr_in{};
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  if (address == nullptr || *address == '\0') {
    out->sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  return inet_pton(AF_INET, address, &out->sin_addr) == 1;
}

const sockaddr* Generic(const sockaddr_in* address) {
  return reinterpret_cast<const sockaddr*>(address);
}

// A connected stream socket is readable (`revents`): data (notify read), the end of the stream,
// or an error (notify close, once). Readiness for data alone is data; with a hang-up or an error
// the peek tells whether data still come first, and leaves them for Receive.
void StreamReadable(SocketId id, SocketRecord& record, short revents) {
  if ((revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) {
    record.read_armed = false;
    Notify(id, record, AsyncSocket::kEventRead, 0);
    return;
  }
  char byte;
  const ssize_t n = recv(record.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) {
    record.read_armed = false;
    Notify(id, record, AsyncSocket::kEventRead, 0);
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  record.close_reported = true;
  Notify(id, record, AsyncSocket::kEventClose, n == 0 ? 0 : MapErrno(errno));
}

// Receive and ReceiveFrom: re-arms the read notification, as every read call does on Windows.
int Read(SocketId id, void* buffer, int length, sockaddr_in* from) {
  SocketRecord* record = Find(id);
  if (record == nullptr) return FailCount(kSocketErrorNotSocket);
  if (length < 0 || (buffer == nullptr && length > 0)) {
    return FailCount(kSocketErrorInvalidArgument);
  }
  record->read_armed = true;
  Rewatch(*record);
  const bool datagram = record->type == AsyncSocket::Type::kDatagram;
  // MSG_TRUNC makes a datagram report its full size, and it is consumed either way.
  const int flags = datagram ? MSG_TRUNC : 0;
  socklen_t from_size = sizeof *from;
  ssize_t n;
  do {
    n = recvfrom(record->fd, buffer, static_cast<size_t>(length), flags,
                 reinterpret_cast<sockaddr*>(from), from != nullptr ? &from_size : nullptr);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return FailCount(MapErrno(errno));
  if (from != nullptr && from_size != sizeof *from) *from = sockaddr_in{};
  if (datagram && n > length) return FailCount(kSocketErrorMessageSize);
  return static_cast<int>(n);
}

// Send and SendTo: a send that could not take everything arms the write notification.
int Write(SocketId id, const void* data, int length, const sockaddr_in* to) {
  SocketRecord* record = Find(id);
  if (record == nullptr) return FailCount(kSocketErrorNotSocket);
  if (length < 0 || (data == nullptr && length > 0)) {
    return FailCount(kSocketErrorInvalidArgument);
  }
  ssize_t n;
  do {
    n = sendto(record->fd, data, static_cast<size_t>(length), MSG_NOSIGNAL, Generic(to),
               to != nullptr ? sizeof *to : 0);
  } while (n < 0 && errno == EINTR);
  const int error = n < 0 ? errno : 0;
  if (error == EAGAIN || (n >= 0 && n < length)) {
    record->write_pending = true;
    Rewatch(*record);
  }
  if (n < 0) return FailCount(MapErrno(error));
  return static_cast<int>(n);
}

// The poll events socket `id` wants now (0: none) and its fd.
short SocketInterest(SocketId id, int* fd) {
  const SocketRecord* record = Find(id);
  if (record == nullptr) return 0;
  *fd = record->fd;
  if (record->listening) {
    return record->accept_armed && (record->events & AsyncSocket::kEventAccept) != 0 ? POLLIN : 0;
  }
  if (record->connecting) return POLLOUT;
  short events = 0;
  if (record->write_pending && (record->events & AsyncSocket::kEventWrite) != 0) events |= POLLOUT;
  if (!record->read_armed) return events;
  if (record->type == AsyncSocket::Type::kDatagram) {
    if ((record->events & AsyncSocket::kEventRead) != 0) events |= POLLIN;
  } else if (record->connected && !record->close_reported &&
             (record->events & (AsyncSocket::kEventRead | AsyncSocket::kEventClose)) != 0) {
    events |= POLLIN | POLLRDHUP;
  }
  return events;
}

void SocketReady(SocketId id, int fd, short revents) {
  SocketRecord* record = Find(id);
  if (record == nullptr || record->fd != fd) return;
  if (record->listening) {
    if (!record->accept_armed) return;
    record->accept_armed = false;
    Notify(id, *record, AsyncSocket::kEventAccept, 0);
    return;
  }
  if (record->connecting) {
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    record->connecting = false;
    record->connected = error == 0;
    Notify(id, *record, AsyncSocket::kEventConnect, error == 0 ? 0 : MapErrno(error));
    if (error == 0) Notify(id, *record, AsyncSocket::kEventWrite, 0);
    return;
  }
  if (record->write_pending && (revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
    record->write_pending = false;
    Notify(id, *record, AsyncSocket::kEventWrite, 0);
  }
  if (!record->read_armed || (revents & (POLLIN | POLLRDHUP | POLLERR | POLLHUP)) == 0) return;
  if (record->type == AsyncSocket::Type::kDatagram) {
    record->read_armed = false;
    Notify(id, *record, AsyncSocket::kEventRead, 0);
  } else if (record->connected && !record->close_reported) {
    StreamReadable(id, *record, revents);
  }
}

}  // namespace

struct AsyncSocket::Impl {
  SocketId id = 0;
};

bool SocketStartup() { return true; }

int SocketLastError() { return t_last_error; }

AsyncSocket::AsyncSocket() : impl_(std::make_unique<Impl>()) {}

AsyncSocket::~AsyncSocket() { Close(); }

bool AsyncSocket::Create(uint16_t port, Type type, uint32_t events, const char* address) {
  common::ThreadQueue& owner = common::CurrentQueue();
  if (IsOpen()) return Fail(kSocketErrorInvalidArgument);
  sockaddr_in bound;
  if (!ToSocketAddress(address, port, &bound)) return Fail(kSocketErrorInvalidArgument);
  const bool stream = type == Type::kStream;
  const int fd =
      socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(MapErrno(errno));
  // Lets a listener bind again while connections of its predecessor sit in TIME_WAIT; Linux
  // still refuses a second live listener. Not on datagram sockets, where it would share ports.
  const int on = 1;
  if (stream) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t size = sizeof bound;
  if (bind(fd, Generic(&bound), sizeof bound) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
    const int error = errno;
    close(fd);
    return Fail(MapErrno(error));
  }
  Guard lock(common::CoreLock());
  SocketRecord record;
  record.object = this;
  record.owner = &owner;
  record.fd = fd;
  record.type = type;
  record.events = events;
  record.port = ntohs(bound.sin_port);
  record.read_armed = true;
  // A datagram socket can send at once, and Windows says so right away.
  record.write_pending = !stream;
  impl_->id = Add(record);
  return true;
}

bool AsyncSocket::Listen(int backlog) {
  Guard lock(common::CoreLock());
  SocketRecord* record = Find(impl_->id);
  if (record == nullptr) return Fail(kSocketErrorNotSocket);
  if (record->type != Type::kStream || record->connected || record->connecting) {
    return Fail(kSocketErrorInvalidArgument);
  }
  if (listen(record->fd, backlog) != 0) return Fail(MapErrno(errno));
  record->listening = true;
  record->accept_armed = true;
  Rewatch(*record);
  return true;
}

bool AsyncSocket::Accept(AsyncSocket& connection) {
  common::ThreadQueue& owner = common::CurrentQueue();
  Guard lock(common::CoreLock());
  SocketRecord* listener = Find(impl_->id);
  if (listener == nullptr) return Fail(kSocketErrorNotSocket);
  if (!listener->listening || Find(connection.impl_->id) != nullptr) {
    return Fail(kSocketErrorInvalidArgument);
  }
  listener->accept_armed = true;
  Rewatch(*listener);
  int fd;
  do {
    fd = accept4(listener->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(MapErrno(errno));
  SocketRecord record;
  record.object = &connection;
  record.owner = &owner;
  record.fd = fd;
  record.type = Type::kStream;
  record.events = listener->events;
  record.port = listener->port;
  record.connected = true;
  record.read_armed = true;
  // An accepted connection can send at once, and Windows says so right away.
  record.write_pending = true;
  connection.impl_->id = Add(record);
  return true;
}

bool AsyncSocket::Connect(const char* address, uint16_t port) {
  Guard lock(common::CoreLock());
  SocketRecord* record = Find(impl_->id);
  if (record == nullptr) return Fail(kSocketErrorNotSocket);
  if (record->type != Type::kStream || record->listening) {
    return Fail(kSocketErrorInvalidArgument);
  }
  if (record->connected || record->connecting) return Fail(kSocketErrorIsConnected);
  sockaddr_in peer;
  if (address == nullptr || !ToSocketAddress(address, port, &peer)) {
    return Fail(kSocketErrorInvalidArgument);
  }
  // Even a connection made at once is reported through the poll, as OnConnect and OnSend.
  if (connect(record->fd, Generic(&peer), sizeof peer) != 0 && errno != EINPROGRESS &&
      errno != EINTR) {
    return Fail(MapErrno(errno));
  }
  record->connecting = true;
  Rewatch(*record);
  return true;
}

int AsyncSocket::Send(const void* data, int length) {
  Guard lock(common::CoreLock());
  return Write(impl_->id, data, length, nullptr);
}

int AsyncSocket::SendTo(const void* data, int length, const char* address, uint16_t port) {
  sockaddr_in to;
  if (address == nullptr || !ToSocketAddress(address, port, &to)) {
    return FailCount(kSocketErrorInvalidArgument);
  }
  Guard lock(common::CoreLock());
  return Write(impl_->id, data, length, &to);
}

int AsyncSocket::Receive(void* buffer, int length) {
  Guard lock(common::CoreLock());
  return Read(impl_->id, buffer, length, nullptr);
}

int AsyncSocket::ReceiveFrom(void* buffer, int length, char* address, size_t address_size,
                             uint16_t* port) {
  sockaddr_in from{};
  int n;
  {
    Guard lock(common::CoreLock());
    n = Read(impl_->id, buffer, length, &from);
  }
  if (n == kSocketFailed && t_last_error != kSocketErrorMessageSize) return n;
  // The sender of a datagram too large is still told, as on Windows.
  char text[INET_ADDRSTRLEN] = "";
  if (from.sin_family == AF_INET) inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  if (address != nullptr && address_size > 0) std::snprintf(address, address_size, "%s", text);
  if (port != nullptr) *port = ntohs(from.sin_port);
  return n;
}

bool AsyncSocket::ShutDown(Shutdown how) {
  Guard lock(common::CoreLock());
  const SocketRecord* record = Find(impl_->id);
  if (record == nullptr) return Fail(kSocketErrorNotSocket);
  const int native = how == Shutdown::kReceive ? SHUT_RD
                     : how == Shutdown::kSend  ? SHUT_WR
                                               : SHUT_RDWR;
  if (shutdown(record->fd, native) != 0) return Fail(MapErrno(errno));
  return true;
}

bool AsyncSocket::SetOption(Option option, int32_t value) {
  Guard lock(common::CoreLock());
  const SocketRecord* record = Find(impl_->id);
  if (record == nullptr) return Fail(kSocketErrorNotSocket);
  int result = 0;
  switch (option) {
    case Option::kDontLinger: {
      // As on Windows, lingering resumes with the linger time set before (none by default).
      linger current{};
      socklen_t size = sizeof current;
      getsockopt(record->fd, SOL_SOCKET, SO_LINGER, &current, &size);
      current.l_onoff = value == 0 ? 1 : 0;
      result = setsockopt(record->fd, SOL_SOCKET, SO_LINGER, &current, sizeof current);
      break;
    }
    case Option::kSendBuffer:
      result = setsockopt(record->fd, SOL_SOCKET, SO_SNDBUF, &value, sizeof value);
      break;
    case Option::kReceiveBuffer:
      result = setsockopt(record->fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof value);
      break;
    case Option::kDontRoute:
      result = setsockopt(record->fd, SOL_SOCKET, SO_DONTROUTE, &value, sizeof value);
      break;
    case Option::kReceiveTimeout: {
      if (value < 0) return Fail(kSocketErrorInvalidArgument);
      const timeval timeout{value / 1000, (value % 1000) * 1000};
      result = setsockopt(record->fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      break;
    }
    case Option::kMaxSegment:
      result = setsockopt(record->fd, IPPROTO_TCP, TCP_MAXSEG, &value, sizeof value);
      break;
    default:
      return Fail(kSocketErrorInvalidArgument);
  }
  if (result != 0) return Fail(MapErrno(errno));
  return true;
}

void AsyncSocket::Close() {
  int fd;
  {
    Guard lock(common::CoreLock());
    const SocketId id = std::exchange(impl_->id, 0);
    const SocketRecord* record = Find(id);
    if (record == nullptr) return;
    fd = record->fd;
    // A wait of the owner under way holds the descriptor until it returns.
    Rewatch(*record);
    Remove(id);
  }
  // Outside the lock: a lingering close blocks.
  close(fd);
}

bool AsyncSocket::IsOpen() const {
  Guard lock(common::CoreLock());
  return Find(impl_->id) != nullptr;
}

uint16_t AsyncSocket::LocalPort() const {
  Guard lock(common::CoreLock());
  const SocketRecord* record = Find(impl_->id);
  return record != nullptr ? record->port : 0;
}

std::string AsyncSocket::LocalAddress() const {
  int fd = -1;
  {
    Guard lock(common::CoreLock());
    if (const SocketRecord* record = Find(impl_->id)) fd = record->fd;
  }
  sockaddr_in local{};
  socklen_t size = sizeof local;
  char text[INET_ADDRSTRLEN] = "";
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
      inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) {
    return {};
  }
  return text;
}

}  // namespace platform
