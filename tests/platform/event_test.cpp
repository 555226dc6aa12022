// Auto-reset events with an ordered wait on several, and threads made suspended.
#include "platform/event.h"

#include <atomic>

#include "platform/clock.h"
#include "platform/thread.h"
#include "suite.h"
#include "world.h"

namespace suite {
namespace {

using platform::Event;
using platform::Thread;

using EventTest = PlatformTest;

TEST_F(EventTest, SetReleasesOneWaitAndResets) {
  Event event;
  event.Set();
  event.Set();
  EXPECT_TRUE(platform::WaitForEvent(event, 0));
  const uint32_t start = platform::TickCount();
  EXPECT_FALSE(platform::WaitForEvent(event, 200)) << "a second Set before the wait adds nothing";
  EXPECT_GE(MsSince(start), 200u);
  EXPECT_LT(MsSince(start), 2000u);
}

TEST_F(EventTest, WaitOnSeveralTakesTheFirstSignalledInOrderAndOnlyIt) {
  Event resume, pause, write, stop;
  Event* const controls[] = {&resume, &pause, &write, &stop};
  stop.Set();
  write.Set();
  pause.Set();
  EXPECT_EQ(platform::WaitForEvents(controls, 0), 1);
  EXPECT_EQ(platform::WaitForEvents(controls, 0), 2);
  EXPECT_EQ(platform::WaitForEvents(controls, 0), 3);
  EXPECT_EQ(platform::WaitForEvents(controls, 50), platform::kWaitTimedOut);
}

TEST_F(EventTest, SetOnAnotherThreadEndsTheWaitAndTheWaitBlocks) {
  Event first, second;
  Event* const both[] = {&first, &second};
  Thread setter;
  const double cpu_before = platform::ProcessCpuSeconds();
  const uint32_t start = platform::TickCount();
  ASSERT_TRUE(setter.Start([&] {
    platform::Sleep(300);
    second.Set();
  }));
  EXPECT_EQ(platform::WaitForEvents(both, kPatienceMs), 1);
  EXPECT_GE(MsSince(start), 300u);
  setter.Join();
  if (!world::VirtualTime()) {
    EXPECT_LT(platform::ProcessCpuSeconds() - cpu_before, 0.2) << "the wait spins";
  }
}

TEST_F(EventTest, SuspendedThreadRunsOnlyOnceResumed) {
  Event ran;
  std::atomic<int> runs{0};
  Thread thread;
  ASSERT_TRUE(thread.StartSuspended(
      [&] {
        ++runs;
        ran.Set();
      },
      Thread::Priority::kBelowNormal));
  EXPECT_FALSE(thread.StartSuspended([] {}, Thread::Priority::kNormal)) << "one thread per object";
  EXPECT_FALSE(platform::WaitForEvent(ran, 200));
  EXPECT_TRUE(thread.Suspended());
  EXPECT_FALSE(thread.Ended());
  EXPECT_TRUE(thread.Joinable());

  ASSERT_TRUE(thread.Resume());
  EXPECT_FALSE(thread.Suspended());
  EXPECT_TRUE(platform::WaitForEvent(ran, kPatienceMs));
  EXPECT_TRUE(thread.Resume()) << "resuming a running or ended thread changes nothing";
  thread.Join();
  EXPECT_TRUE(thread.Ended());
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(EventTest, SuspendedThreadNeverResumedIsDroppedAtOnce) {
  std::atomic<bool> ran{false};
  {
    Thread dropped_by_join;
    ASSERT_TRUE(dropped_by_join.StartSuspended([&] { ran = true; }, Thread::Priority::kNormal));
    const uint32_t start = platform::TickCount();
    dropped_by_join.Join();
    EXPECT_LT(MsSince(start), 100u);
    EXPECT_TRUE(dropped_by_join.Ended());
    EXPECT_FALSE(dropped_by_join.Joinable());
    EXPECT_TRUE(dropped_by_join.StartSuspended([] {}, Thread::Priority::kNormal))
        << "the object takes a new thread";

    Thread dropped_by_destructor;
    ASSERT_TRUE(
        dropped_by_destructor.StartSuspended([&] { ran = true; }, Thread::Priority::kNormal));
  }
  EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace suite
