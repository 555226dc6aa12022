// Figures of the platform layer: what an idle wait costs in CPU, and how long a posted message
// and socket bytes take from another thread to their dispatch. Plain figures, no assertions.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/pump.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSamples = 2000;
constexpr uint32_t kBenchMessage = platform::kWmUser + 1;

// Microseconds since the first call; fits a message parameter on 32-bit targets too.
int64_t NowUs() {
  static const Clock::time_point origin = Clock::now();
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin).count();
}

void PrintLatency(const char* what, std::vector<int64_t> us) {
  if (us.empty()) {
    std::printf("%-34s no samples\n", what);
    return;
  }
  std::sort(us.begin(), us.end());
  const int64_t median = us[us.size() / 2];
  const int64_t p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  std::printf("%-34s median %6lld us   p99 %6lld us   (%zu samples; goal: median < 100 us)\n", what,
              static_cast<long long>(median), static_cast<long long>(p99), us.size());
}

// Pumps until `done` or `timeout_ms` passes.
template <typename Done>
void PumpUntil(Done done, uint32_t timeout_ms) {
  const uint32_t start = platform::TickCount();
  while (!done() && platform::TickCount() - start < timeout_ms) {
    platform::WaitForMessages(50);
    platform::PumpMessages();
  }
}

void IdleWaitCpu() {
  constexpr uint32_t kWaitMs = 2000;
  platform::PumpMessages();
  const double cpu_start = platform::ProcessCpuSeconds();
  const Clock::time_point wall_start = Clock::now();
  platform::WaitForMessages(kWaitMs);
  const double cpu = platform::ProcessCpuSeconds() - cpu_start;
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  std::printf("%-34s %.3f %% of %.2f s wall   (goal: < 2 %%)\n", "idle WaitForMessages CPU",
              100.0 * cpu / wall, wall);
}

class LatencyWindow : public platform::Window {
 public:
  std::vector<int64_t> samples;

 protected:
  intptr_t OnMessage(uint32_t message, uintptr_t, intptr_t lparam) override {
    if (message == kBenchMessage) samples.push_back(NowUs() - lparam);
    return 0;
  }
};

void PostLatency() {
  LatencyWindow window;
  window.samples.reserve(kSamples);
  if (!window.CreateTopLevel()) return;
  platform::Thread poster;
  poster.Start([&] {
    for (int i = 0; i < kSamples; ++i) {
      platform::Sleep(1);
      window.Post(kBenchMessage, 0, static_cast<intptr_t>(NowUs()));
    }
  });
  PumpUntil([&] { return window.samples.size() >= kSamples; }, 30000);
  poster.Join();
  PrintLatency("post -> dispatch", window.samples);
}

// Each 8-byte record is the sender's NowUs().
class StampReader : public platform::AsyncSocket {
 public:
  std::vector<int64_t> samples;
  platform::AsyncSocket* accept_into = nullptr;

 protected:
  void OnAccept(int) override { Accept(*accept_into); }
  void OnReceive(int) override {
    const int64_t now = NowUs();
    int n;
    while ((n = Receive(buffer_ + filled_, static_cast<int>(sizeof buffer_ - filled_))) > 0) {
      filled_ += static_cast<size_t>(n);
      size_t at = 0;
      for (; filled_ - at >= sizeof(int64_t); at += sizeof(int64_t)) {
        int64_t sent;
        std::memcpy(&sent, buffer_ + at, sizeof sent);
        samples.push_back(now - sent);
      }
      std::memmove(buffer_, buffer_ + at, filled_ - at);
      filled_ -= at;
    }
  }

 private:
  char buffer_[4096];
  size_t filled_ = 0;
};

class ConnectingSocket : public platform::AsyncSocket {
 public:
  std::atomic<bool> connected{false};

 protected:
  void OnConnect(int error) override { connected = error == 0; }
};

void SocketLatency() {
  if (!platform::SocketStartup()) return;
  StampReader connection;
  StampReader listener;
  listener.accept_into = &connection;
  connection.samples.reserve(kSamples);
  if (!listener.Create(0, platform::AsyncSocket::Type::kStream, platform::AsyncSocket::kEventsAll,
                       "127.0.0.1") ||
      !listener.Listen(1)) {
    std::printf("socket bench: no listener (error %d)\n", platform::SocketLastError());
    return;
  }
  const uint16_t port = listener.LocalPort();
  platform::Thread sender;
  sender.Start([port] {
    ConnectingSocket client;
    if (!client.Create(0, platform::AsyncSocket::Type::kStream,
                       platform::AsyncSocket::kEventsAll) ||
        !client.Connect("127.0.0.1", port)) {
      return;
    }
    PumpUntil([&] { return client.connected.load(); }, 5000);
    for (int i = 0; i < kSamples; ++i) {
      platform::Sleep(1);
      const int64_t stamp = NowUs();
      client.Send(&stamp, sizeof stamp);
    }
    PumpUntil([] { return false; }, 200);
  });
  PumpUntil([&] { return connection.samples.size() >= kSamples; }, 30000);
  sender.Join();
  PrintLatency("socket bytes -> OnReceive", connection.samples);
}

}  // namespace

int main() {
  NowUs();
  IdleWaitCpu();
  PostLatency();
  SocketLatency();
  return 0;
}
