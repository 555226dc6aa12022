// Windows, sent and posted messages, registered names and the in-process broadcast.
#include "platform/window.h"

#include <atomic>
#include <cctype>

#include "platform/clock.h"
#include "platform/pump.h"
#include "platform/thread.h"
#include "suite.h"

namespace suite {
namespace {

constexpr uint32_t kTestMessage = platform::kWmUser + 7;

using WindowTest = PlatformTest;

TEST_F(WindowTest, ChildrenCarryControlIdsAndAreDestroyedAfterTheirParent) {
  std::vector<Delivery> log;
  RecordingWindow parent(&log);
  RecordingWindow first(&log);
  RecordingWindow second(&log);
  ASSERT_TRUE(parent.CreateTopLevel());
  ASSERT_TRUE(first.CreateChild(parent, 7));
  ASSERT_TRUE(second.CreateChild(parent.Handle(), 9));
  EXPECT_EQ(parent.ControlId(), 0);
  EXPECT_EQ(first.ControlId(), 7);
  EXPECT_EQ(second.ControlId(), 9);
  EXPECT_NE(first.Handle(), second.Handle());
  EXPECT_NE(first.Handle(), parent.Handle());

  const platform::WindowHandle child_handle = first.Handle();
  log.clear();
  parent.Destroy();
  EXPECT_FALSE(parent.IsCreated());
  EXPECT_FALSE(first.IsCreated());
  EXPECT_FALSE(second.IsCreated());
  EXPECT_EQ(first.Handle(), nullptr);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].kind, Delivery::kDestroy);
  EXPECT_EQ(log[0].control_id, 0) << "the parent's OnDestroy comes first";
  EXPECT_EQ(log[1].kind, Delivery::kDestroy);
  EXPECT_EQ(log[2].kind, Delivery::kDestroy);
  EXPECT_NE(log[1].control_id, 0);
  EXPECT_NE(log[2].control_id, 0);

  // A dead window takes nothing, and a stale handle makes no child.
  EXPECT_FALSE(first.Post(kTestMessage, 0, 0));
  EXPECT_EQ(first.Send(kTestMessage, 0, 41), 0);
  RecordingWindow orphan;
  EXPECT_FALSE(orphan.CreateChild(child_handle, 3));
}

TEST_F(WindowTest, OnCreateRefusalFailsTheCreate) {
  RecordingWindow window;
  window.create_result = -1;
  EXPECT_FALSE(window.CreateTopLevel());
  EXPECT_FALSE(window.IsCreated());
  EXPECT_EQ(window.Handle(), nullptr);
  window.create_result = 0;
  EXPECT_TRUE(window.CreateTopLevel()) << "the object can make a window again";
}

TEST_F(WindowTest, MessagesQueuedForADestroyedWindowAreDropped) {
  RecordingWindow doomed;
  ASSERT_TRUE(doomed.CreateTopLevel());
  for (intptr_t i = 0; i < 3; ++i) ASSERT_TRUE(doomed.Post(kTestMessage, 0, i));
  doomed.Destroy();
  // A new window may take the old one's place in the backend's table; it must not inherit.
  RecordingWindow successor;
  ASSERT_TRUE(successor.CreateTopLevel());
  PumpFor(100);
  EXPECT_EQ(doomed.Count(Delivery::kMessage, kTestMessage), 0u);
  EXPECT_EQ(successor.Count(Delivery::kMessage, kTestMessage), 0u);
}

using SendTest = PlatformTest;

TEST_F(SendTest, FromTheOwnerRunsAtOnce) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateTopLevel());
  EXPECT_EQ(window.Send(kTestMessage, 1, 41), 42);
  ASSERT_EQ(window.Count(Delivery::kMessage, kTestMessage), 1u);
  EXPECT_EQ(window.Log().back().thread, std::this_thread::get_id());
}

TEST_F(SendTest, FromAnotherThreadBlocksUntilTheOwnerPumps) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateTopLevel());
  std::atomic<bool> returned{false};
  std::atomic<intptr_t> result{0};
  platform::Thread sender;
  ASSERT_TRUE(sender.Start([&] {
    result = window.Send(kTestMessage, 2, 99);
    returned = true;
  }));

  ASSERT_TRUE(platform::WaitForMessages(kPatienceMs)) << "the sent message never arrived";
  platform::Sleep(200);
  EXPECT_FALSE(returned) << "Send returned while the owner slept";
  EXPECT_EQ(window.Count(Delivery::kMessage, kTestMessage), 0u) << "ran outside a pump";

  platform::PumpMessages();
  sender.Join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(result, 100);
  const std::vector<Delivery> log = window.Log();
  ASSERT_EQ(window.Count(Delivery::kMessage, kTestMessage), 1u);
  EXPECT_EQ(log.back().thread, std::this_thread::get_id()) << "dispatched on the sender's thread";
}

TEST_F(SendTest, WithinABoundGivesUpOnAnOwnerThatDoesNotPumpAndTheMessageNeverRuns) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateTopLevel());
  std::atomic<int> taken{-1};
  platform::Thread sender;
  ASSERT_TRUE(sender.Start([&] { taken = window.SendWithin(kTestMessage, 3, 7, 100) ? 1 : 0; }));
  // The owner sleeps through the bound without pumping.
  platform::Sleep(1000);
  sender.Join();
  EXPECT_EQ(taken, 0);
  PumpFor(100);
  EXPECT_EQ(window.Count(Delivery::kMessage, kTestMessage), 0u) << "a withdrawn send ran";

  // An owner that pumps answers within the bound.
  std::atomic<intptr_t> result{0};
  platform::Thread second;
  ASSERT_TRUE(second.Start([&] {
    intptr_t answer = 0;
    taken = window.SendWithin(kTestMessage, 4, 9, kPatienceMs, &answer) ? 1 : 0;
    result = answer;
  }));
  EXPECT_TRUE(PumpUntil([&] { return window.Count(Delivery::kMessage, kTestMessage) == 1; }));
  second.Join();
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(result, 10);
}

TEST_F(SendTest, AJoinThatServesSendsEndsAThreadBlockedInASendAndRunsNothingElse) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateTopLevel());
  ASSERT_TRUE(window.Post(kTestMessage, 1, 0));
  ASSERT_TRUE(window.SetTimer(7, 10));
  std::atomic<intptr_t> result{0};
  platform::Thread sender;
  ASSERT_TRUE(sender.Start([&] {
    platform::Sleep(50);  // the joiner is waiting by now
    result = window.Send(kTestMessage, 5, 1);
    result = result + window.Send(kTestMessage, 6, 2);
  }));
  sender.JoinServingSends();
  EXPECT_FALSE(sender.Joinable());
  EXPECT_EQ(result, 2 + 3);
  EXPECT_EQ(window.Count(Delivery::kMessage, kTestMessage), 2u) << "the posted message ran";
  EXPECT_EQ(window.Count(Delivery::kTimer, 7), 0u) << "a timer ran";
}

using DispatchQueuedTest = PlatformTest;

// The pump of a caller with work at hand: whatever is queued already (a message sent from another
// thread, a posted one, a due timer) runs in the one call, in the pump's order.
TEST_F(DispatchQueuedTest, RunsEverythingQueuedInOneCall) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateTopLevel());
  ASSERT_TRUE(window.SetTimer(5, 50));
  ASSERT_TRUE(window.Post(kTestMessage, 2, 0));
  std::atomic<bool> returned{false};
  platform::Thread sender;
  ASSERT_TRUE(sender.Start([&] {
    window.Send(kTestMessage, 1, 0);
    returned = true;
  }));
  platform::Sleep(200);  // the send queued, the timer due
  ASSERT_FALSE(returned);

  platform::DispatchQueued();
  sender.Join();
  EXPECT_TRUE(returned);
  std::vector<uintptr_t> messages;
  for (const Delivery& d : window.Log()) {
    if (d.kind == Delivery::kMessage && d.message == kTestMessage) messages.push_back(d.wparam);
  }
  EXPECT_EQ(messages, (std::vector<uintptr_t>{1, 2})) << "the sent message goes first";
  EXPECT_EQ(window.Count(Delivery::kTimer, 5), 1u);
}

using PostTest = PlatformTest;

TEST_F(PostTest, PostsFromAnotherThreadArriveOnceAndInOrder) {
  // Enough that a ring of posted messages must grow while the owner drains it.
  constexpr uintptr_t kCount = 5000;
  RecordingWindow window;
  ASSERT_TRUE(window.CreateTopLevel());
  std::atomic<bool> all_posted{true};
  platform::Thread poster;
  ASSERT_TRUE(poster.Start([&] {
    for (uintptr_t i = 0; i < kCount; ++i) {
      if (!window.Post(kTestMessage, i, 0)) all_posted = false;
      if (i % 1000 == 0) platform::Sleep(1);
    }
  }));
  EXPECT_TRUE(PumpUntil([&] { return window.Count(Delivery::kMessage, kTestMessage) >= kCount; }));
  poster.Join();
  PumpFor(50);
  EXPECT_TRUE(all_posted);

  const std::vector<Delivery> log = window.Log();
  std::vector<Delivery> messages;
  for (const Delivery& d : log) {
    if (d.kind == Delivery::kMessage && d.message == kTestMessage) messages.push_back(d);
  }
  ASSERT_EQ(messages.size(), kCount);
  for (uintptr_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(messages[i].wparam, i) << "lost or reordered at " << i;
    ASSERT_EQ(messages[i].thread, std::this_thread::get_id())
        << "dispatched off the owner at " << i;
  }
}

using MessageNameTest = PlatformTest;

TEST_F(MessageNameTest, OneNameOneIdInTheRegisteredRange) {
  const std::string name = UniqueName("noxa-name");
  const uint32_t id = platform::RegisterMessageName(name.c_str());
  EXPECT_GE(id, 0xC000u);
  EXPECT_LE(id, 0xFFFFu);
  EXPECT_EQ(platform::RegisterMessageName(name.c_str()), id);
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(platform::RegisterMessageName(upper.c_str()), id) << "names compare without case";
  EXPECT_NE(platform::RegisterMessageName((name + "-other").c_str()), id);
}

using BroadcastTest = PlatformTest;

TEST_F(BroadcastTest, ReachesTopLevelWindowsOfEveryThreadButNoChild) {
  const uint32_t message = platform::RegisterMessageName(UniqueName("noxa-broadcast").c_str());
  ASSERT_NE(message, 0u);
  RecordingWindow top;
  RecordingWindow child;
  ASSERT_TRUE(top.CreateTopLevel());
  ASSERT_TRUE(child.CreateChild(top, 5));

  // A top-level window of another thread, which pumps until the broadcast reaches it.
  RecordingWindow other;
  std::atomic<bool> other_ready{false};
  std::atomic<bool> other_received{false};
  platform::Thread thread;
  ASSERT_TRUE(thread.Start([&] {
    if (!other.CreateTopLevel()) return;
    other_ready = true;
    other_received = PumpUntil([&] { return other.Count(Delivery::kMessage, message) > 0; });
    other.Destroy();
  }));
  const uint32_t start = platform::TickCount();
  while (!other_ready && MsSince(start) < kPatienceMs) platform::Sleep(5);
  ASSERT_TRUE(other_ready);

  ASSERT_TRUE(platform::BroadcastPost(message, 11, 22));
  EXPECT_TRUE(PumpUntil([&] { return top.Count(Delivery::kMessage, message) > 0; }));
  thread.Join();
  PumpFor(100);
  EXPECT_TRUE(other_received);
  EXPECT_EQ(top.Count(Delivery::kMessage, message), 1u);
  EXPECT_EQ(child.Count(Delivery::kMessage, message), 0u);
  const Delivery d = top.Log().back();
  EXPECT_EQ(d.wparam, 11u);
  EXPECT_EQ(d.lparam, 22);
}

}  // namespace
}  // namespace suite
