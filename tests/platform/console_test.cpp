// The console: Ctrl-C noted while a watch lives and forgotten by the next one; the terminal's
// width where the backend lets a test make standard output a terminal (the file case, which
// needs a second process on the real backends, is in process_test.cpp).
#include "platform/console.h"

#include <optional>
#include <string>

#include "suite.h"
#include "world.h"

namespace suite {
namespace {

using ConsoleTest = PlatformTest;

TEST_F(ConsoleTest, CtrlCIsNotedWhileAWatchLivesAndANewWatchStartsClear) {
  {
    platform::InterruptWatch watch;
    EXPECT_FALSE(watch.Requested());
    std::string why;
    if (!world::RaiseInterrupt(&why)) GTEST_SKIP() << why;
    // On Windows the handler runs on a thread of the system's, a moment later.
    EXPECT_TRUE(PumpUntil([&] { return watch.Requested(); }));
  }
  platform::InterruptWatch again;
  EXPECT_FALSE(again.Requested());
}

TEST_F(ConsoleTest, ATerminalTellsItsWidth) {
  if (!world::SetErrorTerminal(132)) GTEST_SKIP() << "only the sim makes standard error a terminal";
  EXPECT_EQ(platform::ErrorTerminalColumns(), std::optional<uint32_t>(132));
  ASSERT_TRUE(world::SetErrorTerminal(std::nullopt));
  EXPECT_EQ(platform::ErrorTerminalColumns(), std::nullopt);
}

}  // namespace
}  // namespace suite
