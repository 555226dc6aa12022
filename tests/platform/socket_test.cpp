// Asynchronous sockets on loopback: notifications arrive once, in order, on the creating thread;
// datagrams keep their sender.
#include "platform/socket.h"

#include <atomic>
#include <string>

#include "platform/clock.h"
#include "platform/pump.h"
#include "platform/thread.h"
#include "suite.h"

namespace suite {
namespace {

using platform::AsyncSocket;
constexpr const char* kLoopback = "127.0.0.1";

// A socket that counts its notifications and the threads they came on. When `drain` is set it
// reads everything on OnReceive and OnClose, as the system's sockets do.
class CountingSocket : public AsyncSocket {
 public:
  explicit CountingSocket(bool drain = true) : drain_(drain) {}

  std::atomic<int> accepts{0}, receives{0}, closes{0}, connects{0};
  std::atomic<int> connect_error{-1};
  std::atomic<bool> peer_gone{false};
  std::atomic<bool> off_thread{false};  // a notification came on a thread other than `owner`
  std::thread::id owner = std::this_thread::get_id();
  std::string bytes;
  CountingSocket* accept_into = nullptr;

  void Drain() {
    char buffer[256];
    for (;;) {
      const int n = Receive(buffer, sizeof buffer);
      if (n == 0) peer_gone = true;
      if (n <= 0) return;
      bytes.append(buffer, static_cast<size_t>(n));
    }
  }

 protected:
  void OnAccept(int) override {
    Note();
    ++accepts;
    if (accept_into != nullptr) Accept(*accept_into);
  }
  void OnReceive(int) override {
    Note();
    ++receives;
    if (drain_) Drain();
  }
  void OnClose(int) override {
    Note();
    ++closes;
    if (drain_) Drain();
  }
  void OnConnect(int error) override {
    Note();
    ++connects;
    connect_error = error;
  }

 private:
  void Note() {
    if (std::this_thread::get_id() != owner) off_thread = true;
  }
  bool drain_;
};

class SocketTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_TRUE(platform::SocketStartup());
  }

  // A listener on a free loopback port.
  static void Listen(CountingSocket& listener) {
    ASSERT_TRUE(listener.Create(0, AsyncSocket::Type::kStream, AsyncSocket::kEventsAll, kLoopback))
        << platform::SocketLastError();
    ASSERT_NE(listener.LocalPort(), 0);
    ASSERT_TRUE(listener.Listen(5));
  }

  // Connects `client` to `port` on the calling thread, pumping until OnConnect.
  static void Connect(CountingSocket& client, uint16_t port) {
    ASSERT_TRUE(client.Create(0, AsyncSocket::Type::kStream, AsyncSocket::kEventsAll));
    ASSERT_TRUE(client.Connect(kLoopback, port)) << platform::SocketLastError();
    ASSERT_TRUE(PumpUntil([&] { return client.connects > 0; }));
    ASSERT_EQ(client.connect_error, 0);
  }
};

TEST_F(SocketTest, StreamNotificationsComeOnceOnTheCreatingThread) {
  CountingSocket listener;
  CountingSocket connection;
  listener.accept_into = &connection;
  Listen(listener);
  const uint16_t port = listener.LocalPort();

  // The client lives on another thread, which pumps its own notifications.
  std::atomic<bool> client_ok{false};
  std::atomic<bool> client_off_thread{true};
  platform::Thread peer;
  ASSERT_TRUE(peer.Start([&] {
    CountingSocket client;
    if (!client.Create(0, AsyncSocket::Type::kStream, AsyncSocket::kEventsAll)) return;
    if (!client.Connect(kLoopback, port)) return;
    if (!PumpUntil([&] { return client.connects > 0; }) || client.connect_error != 0) return;
    for (const char* chunk : {"hello", " ", "world"}) {
      const int length = static_cast<int>(std::char_traits<char>::length(chunk));
      if (client.Send(chunk, length) != length) return;
      platform::Sleep(30);
    }
    client.Close();
    client_off_thread = client.off_thread.load();
    client_ok = true;
  }));

  EXPECT_TRUE(PumpUntil([&] { return connection.peer_gone && connection.closes > 0; }));
  peer.Join();
  PumpFor(200);
  EXPECT_TRUE(client_ok);
  EXPECT_FALSE(client_off_thread) << "OnConnect came on another thread than the client's";
  EXPECT_EQ(connection.bytes, "hello world");
  EXPECT_EQ(listener.accepts, 1);
  EXPECT_EQ(connection.closes, 1);
  EXPECT_GE(connection.receives, 1);
  EXPECT_FALSE(listener.off_thread);
  EXPECT_FALSE(connection.off_thread) << "notifications came on another thread";
}

TEST_F(SocketTest, ReadNotificationWaitsForTheNextReceive) {
  CountingSocket listener;
  CountingSocket connection(/*drain=*/false);
  listener.accept_into = &connection;
  Listen(listener);
  CountingSocket client;
  Connect(client, listener.LocalPort());
  ASSERT_TRUE(PumpUntil([&] { return connection.IsOpen(); }));

  for (const char* chunk : {"abc", "def", "ghi"}) {
    ASSERT_EQ(client.Send(chunk, 3), 3);
    PumpFor(30);
  }
  PumpFor(200);
  EXPECT_EQ(connection.receives, 1) << "repeated before the socket was read";

  // A read that leaves data behind brings the next notification.
  char two[2];
  ASSERT_EQ(connection.Receive(two, sizeof two), 2);
  EXPECT_TRUE(PumpUntil([&] { return connection.receives == 2; }));
  connection.Drain();
  EXPECT_EQ(std::string(two, 2) + connection.bytes, "abcdefghi");

  // Once drained, only new data brings one more.
  PumpFor(100);
  EXPECT_EQ(connection.receives, 2);
  ASSERT_EQ(client.Send("j", 1), 1);
  EXPECT_TRUE(PumpUntil([&] { return connection.receives == 3; }));
}

// A connection that, as the driver's link does, takes one block of a fixed size per read
// notification and no more, so that the rest of a stream comes only through later notifications.
class BlockReader : public CountingSocket {
 public:
  static constexpr int kBlock = 64;

 protected:
  void OnReceive(int) override {
    ++receives;
    char block[kBlock];
    const int n = Receive(block, kBlock);
    if (n > 0) bytes.append(block, static_cast<size_t>(n));
  }
};

TEST_F(SocketTest, OneReceivePerNotificationTakesAWholeStreamOfExactBlocksAndItsClose) {
  CountingSocket listener;
  BlockReader connection;
  listener.accept_into = &connection;
  Listen(listener);
  CountingSocket client;
  Connect(client, listener.LocalPort());
  ASSERT_TRUE(PumpUntil([&] { return connection.IsOpen(); }));

  // Two bursts of whole blocks: each ends with a receive that fills the block exactly, and the
  // second comes only after the reader has found the socket empty.
  const std::string burst(20 * BlockReader::kBlock, 'x');
  for (size_t total : {burst.size(), 2 * burst.size()}) {
    ASSERT_EQ(client.Send(burst.data(), static_cast<int>(burst.size())),
              static_cast<int>(burst.size()));
    EXPECT_TRUE(PumpUntil([&] { return connection.bytes.size() == total; }))
        << connection.bytes.size() << " of " << total << " bytes";
    PumpFor(50);
  }
  EXPECT_EQ(connection.bytes.size(), 2 * burst.size());
  client.Close();
  EXPECT_TRUE(PumpUntil([&] { return connection.closes == 1; })) << "the close was not noted";
}

TEST_F(SocketTest, AcceptNotificationWaitsForTheNextAccept) {
  CountingSocket listener;  // accepts nothing on its own
  Listen(listener);
  CountingSocket first_client;
  CountingSocket second_client;
  Connect(first_client, listener.LocalPort());
  Connect(second_client, listener.LocalPort());
  PumpFor(200);
  EXPECT_EQ(listener.accepts, 1) << "repeated before Accept ran";

  CountingSocket first;
  ASSERT_TRUE(listener.Accept(first));
  EXPECT_TRUE(PumpUntil([&] { return listener.accepts == 2; })) << "the second one was lost";
  CountingSocket second;
  ASSERT_TRUE(listener.Accept(second));
  PumpFor(100);
  EXPECT_EQ(listener.accepts, 2);
  CountingSocket none;
  EXPECT_FALSE(listener.Accept(none));
  EXPECT_EQ(platform::SocketLastError(), platform::kSocketErrorWouldBlock);
}

// A datagram socket that records each datagram with its sender, or the error of a failed read.
class DatagramRecorder : public AsyncSocket {
 public:
  struct Received {
    std::string payload;  // empty when the read failed
    std::string address;
    uint16_t port;
    int error;
  };
  std::vector<Received> received;

 protected:
  void OnReceive(int) override {
    char buffer[64];
    char address[32];
    uint16_t port = 0;
    for (;;) {
      address[0] = '\0';
      const int n = ReceiveFrom(buffer, sizeof buffer, address, sizeof address, &port);
      if (n >= 0) {
        received.push_back({std::string(buffer, static_cast<size_t>(n)), address, port, 0});
        continue;
      }
      const int error = platform::SocketLastError();
      if (error == platform::kSocketErrorWouldBlock) return;
      received.push_back({"", "", 0, error});
    }
  }
};

TEST_F(SocketTest, DatagramsKeepTheirSenderAndTheirBounds) {
  DatagramRecorder receiver;
  AsyncSocket a;
  AsyncSocket b;
  for (AsyncSocket* s : std::initializer_list<AsyncSocket*>{&receiver, &a, &b}) {
    ASSERT_TRUE(s->Create(0, AsyncSocket::Type::kDatagram, AsyncSocket::kEventsAll, kLoopback));
  }
  const uint16_t to = receiver.LocalPort();
  ASSERT_NE(a.LocalPort(), b.LocalPort());
  ASSERT_EQ(a.SendTo("from a", 6, kLoopback, to), 6);
  ASSERT_EQ(b.SendTo("from b", 6, kLoopback, to), 6);
  ASSERT_EQ(a.SendTo("a again", 7, kLoopback, to), 7);
  ASSERT_TRUE(PumpUntil([&] { return receiver.received.size() >= 3; }));
  PumpFor(50);
  ASSERT_EQ(receiver.received.size(), 3u);
  for (const DatagramRecorder::Received& r : receiver.received) {
    SCOPED_TRACE(r.payload);
    EXPECT_EQ(r.address, kLoopback);
    EXPECT_EQ(r.port, r.payload.find('b') != std::string::npos ? b.LocalPort() : a.LocalPort());
  }

  // A datagram larger than the buffer fails and is gone; the next one is whole.
  receiver.received.clear();
  const std::string big(200, 'x');
  ASSERT_EQ(b.SendTo(big.data(), static_cast<int>(big.size()), kLoopback, to), 200);
  ASSERT_EQ(b.SendTo("tail", 4, kLoopback, to), 4);
  ASSERT_TRUE(PumpUntil([&] { return receiver.received.size() >= 2; }));
  ASSERT_EQ(receiver.received.size(), 2u);
  EXPECT_EQ(receiver.received[0].error, platform::kSocketErrorMessageSize);
  EXPECT_EQ(receiver.received[1].payload, "tail");
  EXPECT_EQ(receiver.received[1].port, b.LocalPort());
}

}  // namespace
}  // namespace suite
