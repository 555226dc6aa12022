// Figures of the driver through its exports, against bench_vci_peer over loopback TCP, a
// pseudo-terminal pair or the FIFOs of a USB device interface; printed, never asserted. One figure
// per run, on the transport `--comm N` names (2, TCP, by default; 1 serial port 1, 4 USB):
//
//   driver_bench --driver PATH [--comm N] --throughput COUNT [--batch B]
//                                  read COUNT streamed messages in batches of B (100)
//   driver_bench --driver PATH [--comm N] --round-trip COUNT
//                (--ping-port Q | --ping-pty FILE | --ping-fifo DIR)
//                                  one-message writes to their confirmation, in blocks of 100
//                                  in turn with a bare ping-pong of the same sizes with
//                                  bench_vci_peer on the same kind of endpoint: TCP port Q,
//                                  where it listens and the peer connects (as the VCI connects
//                                  to the driver), the pseudo-terminal whose path FILE holds,
//                                  the FIFOs of its device interface below DIR
//   driver_bench --driver PATH [--comm N] --idle
//                                  CPU of a read that waits 5 s for nothing
//   driver_bench --bare-throughput COUNT [--driver-receives]
//                                  the baseline of the TCP read: the same stream read bare from
//                                  a socket on the driver's port (NOXA_TCP_PORT) with the driver's
//                                  receive buffer, its frames scanned, no driver; in receives of
//                                  64 KiB, or of the driver's 4,500 bytes with --driver-receives
//   driver_bench --sink-throughput COUNT
//                                  the peer's limit: the stream read with the system's buffer,
//                                  counted, not scanned
//
// --label TEXT is added to the name of the figure (the peer's segment size, for instance); --cpu C
// pins the process to core C. The CPU figures cover the stream from its first message on.
// --api 0404 loads PATH as the 04.04 library NOXA32_WL_0404 and drives it through its 04.04
// argument lists (TCP only: a 04.04 open takes the transport it finds). --worker-thread (NOXA32_WL
// only) makes a host whose loading thread loads and unloads the driver and sleeps in between,
// while one worker thread makes every call, the bare baseline of a round trip's run too.
//
// The throughput and the round trip also count the heap allocations of the process while they
// run: the benchmark exports its own operator new, which the driver library binds to when it is
// loaded.
//
// The Windows build (NOXA32_WL.dll under Wine, TCP only) takes the same figures but these: the
// DLL allocates from a runtime of its own, so its allocations are not counted, and the platform
// has no byte streams there, so there is no pty or FIFO ping-pong.
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "allocation_count.h"
#include "bench_sizes.h"
#include "passthru/registered.h"
#include "passthru_host/driver.h"
#include "platform/byte_stream.h"
#include "platform/clock.h"
#include "platform/library.h"
#include "platform/pump.h"
#include "platform/socket.h"
#include "platform/usb.h"
#include "protocol/frame.h"
#include "protocol/packet.h"

namespace {

using bench::Allocations;

// Set by the build for the Windows build, which scripts/bench runs under Wine: there every socket
// call passes through the Wine server, hence the TCP read's lower goal.
constexpr bool kUnderWine = NOXA_BENCH_UNDER_WINE;
constexpr bool kCountsDriverAllocations = !kUnderWine;
constexpr uint32_t kTcpReadGoalPerS = kUnderWine ? 50000 : 500000;

using Clock = std::chrono::steady_clock;
constexpr uint32_t kBatch = 100;
constexpr uint32_t kReadSliceMs = 2000;
constexpr uint32_t kIdleWaitMs = 5000;
constexpr int kCommSerial = 1;
constexpr int kCommTcp = 2;
constexpr int kCommUsb = 4;
// The driver's socket buffers, which the bare reader takes as well.
constexpr int32_t kDriverSocketBuffer = 10000;
// What the driver takes from its TCP socket per receive; the bare reader takes as much with
// `--driver-receives`, so that the cost of the receive size shows apart from the driver's own.
constexpr std::size_t kDriverReceiveSize = 4500;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The CPU time (user and system) of the process over a stream of `messages` messages that took
// `wall` seconds: from its first message to its last, without the wait before it.
void PrintCpu(const char* what, double cpu, double wall, uint32_t messages) {
  std::printf(
      "%-42s %.2f %% of one core over %.2f s, %.0f ns per message   (goal at 9000/s: < 1 %%)\n",
      what, wall > 0 ? 100.0 * cpu / wall : 0.0, wall, messages > 0 ? 1e9 * cpu / messages : 0.0);
}

void PrintLatency(const char* what, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  std::printf("%-42s median %.1f us   p99 %.1f us   (%zu samples)\n", what, us[us.size() / 2],
              us[us.size() * 99 / 100], us.size());
}

// The two calls the figures take: the message read and write have one argument list in both
// forms of the interface.
struct MessageCalls {
  passthru::registered::PassThruReadMsgsFn PassThruReadMsgs = nullptr;
  passthru::registered::PassThruWriteMsgsFn PassThruWriteMsgs = nullptr;
  // Whether a read that times out reports the messages it read (the 04.04 rule); the older form
  // leaves the count as it was passed.
  bool timeout_counts = false;
};

int Throughput(const MessageCalls& api, uint32_t channel, uint32_t count, uint32_t batch_size,
               const char* kind, uint32_t goal_per_s) {
  std::vector<PASSTHRU_MSG> batch(batch_size);
  uint32_t received = 0;
  Clock::time_point first{};
  Clock::time_point last{};
  uint64_t allocations = 0;
  double cpu_first = 0;
  while (received < count) {
    uint32_t n = batch_size;
    const uint32_t status = api.PassThruReadMsgs(channel, batch.data(), &n, kReadSliceMs);
    const bool counted = status == STATUS_NOERROR || (status == ERR_TIMEOUT && api.timeout_counts);
    if (counted && n > 0) {
      if (received == 0) {
        first = Clock::now();
        cpu_first = platform::ProcessCpuSeconds();
        allocations = Allocations();
      }
      received += n;
      last = Clock::now();
    }
    if (status != STATUS_NOERROR) break;  // a time-out: the stream has ended
  }
  const double cpu = platform::ProcessCpuSeconds() - cpu_first;
  const double s = Seconds(last - first);
  std::printf("%-42s %.0f messages/s   %u of %u received, %u lost   (goal: >= %u/s, none lost)\n",
              kind, s > 0 ? received / s : 0.0, received, count, count - received, goal_per_s);
  PrintCpu("CPU of the read", cpu, s, received);
  if (kCountsDriverAllocations) {
    std::printf("%-42s %.4f per message   (%llu in the read; goal: 0)\n", "heap allocations (read)",
                received > 0 ? static_cast<double>(Allocations() - allocations) / received : 0.0,
                static_cast<unsigned long long>(Allocations() - allocations));
  }
  return 0;
}

// Counts the packets of a byte stream of frames by their mode byte, across receive boundaries:
// the scan that any reader of the link needs, without the driver's work per byte.
class FrameCounter {
 public:
  uint32_t packets = 0;

  void Scan(const uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count;) {
      if (skip_ > 0) {
        const std::size_t passed = std::min(skip_, count - i);
        i += passed;
        skip_ -= passed;
        continue;
      }
      head_[have_++] = bytes[i++];
      if (head_[0] != protocol::kFrameStart) have_ = 0;
      if (have_ < sizeof head_) continue;
      if ((head_[protocol::kFrameModeOffset] & protocol::kModeLastFrame) != 0) ++packets;
      const std::size_t length = head_[1] | std::size_t{head_[2]} << 8;
      // A frame is its start byte, LEN and LEN bytes from the mode byte on, with the checksum.
      skip_ = length + 3 > sizeof head_ ? length + 3 - sizeof head_ : 0;
      have_ = 0;
    }
  }

 private:
  uint8_t head_[protocol::kFrameModeOffset + 1] = {};
  std::size_t have_ = 0;
  std::size_t skip_ = 0;
};

// The bare reader's connection: every receive notification reads what waits, in blocks of
// `receive_size` (at most kBareReceiveSize), and scans it; as the sink (`scan` false) it only
// counts the bytes, the fastest reader of the peer's stream there is.
class BareConnection final : public platform::AsyncSocket {
 public:
  static constexpr std::size_t kBareReceiveSize = 64 * 1024;

  std::size_t receive_size = kBareReceiveSize;
  bool scan = true;
  FrameCounter frames;
  uint64_t bytes = 0;
  Clock::time_point first{};
  Clock::time_point last{};
  double cpu_first = 0;

 private:
  void OnReceive(int) override {
    static uint8_t buffer[kBareReceiveSize];
    for (int n; (n = Receive(buffer, static_cast<int>(receive_size))) > 0;) {
      if (bytes == 0) {
        first = Clock::now();
        cpu_first = platform::ProcessCpuSeconds();
      }
      bytes += static_cast<uint64_t>(n);
      if (scan) frames.Scan(buffer, static_cast<std::size_t>(n));
      last = Clock::now();
    }
  }
};

// A bare baseline's TCP end, which takes its connection as the driver takes the VCI's: it listens
// on loopback and accepts one peer into `connection`, the listener and the connection with the
// buffers given (0: the system's). Under Wine an accepted socket costs more per call than one that
// connected out, so only this is the driver's baseline.
template <class Connection>
class BareListener final : public platform::AsyncSocket {
 public:
  Connection connection;

  bool ListenOn(uint16_t port, int32_t receive_buffer, int32_t send_buffer) {
    receive_buffer_ = receive_buffer;
    send_buffer_ = send_buffer;
    return port != 0 && Create(port, Type::kStream, kEventsAll, "127.0.0.1") && SetBuffers(*this) &&
           Listen(1);
  }

 private:
  int32_t receive_buffer_ = 0;
  int32_t send_buffer_ = 0;

  bool SetBuffers(platform::AsyncSocket& socket) const {
    return (receive_buffer_ == 0 || socket.SetOption(Option::kReceiveBuffer, receive_buffer_)) &&
           (send_buffer_ == 0 || socket.SetOption(Option::kSendBuffer, send_buffer_));
  }
  void OnAccept(int) override {
    if (!connection.IsOpen() && Accept(connection)) SetBuffers(connection);
  }
};

// The bare reader of the stream on the driver's port (NOXA_TCP_PORT), with the driver's receive
// buffer, in receives of 64 KiB or, `driver_receives` true, of the driver's size; or, `sink`
// true, the sink: the system's buffer and no scan, whose figure is the limit of the peer. The
// sink's messages are its bytes over the size of a stream frame.
int BareThroughput(uint32_t count, const std::string& label, bool sink, bool driver_receives) {
  const char* port_text = std::getenv("NOXA_TCP_PORT");
  const uint16_t port =
      static_cast<uint16_t>(std::strtoul(port_text != nullptr ? port_text : "", nullptr, 10));
  BareListener<BareConnection> listener;
  listener.connection.scan = !sink;
  if (driver_receives) listener.connection.receive_size = kDriverReceiveSize;
  if (!platform::SocketStartup() || !listener.ListenOn(port, sink ? 0 : kDriverSocketBuffer, 0)) {
    std::printf("bare reader: cannot listen on NOXA_TCP_PORT\n");
    return 1;
  }
  BareConnection& connection = listener.connection;
  const auto messages = [&] {
    return sink ? static_cast<uint32_t>(connection.bytes / bench::kStreamFrameSize)
                : connection.frames.packets;
  };
  // Until the stream is in, or has paused for as long as the driver's read slice.
  Clock::time_point quiet_since = Clock::now();
  uint32_t seen = 0;
  while (messages() < count && Clock::now() - quiet_since <
                                   std::chrono::milliseconds(kReadSliceMs) * (seen == 0 ? 5 : 1)) {
    platform::WaitForMessages(100);
    platform::PumpMessages();
    if (messages() != seen) quiet_since = Clock::now();
    seen = messages();
  }
  const double cpu = platform::ProcessCpuSeconds() - connection.cpu_first;
  const double s = Seconds(connection.last - connection.first);
  std::printf("%-42s %.0f messages/s   %u of %u received\n",
              ((sink ? "sink read (TCP" : "bare read (TCP") + label + ")").c_str(),
              s > 0 ? seen / s : 0.0, seen, count);
  PrintCpu(sink ? "CPU of the sink read" : "CPU of the bare read", cpu, s, seen);
  return 0;
}

class PingSocket final : public platform::AsyncSocket {
 public:
  std::size_t received = 0;

 private:
  void OnReceive(int) override {
    uint8_t buffer[4096];
    const int n = Receive(buffer, sizeof buffer);
    if (n > 0) received += static_cast<std::size_t>(n);
  }
};

template <class Done>
bool PumpUntil(Done done) {
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (Clock::now() > give_up) return false;
    platform::WaitForMessages(100);
    platform::PumpMessages();
  }
  return true;
}

#if !NOXA_BENCH_UNDER_WINE
// One end of a bare byte-stream ping-pong, counting what arrives.
class CountingStream final : public platform::ByteStream {
 public:
  std::size_t received = 0;

 private:
  void OnReceive(int) override {
    uint8_t buffer[4096];
    for (int n; (n = Read(buffer, sizeof buffer)) > 0;) received += static_cast<std::size_t>(n);
  }
};
#endif

// Where the bare ping-pong meets its peer: a TCP port, or the file or folder the peer published.
struct PingPeer {
  uint16_t port = 0;
  std::string pty_file;
  std::string fifo_root;
};

// The bare ping-pong with the peer process on the kind of endpoint the driver uses: a TCP
// socket, the far end of the peer's pseudo-terminal pair, or the host's ends of its FIFOs. Each
// ping waits for its pong.
class BarePinger {
 public:
  bool Open(int comm, const PingPeer& peer) {
#if !NOXA_BENCH_UNDER_WINE
    using platform::ByteStream;
    if (comm == kCommSerial) {
      std::string far_path;
      std::ifstream(peer.pty_file) >> far_path;
      if (far_path.empty() || !line_.OpenSerialLine(far_path.c_str())) {
        std::printf("bare ping-pong: cannot open the line in %s\n", peer.pty_file.c_str());
        return false;
      }
      return true;
    }
    if (comm == kCommUsb) {
      const std::string device =
          peer.fifo_root + "/" + bench::kPingFifoClass + "/" + bench::kPingFifoDevice;
      if (!line_.OpenPipe((device + "/PIPE00").c_str(), ByteStream::Direction::kIn,
                          ByteStream::PipeEnd::kHost) ||
          !to_device_.OpenPipe((device + "/PIPE01").c_str(), ByteStream::Direction::kOut,
                               ByteStream::PipeEnd::kHost)) {
        std::printf("bare ping-pong: cannot open the FIFOs of %s\n", device.c_str());
        return false;
      }
      out_ = &to_device_;
      return true;
    }
#endif
    if (comm != kCommTcp) {
      std::printf("bare ping-pong: no byte streams in this build\n");
      return false;
    }
    tcp_ = true;
    if (!listener_.ListenOn(peer.port, kDriverSocketBuffer, kDriverSocketBuffer)) {
      std::printf("bare ping-pong: cannot listen on %u\n", unsigned{peer.port});
      return false;
    }
    if (!PumpUntil([&] { return listener_.connection.IsOpen(); })) {
      std::printf("bare ping-pong: no connection on %u\n", unsigned{peer.port});
      return false;
    }
    // One peer at a time, as the driver closes its listener once the VCI is in.
    listener_.Close();
    return true;
  }

  // `count` pings, each one's time to its pong appended to `us`.
  bool Run(uint32_t count, std::vector<double>& us) {
    static const uint8_t ping[bench::kPingSize] = {};
    for (uint32_t i = 0; i < count; ++i) {
      const std::size_t want = Received() + bench::kPongSize;
      const Clock::time_point start = Clock::now();
      if (!Send(ping, sizeof ping)) return false;
      if (!PumpUntil([&] { return Received() >= want; })) return false;
      us.push_back(Micros(Clock::now() - start));
    }
    return true;
  }

 private:
  std::size_t Received() const {
#if !NOXA_BENCH_UNDER_WINE
    if (!tcp_) return line_.received;
#endif
    return listener_.connection.received;
  }
  bool Send(const uint8_t* bytes, int size) {
#if !NOXA_BENCH_UNDER_WINE
    if (!tcp_) return out_->Write(bytes, size) == size;
#endif
    return listener_.connection.Send(bytes, size) == size;
  }

  bool tcp_ = false;
  BareListener<PingSocket> listener_;
#if !NOXA_BENCH_UNDER_WINE
  CountingStream line_;  // the pty's one stream, or the FIFO from the device
  platform::ByteStream to_device_;
  platform::ByteStream* out_ = &line_;
#endif
};

// Round trips in blocks of this many, the driver's and the bare ping-pong's in turn, so that both
// see the same state of the machine.
constexpr uint32_t kRoundTripBlock = 100;

int RoundTrip(const MessageCalls& api, uint32_t channel, uint32_t count, int comm,
              const PingPeer& peer, const std::string& label) {
  // A message no control unit answers, so that only the confirmation comes back.
  PASSTHRU_MSG message;
  std::memset(&message, 0, sizeof message);
  message.ProtocolID = ISO15765;
  const uint8_t data[bench::kRoundTripDataSize] = {0x00, 0x00, 0x01, 0x23, 0x3E, 0x00};
  std::memcpy(message.Data, data, sizeof data);
  message.DataSize = sizeof data;
  BarePinger bare;
  if (!bare.Open(comm, peer)) return 1;
  std::vector<double> driver_us;
  std::vector<double> bare_us;
  driver_us.reserve(count);
  bare_us.reserve(count);
  uint64_t allocated = 0;
  while (driver_us.size() < count) {
    const uint32_t block =
        std::min<uint32_t>(kRoundTripBlock, count - static_cast<uint32_t>(driver_us.size()));
    const uint64_t allocations = Allocations();
    for (uint32_t i = 0; i < block; ++i) {
      uint32_t one = 1;
      const Clock::time_point start = Clock::now();
      const uint32_t status = api.PassThruWriteMsgs(channel, &message, &one, 1000);
      if (status != STATUS_NOERROR) {
        std::printf("PassThruWriteMsgs: %s\n", passthru_host::StatusName(status));
        return 1;
      }
      driver_us.push_back(Micros(Clock::now() - start));
    }
    allocated += Allocations() - allocations;
    if (!bare.Run(block, bare_us)) return 1;
  }
  PrintLatency(("round trip PassThruWriteMsgs" + label).c_str(), driver_us);
  PrintLatency(((comm == kCommSerial ? "round trip bare pty ping-pong"
                 : comm == kCommUsb  ? "round trip bare FIFO ping-pong"
                                     : "round trip bare TCP ping-pong") +
                label)
                   .c_str(),
               bare_us);
  std::printf("%-42s %.2f x the bare median   (blocks of %u in turn; goal: <= %s x)\n",
              ("round trip ratio" + label).c_str(),
              driver_us[driver_us.size() / 2] / bare_us[bare_us.size() / 2], kRoundTripBlock,
              comm != kCommTcp ? "1.5"
              : kUnderWine     ? "1.3"
                               : "1.1");
  if (kCountsDriverAllocations) {
    std::printf("%-42s %.4f per round trip   (%llu in all; goal: 0)\n",
                "heap allocations (round trip)", static_cast<double>(allocated) / count,
                static_cast<unsigned long long>(allocated));
  }
  return 0;
}

int Idle(const MessageCalls& api, uint32_t channel, const char* kind) {
  PASSTHRU_MSG message;
  uint32_t one = 1;
  const double cpu_start = platform::ProcessCpuSeconds();
  const Clock::time_point start = Clock::now();
  const uint32_t status = api.PassThruReadMsgs(channel, &message, &one, kIdleWaitMs);
  const double wall = Seconds(Clock::now() - start);
  const double cpu = platform::ProcessCpuSeconds() - cpu_start;
  std::printf("%-34s %.3f %% of %.2f s wall, read %s   (goal: < 0.5 %%)\n", kind,
              100.0 * cpu / wall, wall, passthru_host::StatusName(status));
  return 0;
}

// Pins the process to core `cpu`; false where it cannot.
bool PinToCore(int cpu) {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
#else
  (void)cpu;
  return false;
#endif
}

// The figure a run takes, from the command line.
struct Figure {
  std::string mode;
  uint32_t count = 0;
  int comm = kCommTcp;
  PingPeer ping_peer;
  std::string label;
  uint32_t batch = kBatch;
  bool worker_thread = false;
};

// The figure on an open channel.
int TakeFigure(const MessageCalls& calls, uint32_t channel, const Figure& figure) {
  const char* transport = figure.comm == kCommSerial ? "pty"
                          : figure.comm == kCommUsb  ? "FIFO"
                                                     : "TCP";
  const std::string kind = std::string(figure.mode == "--throughput" ? "read throughput"
                                       : figure.mode == "--idle"     ? "idle PassThruReadMsgs CPU"
                                                                     : "round trip") +
                           " (" + transport + figure.label + ")";
  if (figure.mode == "--throughput") {
    return Throughput(calls, channel, figure.count, figure.batch, kind.c_str(),
                      figure.comm == kCommTcp ? kTcpReadGoalPerS : 50000);
  }
  if (figure.mode == "--round-trip") {
    return RoundTrip(calls, channel, figure.count, figure.comm, figure.ping_peer, figure.label);
  }
  return Idle(calls, channel, kind.c_str());
}

// The idle read uses a protocol without the VCI buffer request, so that nothing at all crosses
// the link while it waits.
uint32_t ProtocolOf(const Figure& figure) { return figure.mode == "--idle" ? CAN : ISO15765; }

// Every call of a figure on the driver NOXA32_WL, from the open to the close.
int CallDriver(const passthru_host::DriverApi& api, const Figure& figure) {
  api.KovSetVCICommType(static_cast<int16_t>(figure.comm));
  uint32_t device = 0;
  uint32_t channel = 0;
  uint32_t status = api.PassThruOpen(&device);
  if (status == STATUS_NOERROR) status = api.PassThruConnect(ProtocolOf(figure), 0, &channel);
  if (status != STATUS_NOERROR) {
    std::printf("%-34s cannot open and connect: %s (%s)\n", figure.mode.c_str() + 2,
                passthru_host::StatusName(status), passthru_host::LastErrorText(api).c_str());
    return 1;
  }
  const int result =
      TakeFigure({api.PassThruReadMsgs, api.PassThruWriteMsgs, false}, channel, figure);
  api.PassThruDisconnect(channel);
  api.PassThruClose(device);
  return result;
}

// The driver NOXA32_WL in its own argument form, through the host tool's loader; its calls on
// the loading thread, or on a worker while the loading thread sleeps in the join.
int RunDriver(const std::string& path, const Figure& figure) {
  passthru_host::Driver driver;
  if (!driver.Load(path.c_str())) {
    std::fprintf(stderr, "%s\n", driver.Error().c_str());
    return 1;
  }
  int result = 1;
  if (figure.worker_thread) {
    std::thread worker([&] { result = CallDriver(driver.Api(), figure); });
    worker.join();
  } else {
    result = CallDriver(driver.Api(), figure);
  }
  driver.Unload();
  return result;
}

// The 04.04 library NOXA32_WL_0404 as a 04.04 host drives it: opened with NULL (it takes the
// transport it finds, TCP here), connected at 500000 with a filter that passes every message and
// the flow control of the round trip's identifier.
int Run0404(const std::string& path, const Figure& figure) {
  namespace reg = passthru::registered;
  platform::Library library;
  if (!library.Load(path.c_str())) {
    std::fprintf(stderr, "%s\n", library.Error().c_str());
    return 1;
  }
  const auto open = reinterpret_cast<reg::PassThruOpenFn>(library.Resolve("PassThruOpen"));
  const auto close = reinterpret_cast<reg::PassThruCloseFn>(library.Resolve("PassThruClose"));
  const auto connect = reinterpret_cast<reg::PassThruConnectFn>(library.Resolve("PassThruConnect"));
  const auto disconnect =
      reinterpret_cast<reg::PassThruDisconnectFn>(library.Resolve("PassThruDisconnect"));
  const auto start_filter =
      reinterpret_cast<reg::PassThruStartMsgFilterFn>(library.Resolve("PassThruStartMsgFilter"));
  const MessageCalls calls{
      reinterpret_cast<reg::PassThruReadMsgsFn>(library.Resolve("PassThruReadMsgs")),
      reinterpret_cast<reg::PassThruWriteMsgsFn>(library.Resolve("PassThruWriteMsgs")), true};
  if (open == nullptr || close == nullptr || connect == nullptr || disconnect == nullptr ||
      start_filter == nullptr || calls.PassThruReadMsgs == nullptr ||
      calls.PassThruWriteMsgs == nullptr) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), library.Error().c_str());
    return 1;
  }
  const uint32_t protocol = ProtocolOf(figure);
  uint32_t device = 0;
  uint32_t channel = 0;
  uint32_t filter = 0;
  PASSTHRU_MSG mask;
  PASSTHRU_MSG pattern;
  PASSTHRU_MSG flow_control;
  for (PASSTHRU_MSG* m : {&mask, &pattern, &flow_control}) {
    std::memset(m, 0, sizeof *m);
    m->ProtocolID = protocol;
    m->DataSize = 4;
  }
  uint32_t status = open(nullptr, &device);
  if (status == STATUS_NOERROR) status = connect(device, protocol, 0, 500000, &channel);
  // A zero mask matches every message.
  if (status == STATUS_NOERROR) {
    status = start_filter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter);
  }
  if (status == STATUS_NOERROR && protocol == ISO15765) {
    std::memset(mask.Data, 0xFF, 4);
    pattern.Data[2] = 0x01;
    pattern.Data[3] = 0x2B;
    flow_control.Data[2] = 0x01;
    flow_control.Data[3] = 0x23;
    status = start_filter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow_control, &filter);
  }
  if (status != STATUS_NOERROR) {
    std::printf("%-34s cannot open and connect: %s\n", figure.mode.c_str() + 2,
                passthru_host::StatusName(status));
    return 1;
  }
  const int result = TakeFigure(calls, channel, figure);
  disconnect(channel);
  close(device);
  library.Unload();
  return result;
}
}  // namespace

int main(int argc, char** argv) {
  std::string driver_path;
  std::string mode;
  uint32_t count = 0;
  PingPeer ping_peer;
  int comm = kCommTcp;
  std::string label;
  uint32_t batch = kBatch;
  int cpu = -1;
  bool api_0404 = false;
  bool worker_thread = false;
  bool driver_receives = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--driver") {
      driver_path = value;
      ++i;
    } else if (arg == "--label") {
      label = std::string(" ") + value;
      ++i;
    } else if (arg == "--batch") {
      batch = std::max<uint32_t>(1, static_cast<uint32_t>(std::strtoul(value, nullptr, 10)));
      ++i;
    } else if (arg == "--cpu") {
      cpu = static_cast<int>(std::strtol(value, nullptr, 10));
      ++i;
    } else if (arg == "--throughput" || arg == "--round-trip" || arg == "--bare-throughput" ||
               arg == "--sink-throughput") {
      mode = arg;
      count = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
      ++i;
    } else if (arg == "--ping-port") {
      ping_peer.port = static_cast<uint16_t>(std::strtoul(value, nullptr, 10));
      ++i;
    } else if (arg == "--ping-pty") {
      ping_peer.pty_file = value;
      ++i;
    } else if (arg == "--ping-fifo") {
      ping_peer.fifo_root = value;
      ++i;
    } else if (arg == "--comm") {
      comm = static_cast<int>(std::strtol(value, nullptr, 10));
      ++i;
    } else if (arg == "--idle") {
      mode = arg;
    } else if (arg == "--worker-thread") {
      worker_thread = true;
    } else if (arg == "--driver-receives") {
      driver_receives = true;
    } else if (arg == "--api") {
      api_0404 = std::strcmp(value, "0404") == 0;
      ++i;
    }
  }
  if (cpu >= 0 && !PinToCore(cpu)) {
    std::fprintf(stderr, "driver_bench: cannot pin to core %d\n", cpu);
    return 1;
  }
  if (mode == "--bare-throughput" && count > 0) {
    return BareThroughput(count, label, false, driver_receives);
  }
  if (mode == "--sink-throughput" && count > 0) return BareThroughput(count, label, true, false);
  if (driver_path.empty() || mode.empty() || (mode != "--idle" && count == 0) ||
      (worker_thread && api_0404)) {
    std::fprintf(
        stderr,
        "usage: driver_bench --driver PATH [--api 0404] [--comm 1|2|4] (--throughput N | "
        "--round-trip N (--ping-port Q | --ping-pty FILE | --ping-fifo DIR) | --idle) "
        "[--batch B] [--label TEXT] [--cpu C] [--worker-thread]\n"
        "       driver_bench (--bare-throughput N [--driver-receives] | --sink-throughput N) "
        "[--label TEXT]\n");
    return 2;
  }
  if (!platform::SocketStartup()) return 1;
  const Figure figure{mode, count, comm, ping_peer, label, batch, worker_thread};
  return api_0404 ? Run0404(driver_path, figure) : RunDriver(driver_path, figure);
}
