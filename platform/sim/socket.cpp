// The in-memory network: one host on which every address is local. Streams and datagrams move
// as scheduled events (the network latency later), never inside the call that sent them, and
// notifications follow the Windows asynchronous-select rules of platform/socket.h.
#include "platform/socket.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "common/queue.h"
#include "platform/sim.h"
#include "sim/world.h"

namespace platform {

struct SocketDispatch {
  static void Run(AsyncSocket& s, uint32_t event, int error) { s.Notify(event, error); }
};

namespace {

using Guard = std::lock_guard<std::mutex>;
using Bytes = std::vector<uint8_t>;
using SocketId = uint64_t;

constexpr uint16_t kFirstEphemeralPort = 49152;
constexpr const char* kLoopback = "127.0.0.1";

struct Datagram {
  Bytes data;
  std::string from_address;
  uint16_t from_port;
};

struct SimSocket {
  AsyncSocket* object = nullptr;  // none for a connection not yet accepted
  common::ThreadQueue* owner = nullptr;
  AsyncSocket::Type type = AsyncSocket::Type::kStream;
  uint32_t events = 0;
  std::string address;  // bound address; empty: all local addresses
  uint16_t port = 0;
  bool listening = false;
  size_t backlog = 0;
  std::deque<SocketId> waiting;  // connections not yet accepted
  bool accept_armed = true;
  SocketId peer = 0;
  bool connected = false;
  bool connecting = false;
  bool peer_closed = false;
  bool close_reported = false;
  bool send_shut = false;
  std::deque<uint8_t> stream;
  std::deque<Datagram> datagrams;
  bool read_armed = true;
};

struct Network {
  std::map<SocketId, SimSocket> sockets;
  SocketId next_id = 1;
  uint16_t next_port = kFirstEphemeralPort;
  std::vector<sim::SocketFault> faults;  // in the order they were set
  uint32_t stream_send_limit = 0;        // 0: none
};

Network& TheNetwork() {
  static Network* network = new Network;
  return *network;
}

thread_local int t_last_error = 0;

int Fail(int error) {
  t_last_error = error;
  return kSocketFailed;
}

// Trace names of sim::SocketCall, in its order.
constexpr const char* kCallNames[] = {"create",     "listen",  "accept",
                                      "set option", "receive", "send"};

// The error of the oldest fault in force that matches this call, which uses it up by one; 0 when
// none does. Lock held.
int InjectedError(sim::SocketCall call, uint16_t port,
                  std::optional<AsyncSocket::Option> option = std::nullopt) {
  auto& faults = TheNetwork().faults;
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->call != call || (it->port != 0 && it->port != port) ||
        (it->option.has_value() && it->option != option)) {
      continue;
    }
    if (it->pass_first > 0) {
      --it->pass_first;
      return 0;
    }
    const int error = it->error;
    if (--it->count == 0) faults.erase(it);
    sim::TraceLine(std::string("net fail ") + kCallNames[static_cast<size_t>(call)] + " port " +
                   std::to_string(port) + " error " + std::to_string(error));
    return error;
  }
  // The sweep's call and the error the system gives it, in the order of sim::SocketCall.
  constexpr struct {
    sim::FailableCall call;
    int error;
  } kSwept[] = {{sim::FailableCall::kSocketCreate, kSocketErrorAddressInUse},
                {sim::FailableCall::kSocketListen, kSocketErrorNoBuffers},
                {sim::FailableCall::kSocketAccept, kSocketErrorConnectionReset},
                {sim::FailableCall::kSocketSetOption, kSocketErrorInvalidArgument},
                {sim::FailableCall::kSocketReceive, kSocketErrorConnectionReset},
                {sim::FailableCall::kSocketSend, kSocketErrorNoBuffers}};
  const auto& swept = kSwept[static_cast<size_t>(call)];
  if (sim::SocketCallFails(swept.call, port)) {
    sim::TraceLine(std::string("sweep fail ") + kCallNames[static_cast<size_t>(call)] + " port " +
                   std::to_string(port));
    return swept.error;
  }
  return 0;
}

SimSocket* Find(SocketId id) {
  auto& sockets = TheNetwork().sockets;
  const auto it = sockets.find(id);
  return it == sockets.end() ? nullptr : &it->second;
}

void DispatchNote(uintptr_t id, uint32_t event, int error) {
  AsyncSocket* object = nullptr;
  {
    Guard lock(common::CoreLock());
    const SimSocket* socket = Find(id);
    if (socket == nullptr || socket->owner != &common::CurrentQueue()) return;
    object = socket->object;
  }
  if (object != nullptr) SocketDispatch::Run(*object, event, error);
}

// Queues a notification when the socket asked for it. Lock held.
void QueueEvent(SocketId id, SimSocket& socket, uint32_t event, int error) {
  if (socket.object == nullptr || socket.owner == nullptr || (socket.events & event) == 0) return;
  common::QueueNote(*socket.owner, DispatchNote, id, event, error);
}

bool HasData(const SimSocket& s) { return !s.stream.empty() || !s.datagrams.empty(); }

// After a read: notify again while data is left, else wait for the next arrival.
void Rearm(SocketId id, SimSocket& socket) {
  socket.read_armed = !HasData(socket);
  if (!socket.read_armed) QueueEvent(id, socket, AsyncSocket::kEventRead, 0);
}

void Arrived(SocketId id, SimSocket& socket) {
  if (socket.read_armed) {
    socket.read_armed = false;
    QueueEvent(id, socket, AsyncSocket::kEventRead, 0);
  }
}

void PeerClosed(SocketId id) {
  SimSocket* socket = Find(id);
  if (socket == nullptr || socket->peer_closed) return;
  socket->peer_closed = true;
  sim::TraceLine("net close -> " + std::to_string(id));
  if (!socket->close_reported) {
    socket->close_reported = true;
    QueueEvent(id, *socket, AsyncSocket::kEventClose, 0);
  }
}

// Ends the connection seen from `id`: the peer learns of it one latency later. Lock held.
void SendFin(SimSocket& socket) {
  if (socket.send_shut || socket.peer == 0) return;
  socket.send_shut = true;
  const SocketId peer = socket.peer;
  sim::Schedule(sim::TheWorld().latency_ms, [peer] { PeerClosed(peer); });
}

SocketId Listener(const char* address, uint16_t port) {
  for (const auto& [id, s] : TheNetwork().sockets) {
    if (s.listening && s.port == port && (s.address.empty() || s.address == address)) return id;
  }
  return 0;
}

// The socket a datagram for address:port reaches: a socket bound to that address first, else one
// bound to all addresses.
std::pair<SocketId, SimSocket*> DatagramTarget(const std::string& address, uint16_t port) {
  std::pair<SocketId, SimSocket*> wildcard{0, nullptr};
  for (auto& [id, s] : TheNetwork().sockets) {
    if (s.type != AsyncSocket::Type::kDatagram || s.port != port) continue;
    if (s.address == address) return {id, &s};
    if (s.address.empty() && wildcard.second == nullptr) wildcard = {id, &s};
  }
  return wildcard;
}

bool PortTaken(AsyncSocket::Type type, const std::string& address, uint16_t port) {
  for (const auto& [id, s] : TheNetwork().sockets) {
    if (s.type == type && s.port == port && s.address == address && s.object != nullptr) {
      return true;
    }
  }
  return false;
}

void Connected(SocketId client_id, SocketId listener_id) {
  SimSocket* client = Find(client_id);
  if (client == nullptr || !client->connecting) return;
  client->connecting = false;
  SimSocket* listener = Find(listener_id);
  if (listener == nullptr || !listener->listening ||
      listener->waiting.size() >= listener->backlog) {
    sim::TraceLine("net refuse " + std::to_string(client_id));
    QueueEvent(client_id, *client, AsyncSocket::kEventConnect, kSocketErrorConnectionRefused);
    return;
  }
  Network& net = TheNetwork();
  const SocketId server_id = net.next_id++;
  SimSocket& server = net.sockets[server_id];
  server.type = AsyncSocket::Type::kStream;
  server.address = listener->address;
  server.port = listener->port;
  server.events = listener->events;
  server.peer = client_id;
  server.connected = true;
  client = Find(client_id);
  listener = Find(listener_id);
  client->peer = server_id;
  client->connected = true;
  listener->waiting.push_back(server_id);
  sim::TraceLine("net connect " + std::to_string(client_id) + " -> " + std::to_string(server_id));
  QueueEvent(client_id, *client, AsyncSocket::kEventConnect, 0);
  QueueEvent(client_id, *client, AsyncSocket::kEventWrite, 0);
  if (listener->accept_armed) {
    listener->accept_armed = false;
    QueueEvent(listener_id, *listener, AsyncSocket::kEventAccept, 0);
  }
}

// The error of a receive that a fault makes fail, which takes nothing: the socket is notified
// again while data waits. 0 when no fault matches. Lock held.
int InjectedReceiveError(SocketId id, SimSocket& socket) {
  const int error = InjectedError(sim::SocketCall::kReceive, socket.port);
  if (error != 0) Rearm(id, socket);
  return error;
}

// Takes the oldest datagram into `buffer`, with its sender when asked for; one longer than
// `length` is discarded. Lock held.
int TakeDatagram(SocketId id, SimSocket& socket, void* buffer, int length, char* address,
                 size_t address_size, uint16_t* port) {
  if (socket.datagrams.empty()) {
    socket.read_armed = true;
    return Fail(kSocketErrorWouldBlock);
  }
  Datagram datagram = std::move(socket.datagrams.front());
  socket.datagrams.pop_front();
  Rearm(id, socket);
  if (address != nullptr && address_size > 0) {
    std::snprintf(address, address_size, "%s", datagram.from_address.c_str());
  }
  if (port != nullptr) *port = datagram.from_port;
  if (datagram.data.size() > static_cast<size_t>(length)) return Fail(kSocketErrorMessageSize);
  std::memcpy(buffer, datagram.data.data(), datagram.data.size());
  return static_cast<int>(datagram.data.size());
}

}  // namespace

struct AsyncSocket::Impl {
  SocketId id = 0;
};

namespace sim {

void ForgetSocketsOf(const common::ThreadQueue& queue) {
  for (auto& [id, s] : TheNetwork().sockets) {
    if (s.owner == &queue) s.owner = nullptr;
  }
}

size_t LiveSockets() { return TheNetwork().sockets.size(); }

void ResetNetwork() {
  Network& net = TheNetwork();
  net.sockets.clear();
  net.next_id = 1;
  net.next_port = kFirstEphemeralPort;
  net.faults.clear();
  net.stream_send_limit = 0;
}

void FailSocketCalls(const SocketFault& fault) {
  Guard lock(common::CoreLock());
  if (fault.count == 0 || fault.error == 0) return;
  TheNetwork().faults.push_back(fault);
}

void SetStreamSendLimit(uint32_t bytes) {
  Guard lock(common::CoreLock());
  TheNetwork().stream_send_limit = bytes;
}

}  // namespace sim

bool SocketStartup() {
  Guard lock(common::CoreLock());
  return !sim::TheWorld().socket_startup_fails;
}

int SocketLastError() { return t_last_error; }

AsyncSocket::AsyncSocket() : impl_(std::make_unique<Impl>()) {}

AsyncSocket::~AsyncSocket() { Close(); }

bool AsyncSocket::Create(uint16_t port, Type type, uint32_t events, const char* address) {
  common::ThreadQueue& owner = common::CurrentQueue();
  Guard lock(common::CoreLock());
  if (impl_->id != 0) return Fail(kSocketErrorInvalidArgument) == 0;
  if (const int error = InjectedError(sim::SocketCall::kCreate, port)) return Fail(error) == 0;
  Network& net = TheNetwork();
  const std::string bound =
      address != nullptr && std::strcmp(address, "0.0.0.0") != 0 ? address : "";
  if (port == 0) {
    do {
      port = net.next_port++;
    } while (PortTaken(type, bound, port));
  } else if (PortTaken(type, bound, port)) {
    return Fail(kSocketErrorAddressInUse) == 0;
  }
  const SocketId id = net.next_id++;
  SimSocket& socket = net.sockets[id];
  socket.object = this;
  socket.owner = &owner;
  socket.type = type;
  socket.events = events;
  socket.address = bound;
  socket.port = port;
  impl_->id = id;
  return true;
}

bool AsyncSocket::Listen(int backlog) {
  Guard lock(common::CoreLock());
  SimSocket* socket = Find(impl_->id);
  if (socket == nullptr || socket->type != Type::kStream || socket->connected) {
    return Fail(kSocketErrorInvalidArgument) == 0;
  }
  if (const int error = InjectedError(sim::SocketCall::kListen, socket->port)) {
    return Fail(error) == 0;
  }
  socket->listening = true;
  socket->backlog = static_cast<size_t>(std::max(backlog, 1));
  return true;
}

bool AsyncSocket::Accept(AsyncSocket& connection) {
  common::ThreadQueue& owner = common::CurrentQueue();
  Guard lock(common::CoreLock());
  SimSocket* listener = Find(impl_->id);
  if (listener == nullptr || !listener->listening) return Fail(kSocketErrorInvalidArgument) == 0;
  if (connection.impl_->id != 0) return Fail(kSocketErrorInvalidArgument) == 0;
  if (const int error = InjectedError(sim::SocketCall::kAccept, listener->port)) {
    listener->accept_armed = listener->waiting.empty();
    if (!listener->accept_armed) QueueEvent(impl_->id, *listener, kEventAccept, 0);
    return Fail(error) == 0;
  }
  if (listener->waiting.empty()) {
    listener->accept_armed = true;
    return Fail(kSocketErrorWouldBlock) == 0;
  }
  const SocketId id = listener->waiting.front();
  listener->waiting.pop_front();
  listener->accept_armed = listener->waiting.empty();
  if (!listener->accept_armed) QueueEvent(impl_->id, *listener, kEventAccept, 0);
  SimSocket* accepted = Find(id);
  accepted->object = &connection;
  accepted->owner = &owner;
  connection.impl_->id = id;
  QueueEvent(id, *accepted, kEventWrite, 0);
  // What came before the accept waits to be read; so does a close that came meanwhile.
  if (HasData(*accepted)) Arrived(id, *accepted);
  if (accepted->peer_closed && !accepted->close_reported) {
    accepted->close_reported = true;
    QueueEvent(id, *accepted, kEventClose, 0);
  }
  return true;
}

bool AsyncSocket::Connect(const char* address, uint16_t port) {
  Guard lock(common::CoreLock());
  SimSocket* socket = Find(impl_->id);
  if (socket == nullptr || socket->type != Type::kStream || socket->listening) {
    return Fail(kSocketErrorInvalidArgument) == 0;
  }
  if (socket->connected || socket->connecting) return Fail(kSocketErrorIsConnected) == 0;
  socket->connecting = true;
  const SocketId listener_id = Listener(address != nullptr ? address : kLoopback, port);
  const SocketId id = impl_->id;
  sim::Schedule(sim::TheWorld().latency_ms, [id, listener_id] { Connected(id, listener_id); });
  return true;
}

int AsyncSocket::Send(const void* data, int length) {
  Guard lock(common::CoreLock());
  SimSocket* socket = Find(impl_->id);
  if (socket == nullptr) return Fail(kSocketErrorNotSocket);
  if (length < 0 || (data == nullptr && length > 0)) return Fail(kSocketErrorInvalidArgument);
  if (const int error = InjectedError(sim::SocketCall::kSend, socket->port)) return Fail(error);
  if (socket->type == Type::kDatagram) return Fail(kSocketErrorNotConnected);
  if (socket->send_shut) return Fail(kSocketErrorShutDown);
  if (!socket->connected) return Fail(kSocketErrorNotConnected);
  const uint32_t limit = TheNetwork().stream_send_limit;
  const int taken =
      limit != 0 && static_cast<uint32_t>(length) > limit ? static_cast<int>(limit) : length;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const SocketId id = impl_->id;
  const SocketId peer = socket->peer;
  sim::Schedule(sim::TheWorld().latency_ms, [id, peer, cut = taken < length,
                                             payload = Bytes(bytes, bytes + taken)] {
    sim::TraceLine("net " + std::to_string(payload.size()) + " bytes -> " + std::to_string(peer));
    // The sender of a cut send learns that there is room again.
    SimSocket* sender = Find(id);
    if (cut && sender != nullptr) QueueEvent(id, *sender, kEventWrite, 0);
    SimSocket* target = Find(peer);
    if (target == nullptr || target->peer_closed) return;
    target->stream.insert(target->stream.end(), payload.begin(), payload.end());
    Arrived(peer, *target);
  });
  return taken;
}

int AsyncSocket::SendTo(const void* data, int length, const char* address, uint16_t port) {
  Guard lock(common::CoreLock());
  SimSocket* socket = Find(impl_->id);
  if (socket == nullptr) return Fail(kSocketErrorNotSocket);
  if (length < 0 || (data == nullptr && length > 0) || address == nullptr) {
    return Fail(kSocketErrorInvalidArgument);
  }
  if (const int error = InjectedError(sim::SocketCall::kSend, socket->port)) return Fail(error);
  if (socket->type != Type::kDatagram) return Fail(kSocketErrorIsConnected);
  const auto* bytes = static_cast<const uint8_t*>(data);
  Datagram datagram{Bytes(bytes, bytes + length),
                    socket->address.empty() ? kLoopback : socket->address, socket->port};
  sim::Schedule(sim::TheWorld().latency_ms,
                [to = std::string(address), port, datagram = std::move(datagram)]() mutable {
                  const auto [id, target] = DatagramTarget(to, port);
                  sim::TraceLine("net datagram " + std::to_string(datagram.data.size()) +
                                 " bytes " + datagram.from_address + " -> " + to);
                  if (target == nullptr || target->object == nullptr) return;
                  target->datagrams.push_back(std::move(datagram));
                  Arrived(id, *target);
                });
  return length;
}

int AsyncSocket::Receive(void* buffer, int length) {
  Guard lock(common::CoreLock());
  SimSocket* socket = Find(impl_->id);
  if (socket == nullptr) return Fail(kSocketErrorNotSocket);
  if (length < 0 || (buffer == nullptr && length > 0)) return Fail(kSocketErrorInvalidArgument);
  if (const int error = InjectedReceiveError(impl_->id, *socket)) return Fail(error);
  if (socket->type == Type::kDatagram) {
    return TakeDatagram(impl_->id, *socket, buffer, length, nullptr, 0, nullptr);
  }
  if (socket->stream.empty()) {
    socket->read_armed = true;
    if (socket->peer_closed) return 0;
    return Fail(socket->connected ? kSocketErrorWouldBlock : kSocketErrorNotConnected);
  }
  const size_t count = std::min(socket->stream.size(), static_cast<size_t>(length));
  std::copy_n(socket->stream.begin(), count, static_cast<uint8_t*>(buffer));
  socket->stream.erase(socket->stream.begin(), socket->stream.begin() + static_cast<long>(count));
  Rearm(impl_->id, *socket);
  return static_cast<int>(count);
}

int AsyncSocket::ReceiveFrom(void* buffer, int length, char* address, size_t address_size,
                             uint16_t* port) {
  Guard lock(common::CoreLock());
  SimSocket* socket = Find(impl_->id);
  if (socket == nullptr) return Fail(kSocketErrorNotSocket);
  if (length < 0 || (buffer == nullptr && length > 0)) return Fail(kSocketErrorInvalidArgument);
  if (socket->type != Type::kDatagram) return Fail(kSocketErrorInvalidArgument);
  if (const int error = InjectedReceiveError(impl_->id, *socket)) return Fail(error);
  return TakeDatagram(impl_->id, *socket, buffer, length, address, address_size, port);
}

bool AsyncSocket::ShutDown(Shutdown how) {
  Guard lock(common::CoreLock());
  SimSocket* socket = Find(impl_->id);
  if (socket == nullptr) return Fail(kSocketErrorNotSocket) == 0;
  if (socket->type == Type::kStream && !socket->connected && !socket->listening) {
    return Fail(kSocketErrorNotConnected) == 0;
  }
  if (how != Shutdown::kReceive) SendFin(*socket);
  return true;
}

bool AsyncSocket::SetOption(Option option, int32_t) {
  Guard lock(common::CoreLock());
  const SimSocket* socket = Find(impl_->id);
  if (socket == nullptr) return Fail(kSocketErrorNotSocket) == 0;
  if (const int error = InjectedError(sim::SocketCall::kSetOption, socket->port, option)) {
    return Fail(error) == 0;
  }
  return true;
}

void AsyncSocket::Close() {
  Guard lock(common::CoreLock());
  const SocketId id = std::exchange(impl_->id, 0);
  SimSocket* socket = Find(id);
  if (socket == nullptr) return;
  SendFin(*socket);
  // Connections that were never accepted go with their listener.
  for (const SocketId waiting : socket->waiting) {
    SimSocket* pending = Find(waiting);
    if (pending != nullptr) SendFin(*pending);
    TheNetwork().sockets.erase(waiting);
  }
  TheNetwork().sockets.erase(id);
}

bool AsyncSocket::IsOpen() const {
  Guard lock(common::CoreLock());
  return Find(impl_->id) != nullptr;
}

uint16_t AsyncSocket::LocalPort() const {
  Guard lock(common::CoreLock());
  const SimSocket* socket = Find(impl_->id);
  return socket != nullptr ? socket->port : 0;
}

// Every address is local on the one simulated host; a socket bound to all of them reports so.
std::string AsyncSocket::LocalAddress() const {
  Guard lock(common::CoreLock());
  const SimSocket* socket = Find(impl_->id);
  if (socket == nullptr) return {};
  return socket->address.empty() ? "0.0.0.0" : socket->address;
}

}  // namespace platform
