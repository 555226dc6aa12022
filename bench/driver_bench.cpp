// Figures of the driver through its exports, against bench_vci_peer over loopback TCP; printed,
// never asserted. One figure per run:
//
//   driver_bench --driver PATH --throughput COUNT   read COUNT streamed messages in batches of 100
//   driver_bench --driver PATH --round-trip COUNT --ping-port Q
//                                                   one-message writes to their confirmation, then
//                                                   a bare TCP ping-pong of the same sizes
//   driver_bench --driver PATH --idle               CPU of a read that waits 5 s for nothing
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_sizes.h"
#include "passthru_host/driver.h"
#include "platform/pump.h"
#include "platform/socket.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kBatch = 100;
constexpr uint32_t kReadSliceMs = 2000;
constexpr uint32_t kIdleWaitMs = 5000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void PrintLatency(const char* what, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  std::printf("%-34s median %.1f us   p99 %.1f us   (%zu samples)\n", what, us[us.size() / 2],
              us[us.size() * 99 / 100], us.size());
}

int Throughput(const passthru_host::DriverApi& api, uint32_t channel, uint32_t count) {
  std::vector<PASSTHRU_MSG> batch(kBatch);
  uint32_t received = 0;
  Clock::time_point first{};
  Clock::time_point last{};
  while (received < count) {
    uint32_t n = kBatch;
    const uint32_t status = api.PassThruReadMsgs(channel, batch.data(), &n, kReadSliceMs);
    if (status != STATUS_NOERROR) break;  // a time-out: the stream has ended
    if (received == 0) first = Clock::now();
    received += n;
    last = Clock::now();
  }
  const double s = Seconds(last - first);
  std::printf(
      "%-34s %.0f messages/s   %u of %u received, %u lost   (goal: >= 50000/s, none lost)\n",
      "read throughput", s > 0 ? received / s : 0.0, received, count, count - received);
  return 0;
}

class PingSocket final : public platform::AsyncSocket {
 public:
  bool connected = false;
  std::size_t received = 0;

 private:
  void OnConnect(int error) override { connected = error == 0; }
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

int RoundTrip(const passthru_host::DriverApi& api, uint32_t channel, uint32_t count,
              uint16_t ping_port) {
  // A message no control unit answers, so that only the confirmation comes back.
  PASSTHRU_MSG message;
  std::memset(&message, 0, sizeof message);
  message.ProtocolID = ISO15765;
  const uint8_t data[bench::kRoundTripDataSize] = {0x00, 0x00, 0x01, 0x23, 0x3E, 0x00};
  std::memcpy(message.Data, data, sizeof data);
  message.DataSize = sizeof data;
  std::vector<double> driver_us;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t one = 1;
    const Clock::time_point start = Clock::now();
    const uint32_t status = api.PassThruWriteMsgs(channel, &message, &one, 1000);
    if (status != STATUS_NOERROR) {
      std::printf("PassThruWriteMsgs: %s\n", passthru_host::StatusName(status));
      return 1;
    }
    driver_us.push_back(Micros(Clock::now() - start));
  }
  PrintLatency("round trip PassThruWriteMsgs", driver_us);

  PingSocket socket;
  if (!socket.Create(0, platform::AsyncSocket::Type::kStream, platform::AsyncSocket::kEventsAll) ||
      !socket.Connect("127.0.0.1", ping_port) || !PumpUntil([&] { return socket.connected; })) {
    std::printf("bare ping-pong: cannot connect to %u\n", unsigned{ping_port});
    return 1;
  }
  static const uint8_t ping[bench::kPingSize] = {};
  std::vector<double> bare_us;
  for (uint32_t i = 0; i < count; ++i) {
    const std::size_t want = socket.received + bench::kPongSize;
    const Clock::time_point start = Clock::now();
    socket.Send(ping, sizeof ping);
    if (!PumpUntil([&] { return socket.received >= want; })) return 1;
    bare_us.push_back(Micros(Clock::now() - start));
  }
  PrintLatency("round trip bare TCP ping-pong", bare_us);
  std::printf("%-34s %.2f x the bare median   (goal: <= 3 x)\n", "round trip ratio",
              driver_us[driver_us.size() / 2] / bare_us[bare_us.size() / 2]);
  return 0;
}

int Idle(const passthru_host::DriverApi& api, uint32_t channel) {
  PASSTHRU_MSG message;
  uint32_t one = 1;
  // std::clock is the process's CPU time on Linux, where this benchmark runs.
  const std::clock_t cpu_start = std::clock();
  const Clock::time_point start = Clock::now();
  const uint32_t status = api.PassThruReadMsgs(channel, &message, &one, kIdleWaitMs);
  const double wall = Seconds(Clock::now() - start);
  const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  std::printf("%-34s %.3f %% of %.2f s wall, read %s   (goal: < 2 %%)\n",
              "idle PassThruReadMsgs CPU", 100.0 * cpu / wall, wall,
              passthru_host::StatusName(status));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string driver_path;
  std::string mode;
  uint32_t count = 0;
  uint16_t ping_port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--driver") {
      driver_path = value;
      ++i;
    } else if (arg == "--throughput" || arg == "--round-trip") {
      mode = arg;
      count = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
      ++i;
    } else if (arg == "--ping-port") {
      ping_port = static_cast<uint16_t>(std::strtoul(value, nullptr, 10));
      ++i;
    } else if (arg == "--idle") {
      mode = arg;
    }
  }
  if (driver_path.empty() || mode.empty() || (mode != "--idle" && count == 0)) {
    std::fprintf(stderr,
                 "usage: driver_bench --driver PATH (--throughput N | --round-trip N "
                 "--ping-port Q | --idle)\n");
    return 2;
  }
  if (!platform::SocketStartup()) return 1;
  passthru_host::Driver driver;
  if (!driver.Load(driver_path.c_str())) {
    std::fprintf(stderr, "%s\n", driver.Error().c_str());
    return 1;
  }
  const passthru_host::DriverApi& api = driver.Api();
  api.KovSetVCICommType(2);
  uint32_t device = 0;
  uint32_t channel = 0;
  uint32_t status = api.PassThruOpen(&device);
  // The idle read uses a protocol without the VCI buffer request, so that nothing at all crosses
  // the link while it waits.
  if (status == STATUS_NOERROR) {
    status = api.PassThruConnect(mode == "--idle" ? CAN : ISO15765, 0, &channel);
  }
  if (status != STATUS_NOERROR) {
    std::printf("%-34s cannot open and connect: %s (%s)\n", mode.c_str() + 2,
                passthru_host::StatusName(status), passthru_host::LastErrorText(api).c_str());
    return 1;
  }
  int result = 0;
  if (mode == "--throughput") result = Throughput(api, channel, count);
  if (mode == "--round-trip") result = RoundTrip(api, channel, count, ping_port);
  if (mode == "--idle") result = Idle(api, channel);
  api.PassThruDisconnect(channel);
  api.PassThruClose(device);
  driver.Unload();
  return result;
}
