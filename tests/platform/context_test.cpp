// Message contexts: windows that belong to a library, pumped by whichever thread is inside it.
// The same on every backend.
#include <thread>

#include "platform/message_context.h"
#include "platform/pump.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "suite.h"

namespace suite {
namespace {

constexpr uint32_t kTestMessage = platform::kWmUser + 8;

using MessageContextTest = PlatformTest;

TEST_F(MessageContextTest, ItsWindowsArePumpedByTheThreadInsideNotByTheOneThatMadeThem) {
  platform::MessageContext context;
  RecordingWindow window;
  {
    const platform::MessageContext::Scope inside(context);
    ASSERT_TRUE(window.CreateTopLevel());
  }
  ASSERT_TRUE(window.Post(kTestMessage, 1, 1));
  PumpFor(50);
  EXPECT_EQ(window.Count(Delivery::kMessage, kTestMessage), 0u) << "pumped from outside";

  std::thread::id other_id;
  intptr_t sent = 0;
  platform::Thread other;
  ASSERT_TRUE(other.Start([&] {
    const platform::MessageContext::Scope inside(context);
    other_id = std::this_thread::get_id();
    platform::PumpMessages();
    // From inside, a send to the context's window runs at once.
    sent = window.Send(kTestMessage, 2, 41);
  }));
  other.Join();
  EXPECT_EQ(sent, 42);
  const std::vector<Delivery> log = window.Log();
  ASSERT_EQ(window.Count(Delivery::kMessage, kTestMessage), 2u);
  for (const Delivery& delivery : log) {
    if (delivery.kind == Delivery::kMessage) {
      EXPECT_EQ(delivery.thread, other_id);
    }
  }

  const platform::MessageContext::Scope inside(context);
  window.Destroy();
  EXPECT_FALSE(window.IsCreated());
}

}  // namespace
}  // namespace suite
