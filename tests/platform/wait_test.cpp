// WaitForMessages and Sleep: they return neither early nor late, and they block instead of
// spinning; the process CPU clock that tells.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/pump.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "suite.h"
#include "world.h"

namespace suite {
namespace {

constexpr uint32_t kTestMessage = platform::kWmUser + 9;

using WaitTest = PlatformTest;

TEST_F(WaitTest, EmptyQueueWaitsTheWholeTimeout) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateTopLevel());
  platform::PumpMessages();
  EXPECT_FALSE(platform::WaitForMessages(0));
  const uint32_t start = platform::TickCount();
  EXPECT_FALSE(platform::WaitForMessages(200));
  const uint32_t waited = MsSince(start);
  EXPECT_GE(waited, 200u);
  EXPECT_LT(waited, 2000u);

  const uint32_t sleep_start = platform::TickCount();
  platform::Sleep(200);
  EXPECT_GE(MsSince(sleep_start), 200u);
  EXPECT_LT(MsSince(sleep_start), 2000u);
}

// What may end a wait early, and how soon after the wait starts it comes.
struct Waker {
  const char* name;
  uint32_t delay_ms;
  void (*arrange)(RecordingWindow& window, platform::Thread& helper);
};

void PostNow(RecordingWindow& window, platform::Thread&) { window.Post(kTestMessage, 0, 0); }

void PostLater(RecordingWindow& window, platform::Thread& helper) {
  helper.Start([&window] {
    platform::Sleep(150);
    window.Post(kTestMessage, 0, 0);
  });
}

void SendLater(RecordingWindow& window, platform::Thread& helper) {
  helper.Start([&window] {
    platform::Sleep(150);
    window.Send(kTestMessage, 0, 0);
  });
}

void TimerLater(RecordingWindow& window, platform::Thread&) { window.SetTimer(1, 150); }

class WaitWakeTest : public PlatformTest, public ::testing::WithParamInterface<Waker> {};

TEST_P(WaitWakeTest, ReturnsTrueSoonAfterArrivalAndDispatchesNothing) {
  const Waker& waker = GetParam();
  RecordingWindow window;
  ASSERT_TRUE(window.CreateTopLevel());
  platform::PumpMessages();
  platform::Thread helper;
  const uint32_t start = platform::TickCount();
  waker.arrange(window, helper);
  EXPECT_TRUE(platform::WaitForMessages(10000));
  const uint32_t waited = MsSince(start);
  // A timer clock may tick coarsely, so the lower bound allows a fifth early.
  EXPECT_GE(waited, waker.delay_ms * 4 / 5);
  EXPECT_LT(waited, waker.delay_ms + 2000);
  EXPECT_TRUE(window.Log().size() == 1) << "the wait dispatched something";
  EXPECT_TRUE(PumpUntil([&] { return window.Log().size() > 1; }));
  helper.Join();
}

INSTANTIATE_TEST_SUITE_P(Wakers, WaitWakeTest,
                         ::testing::Values(Waker{"AlreadyPosted", 0, PostNow},
                                           Waker{"PostedByAnotherThread", 150, PostLater},
                                           Waker{"SentByAnotherThread", 150, SendLater},
                                           Waker{"TimerDue", 150, TimerLater}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WaitTest, BlockedThreadsDoNotSpin) {
  if (suite::world::VirtualTime()) GTEST_SKIP() << "virtual time: nothing spins in real time";
  // What a wait of the system has around it: a window with a distant timer, a listener and a
  // datagram socket whose descriptors a backend may watch.
  RecordingWindow window;
  ASSERT_TRUE(window.CreateTopLevel());
  ASSERT_TRUE(window.SetTimer(1, 60000));
  ASSERT_TRUE(platform::SocketStartup());
  platform::AsyncSocket listener;
  platform::AsyncSocket datagrams;
  ASSERT_TRUE(listener.Create(0, platform::AsyncSocket::Type::kStream,
                              platform::AsyncSocket::kEventsAll, "127.0.0.1"));
  ASSERT_TRUE(listener.Listen(5));
  ASSERT_TRUE(datagrams.Create(0, platform::AsyncSocket::Type::kDatagram,
                               platform::AsyncSocket::kEventsAll, "127.0.0.1"));
  platform::PumpMessages();

  const auto wall_start = std::chrono::steady_clock::now();
  const double cpu_start = platform::ProcessCpuSeconds();
  EXPECT_FALSE(platform::WaitForMessages(800));
  platform::Sleep(300);
  // A sender blocked in Send while the owner sleeps.
  platform::Thread sender;
  ASSERT_TRUE(sender.Start([&] { window.Send(kTestMessage, 0, 0); }));
  platform::Sleep(500);
  const double cpu = platform::ProcessCpuSeconds() - cpu_start;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  platform::PumpMessages();
  sender.Join();
  EXPECT_LT(cpu, wall * 0.25) << cpu << " s of CPU in " << wall << " s of waiting";
}

// The clock behind the checks that waits block: it counts the work of every thread of the
// process, and neither a thread's sleep nor the wall time. Threads and time of the standard
// library, out of the sim's sight, so that it reads the same on every backend.
TEST_F(WaitTest, ProcessCpuClockCountsTheWorkOfEveryThread) {
  using std::chrono::steady_clock;
  const double idle_start = platform::ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(platform::ProcessCpuSeconds() - idle_start, 0.1) << "a sleep counted as CPU";

  constexpr double kWorkS = 0.2;
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  const double busy_start = platform::ProcessCpuSeconds();
  const steady_clock::time_point give_up = steady_clock::now() + std::chrono::seconds(10);
  double used = 0;
  while ((used = platform::ProcessCpuSeconds() - busy_start) < kWorkS &&
         steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  worker.join();
  EXPECT_GE(used, kWorkS) << "another thread's work did not count";
}

}  // namespace
}  // namespace suite
