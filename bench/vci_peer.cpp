// The VCI's side of the driver benchmarks, a process of its own: the simulated VCI connected to the
// driver's port, or on a pseudo-terminal pair or as a USB device, streaming vehicle messages
// (0x1002) as fast as the link takes them, or only answering; beside it, the bare TCP ping-pong
// peer that the round trip over TCP is compared with.
//
//   bench_vci_peer (--port P | --pty FILE | --usb-root DIR) [--stream COUNT] [--rate N]
//                  [--segment N] [--cpu C]
//                  [--ping-port Q | --ping-pty FILE | --ping-fifo DIR]
//
// --pty writes the path of the line's far end, which the driver opens, to FILE once it is there;
// --usb-root makes the device interface below DIR. --stream starts COUNT messages one second
// after the link is up (the host opens and connects meanwhile), N a second with --rate (as fast
// as the link takes them by default). Over TCP at full speed the stream is a block of ready frames
// written again and again, no work per message, so that the peer outruns any reader; it prints
// its own rate. --segment sets the TCP segment
// size of the stream, the VCI's 1460 bytes by default, 0 for the system's (64 KiB on loopback). The
// ping peers answer every ping of kPingSize bytes with kPongSize bytes, the sizes of a one-message
// write frame and of its confirmation frame, on the same kind of endpoint as the driver's:
// --ping-port connects to the host's TCP port Q, as the VCI connects to the driver, trying again
// until the host listens there; --ping-pty makes a pseudo-terminal pair of its own and writes
// its far end's path to FILE; --ping-fifo makes the FIFOs PIPE00 (to the host) and PIPE01 (from it)
// of a device interface below DIR (kPingFifoClass, kPingFifoDevice). --cpu pins the process to
// core C. Ends on SIGINT.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_sizes.h"
#include "platform/byte_stream.h"
#include "platform/clock.h"
#include "platform/pump.h"
#include "platform/socket.h"
#include "platform/usb.h"
#include "protocol/byte_order.h"
#include "protocol/packet.h"
#include "vci_sim/device_links.h"
#include "vci_sim/link.h"
#include "vci_sim/simulator.h"
#include "vci_sim/stop_window.h"

namespace {

constexpr uint32_t kStreamDelayMs = 1000;

// The ping peer over TCP: it connects to the host's port `port`, again after each failed try
// (the host listens only once its driver is open), and again after the host has closed.
class PingConnection final : public platform::AsyncSocket {
 public:
  explicit PingConnection(uint16_t port) : port_(port) {}

  // Whether a try is due: no connection is up.
  bool Waiting() const { return port_ != 0 && !up_; }
  void Try() {
    if (IsOpen()) return;
    if (!Create(0, Type::kStream, kEventsAll) || !Connect("127.0.0.1", port_)) Close();
  }

 private:
  void OnConnect(int error) override {
    // A connect to a port where nothing listens yet can meet itself when the system picks that
    // port as the local end; such a connection reaches no host and is dropped.
    if (error != 0 || LocalPort() == port_) {
      Close();
      return;
    }
    SetOption(Option::kSendBuffer, 1 << 16);
    up_ = true;
  }
  void OnReceive(int) override {
    uint8_t buffer[4096];
    const int count = Receive(buffer, sizeof buffer);
    if (count <= 0) return;
    pending_ += static_cast<std::size_t>(count);
    static const uint8_t pong[bench::kPongSize] = {};
    for (; pending_ >= bench::kPingSize; pending_ -= bench::kPingSize) {
      Send(pong, sizeof pong);
    }
  }
  void OnClose(int) override {
    Close();
    up_ = false;
  }

  uint16_t port_;
  bool up_ = false;
  std::size_t pending_ = 0;
};

// The ping peer on byte streams: the pings come in on this stream, the pongs go out on `reply`
// (this one itself for a pseudo-terminal).
class PingStream final : public platform::ByteStream {
 public:
  platform::ByteStream* reply = this;

 private:
  void OnReceive(int) override {
    uint8_t buffer[4096];
    for (int count; (count = Read(buffer, sizeof buffer)) > 0;) {
      pending_ += static_cast<std::size_t>(count);
    }
    static const uint8_t pong[bench::kPongSize] = {};
    for (; pending_ >= bench::kPingSize; pending_ -= bench::kPingSize) {
      reply->Write(pong, sizeof pong);
    }
  }
  std::size_t pending_ = 0;
};

// Writes `text` to `path` whole: under another name first, so that a reader never sees half.
void PublishPath(const std::string& path, const std::string& text) {
  std::ofstream(path + ".part") << text << "\n";
  std::filesystem::rename(path + ".part", path);
}

// The stream over TCP at full speed: kBlockMessages frames of the simulator's stream message,
// built once and handed to the link whenever it has room for them, until `count` are out.
class BlockStream {
 public:
  static constexpr uint32_t kBlockMessages = 500;

  BlockStream(vci_sim::TcpLink& link, uint32_t count) : link_(link), count_(count) {
    const vci_sim::Stream message;
    std::array<uint8_t, protocol::kMaxPacketSize> packet{};
    const auto record = std::span(packet).subspan(protocol::kPacketHeaderSize);
    const auto size = static_cast<uint32_t>(message.data.size());
    const uint32_t fields[6] = {message.protocol_id, 0, 0, 0, size, size};
    for (std::size_t i = 0; i < 6; ++i) {
      protocol::StoreU32(record.subspan(4 * i).first<4>(), fields[i]);
    }
    std::memcpy(&record[sizeof fields], message.data.data(), size);
    const std::size_t packet_size =
        protocol::FinishPacket(packet, kVehicleMessage, 0, sizeof fields + size);
    frame_size_ = packet_size + protocol::kFrameOverhead;
    if (frame_size_ != bench::kStreamFrameSize) {
      std::fprintf(stderr, "bench_vci_peer: stream frames of %zu bytes, the sink counts %zu\n",
                   frame_size_, bench::kStreamFrameSize);
    }
    block_.resize(frame_size_ * kBlockMessages);
    for (uint32_t i = 0; i < kBlockMessages; ++i) {
      protocol::EncodeFrame(std::span(block_).subspan(i * frame_size_),
                            std::span(packet).first(packet_size), protocol::kModeLastFrame,
                            static_cast<uint8_t>(i));
    }
  }

  bool Done() const { return sent_ >= count_; }

  // Hands the link as many blocks as it has room for; false while it has none.
  bool Send() {
    bool wrote = false;
    while (!Done() && link_.IsUp()) {
      const uint32_t n = std::min(kBlockMessages, count_ - sent_);
      const std::size_t bytes = n * frame_size_;
      if (link_.Room() < bytes) break;
      if (sent_ == 0) first_ = std::chrono::steady_clock::now();
      link_.Write(std::span(block_).first(bytes));
      sent_ += n;
      wrote = true;
    }
    if (Done() && !reported_ && link_.Room() == vci_sim::PendingBytes::kSize) {
      const double s =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - first_).count();
      std::printf("peer send rate %.0f messages/s   (%u messages of %zu bytes in frames)\n",
                  s > 0 ? sent_ / s : 0.0, sent_, frame_size_);
      std::fflush(stdout);
      reported_ = true;
    }
    return wrote;
  }

 private:
  static constexpr uint16_t kVehicleMessage = 0x1002;

  vci_sim::TcpLink& link_;
  uint32_t count_;
  uint32_t sent_ = 0;
  std::size_t frame_size_ = 0;
  std::vector<uint8_t> block_;
  std::chrono::steady_clock::time_point first_{};
  bool reported_ = false;
};

// Pins the process to core `cpu`, so that the round trips of one run wake the same cores.
bool PinToCore(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  uint16_t ping_port = 0;
  uint32_t stream_count = 0;
  int32_t segment = vci_sim::kVciMaxSegmentSize;
  uint32_t rate_per_s = 0;
  std::string pty_file;
  std::string usb_root;
  std::string ping_pty_file;
  std::string ping_fifo_root;
  int cpu = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const unsigned long value = std::strtoul(argv[i + 1], nullptr, 10);
    if (arg == "--port") port = static_cast<uint16_t>(value);
    if (arg == "--ping-port") ping_port = static_cast<uint16_t>(value);
    if (arg == "--stream") stream_count = static_cast<uint32_t>(value);
    if (arg == "--segment") segment = static_cast<int32_t>(value);
    if (arg == "--rate") rate_per_s = static_cast<uint32_t>(value);
    if (arg == "--pty") pty_file = argv[i + 1];
    if (arg == "--usb-root") usb_root = argv[i + 1];
    if (arg == "--ping-pty") ping_pty_file = argv[i + 1];
    if (arg == "--ping-fifo") ping_fifo_root = argv[i + 1];
    if (arg == "--cpu") cpu = static_cast<int>(value);
  }
  if (cpu >= 0 && !PinToCore(cpu)) {
    std::fprintf(stderr, "bench_vci_peer: cannot pin to core %d\n", cpu);
    return 1;
  }
  if (port == 0 && pty_file.empty() && usb_root.empty()) {
    std::fprintf(stderr,
                 "usage: bench_vci_peer (--port P | --pty FILE | --usb-root DIR) [--stream COUNT] "
                 "[--rate N] [--segment N] [--cpu C] "
                 "[--ping-port Q | --ping-pty FILE | --ping-fifo DIR]\n");
    return 2;
  }
  vci_sim::StopWindow stop_window;
  if (!stop_window.Start() || !platform::SocketStartup()) {
    return 1;
  }
  PingConnection ping(ping_port);
  PingStream ping_pty;
  if (!ping_pty_file.empty()) {
    char far_path[128] = {};
    if (!ping_pty.OpenPseudoTerminal(far_path, sizeof far_path)) {
      std::fprintf(stderr, "bench_vci_peer: no pseudo-terminal pair for the pings\n");
      return 1;
    }
    PublishPath(ping_pty_file, far_path);
  }
  platform::UsbDeviceInterface ping_device;
  PingStream from_host;
  platform::ByteStream to_host;
  if (!ping_fifo_root.empty()) {
    using platform::ByteStream;
    std::string error;
    if (!ping_device.Create(ping_fifo_root, bench::kPingFifoClass, bench::kPingFifoDevice,
                            {"PIPE00", "PIPE01"}, &error) ||
        !to_host.OpenPipe(ping_device.PipePath("PIPE00").c_str(), ByteStream::Direction::kOut,
                          ByteStream::PipeEnd::kDevice) ||
        !from_host.OpenPipe(ping_device.PipePath("PIPE01").c_str(), ByteStream::Direction::kIn,
                            ByteStream::PipeEnd::kDevice)) {
      std::fprintf(stderr, "bench_vci_peer: no FIFOs for the pings %s\n", error.c_str());
      return 1;
    }
    from_host.reply = &to_host;
  }
  vci_sim::Simulator simulator;
  if (!simulator.Start()) return 1;
  // Nobody reads the transcript here, and recording a stream would cost more than sending it.
  simulator.TheTranscript().SetEnabled(false);
  if (!pty_file.empty()) {
    auto link = std::make_unique<vci_sim::SerialLink>(simulator.LinkEvents(), std::string());
    vci_sim::SerialLink& line = *link;
    if (!simulator.Attach(std::move(link))) {
      std::fprintf(stderr, "bench_vci_peer: no pseudo-terminal pair\n");
      return 1;
    }
    PublishPath(pty_file, line.FarPath());
  } else if (!usb_root.empty()) {
    auto link = std::make_unique<vci_sim::UsbLink>(simulator.LinkEvents(), usb_root);
    vci_sim::UsbLink& usb = *link;
    if (!simulator.Attach(std::move(link))) {
      std::fprintf(stderr, "bench_vci_peer: no USB device: %s\n", usb.OpenFailure().c_str());
      return 1;
    }
  }
  vci_sim::TcpLink* tcp = nullptr;
  if (pty_file.empty() && usb_root.empty()) {
    auto link =
        std::make_unique<vci_sim::TcpLink>(simulator.LinkEvents(), "127.0.0.1", port, segment);
    tcp = link.get();
    simulator.Attach(std::move(link));
  }
  std::unique_ptr<BlockStream> blocks;

  bool streamed = stream_count == 0;
  uint32_t up_since = 0;
  bool was_up = false;
  while (!stop_window.Requested()) {
    if (blocks != nullptr && blocks->Send()) continue;
    if (ping.Waiting()) ping.Try();
    platform::WaitForMessages(streamed && !ping.Waiting() ? 1000 : 10);
    platform::PumpMessages();
    if (streamed) continue;
    if (simulator.LinkUp() && !was_up) up_since = platform::TickCount();
    was_up = simulator.LinkUp();
    if (was_up && platform::TickCount() - up_since >= kStreamDelayMs) {
      if (tcp != nullptr && rate_per_s == 0) {
        blocks = std::make_unique<BlockStream>(*tcp, stream_count);
      } else {
        vci_sim::Stream stream;
        stream.count = stream_count;
        stream.rate_per_s = rate_per_s;
        simulator.StartStream(stream);
      }
      streamed = true;
    }
  }
  simulator.Disconnect();
  return 0;
}
