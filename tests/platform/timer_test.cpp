// Window timers: repetition, restart by a second set, and kill.
#include "platform/clock.h"
#include "platform/pump.h"
#include "platform/window.h"
#include "suite.h"

namespace suite {
namespace {

using TimerTest = PlatformTest;

// The timer ticks of `window` for `id`, in order.
std::vector<uint32_t> TimerTicks(const RecordingWindow& window, uint32_t id) {
  std::vector<uint32_t> ticks;
  for (const Delivery& d : window.Log()) {
    if (d.kind == Delivery::kTimer && d.message == id) ticks.push_back(d.tick);
  }
  return ticks;
}

TEST_F(TimerTest, RepeatsAtItsPeriodOnTheOwningThread) {
  constexpr uint32_t kPeriodMs = 100;
  RecordingWindow window;
  ASSERT_TRUE(window.CreateTopLevel());
  const uint32_t start = platform::TickCount();
  ASSERT_TRUE(window.SetTimer(3, kPeriodMs));
  ASSERT_TRUE(PumpUntil([&] { return window.Count(Delivery::kTimer, 3) >= 4; }))
      << "fired " << window.Count(Delivery::kTimer, 3) << " times";

  const std::vector<uint32_t> ticks = TimerTicks(window, 3);
  uint32_t previous = start;
  for (const uint32_t tick : ticks) {
    // Timer clocks tick coarsely on some systems: a fifth of a period early still counts.
    EXPECT_GE(tick - previous, kPeriodMs * 4 / 5);
    EXPECT_LT(tick - previous, kPeriodMs + 1000);
    previous = tick;
  }
  for (const Delivery& d : window.Log()) EXPECT_EQ(d.thread, std::this_thread::get_id());
}

TEST_F(TimerTest, SettingAgainRestartsWithTheNewPeriod) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateTopLevel());
  ASSERT_TRUE(window.SetTimer(1, 300));
  platform::Sleep(200);
  const uint32_t reset_at = platform::TickCount();
  ASSERT_TRUE(window.SetTimer(1, 250));
  ASSERT_TRUE(PumpUntil([&] { return window.Count(Delivery::kTimer, 1) >= 1; }));
  const uint32_t first = TimerTicks(window, 1).front();
  // Unrestarted, it would fire 100 ms after the second set.
  EXPECT_GE(first - reset_at, 200u);
  EXPECT_LT(first - reset_at, 250u + 1000u);
}

TEST_F(TimerTest, KilledTimerStaysSilentEvenWhenDue) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateTopLevel());
  ASSERT_TRUE(window.SetTimer(2, 50));
  ASSERT_TRUE(window.SetTimer(4, 50));
  platform::Sleep(150);  // both due, neither dispatched
  EXPECT_TRUE(window.KillTimer(2));
  EXPECT_FALSE(window.KillTimer(2));
  EXPECT_FALSE(window.KillTimer(99));
  // The three periods that passed unpumped collapse into one call.
  platform::PumpMessages();
  EXPECT_EQ(window.Count(Delivery::kTimer, 4), 1u);
  PumpFor(300);
  EXPECT_EQ(window.Count(Delivery::kTimer, 2), 0u);
  EXPECT_GE(window.Count(Delivery::kTimer, 4), 2u) << "killing one timer stopped another";
}

}  // namespace
}  // namespace suite
