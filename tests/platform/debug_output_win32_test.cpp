// Debug output on Windows goes to a listener only: a debugger, or a collector that made the event
// DBWIN_BUFFER_READY. While there is none the lines are not built; one that attaches is seen.
#include <windows.h>

#include "platform/clock.h"
#include "platform/debug.h"
#include "suite.h"

namespace suite {
namespace {

// Whether DebugOutputEnabled() answers `enabled` within `wait_ms` (it looks again each second).
bool BecomesEnabled(bool enabled, uint32_t wait_ms) {
  const uint32_t start = platform::TickCount();
  while (platform::DebugOutputEnabled() != enabled) {
    if (platform::TickCount() - start > wait_ms) return false;
    platform::Sleep(50);
  }
  return true;
}

TEST_F(PlatformTest, DebugOutputIsEnabledWhileACollectorListens) {
  ASSERT_FALSE(IsDebuggerPresent()) << "run outside a debugger";
  EXPECT_TRUE(BecomesEnabled(false, 3000)) << "no collector yet";
  HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
  ASSERT_NE(ready, nullptr);
  EXPECT_TRUE(BecomesEnabled(true, 3000)) << "a collector that attached is not seen";
  CloseHandle(ready);
  EXPECT_TRUE(BecomesEnabled(false, 3000)) << "a collector that left is still seen";
}

}  // namespace
}  // namespace suite
