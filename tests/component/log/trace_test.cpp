// Trace lines as the debug output receives them, captured by the sim backend.
#include "driver/log/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/log/catalogue.h"
#include "platform/sim.h"

namespace driver::log {
namespace {

constexpr char kIndent[] = "          ";

// SetUp leaves the trace flag alone, so a test that needs EmitIfOn to write has to set it.
class TraceTest : public testing::Test {
 protected:
  void SetUp() override { platform::sim::Reset(); }

  TraceOutput trace_;
};

TEST_F(TraceTest, IndentsLinesThatBeginWithTheDriverNameOnly) {
  trace_.Emit("Kov2534DLL -> C2534Comm::PassThruConnect start\r\n");
  // The format itself begins with %s, so the indent must be decided on the finished text.
  trace_.Emit("%s%d%s", "Kov2534DLL -> ReadMsg(999, ", 3, ") : 01 02 03 \r\n");
  trace_.Emit("~~~~~~~~~~~~~~~~~~~~~~Kov2534DLL -> RIDIRAZ -> VCI WLAN DISCONNECTED1\r\n");
  trace_.Emit("C2534Comm::ReadDataFromVCI Timeout Error  = %d ms\r\n", 500);
  // This text begins with CR LF and brings its own blanks, so nothing is added in front.
  trace_.Emit("\r\n          Kov2534DLL ->  USB Send 0x08 wait...");
  EXPECT_EQ(platform::sim::TakeDebugOutput(),
            (std::vector<std::string>{
                std::string(kIndent) + "Kov2534DLL -> C2534Comm::PassThruConnect start\r\n",
                std::string(kIndent) + "Kov2534DLL -> ReadMsg(999, 3) : 01 02 03 \r\n",
                "~~~~~~~~~~~~~~~~~~~~~~Kov2534DLL -> RIDIRAZ -> VCI WLAN DISCONNECTED1\r\n",
                "C2534Comm::ReadDataFromVCI Timeout Error  = 500 ms\r\n",
                "\r\n          Kov2534DLL ->  USB Send 0x08 wait...",
            }));
}

TEST_F(TraceTest, KoreanTextsGoOutAsTheirBytesFormattedAndIndented) {
  trace_.Emit(kTraceNak1);
  // The number is printed in hexadecimal: 0x2002 ends the line as 2002. Only the ASCII start and
  // end are compared below, not the Korean text between them.
  trace_.Emit(kTraceWriteMsgsWrongConfirm, 0x2002u);
  const std::vector<std::string> lines = platform::sim::TakeDebugOutput();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kIndent + std::string(cp949::kTraceNak1));
  const std::string head = std::string(kIndent) + "Kov2534DLL -> C2534Comm::PassThruWriteMsgs ";
  EXPECT_EQ(lines[1].substr(0, head.size()), head);
  const std::string tail = "0x1003 -> 2002\r\n";
  EXPECT_EQ(lines[1].substr(lines[1].size() - tail.size()), tail);
}

TEST_F(TraceTest, EmitIfOnFollowsTheFlagAndEmitIgnoresIt) {
  trace_.EmitIfOn("Kov2534DLL -> off\r\n");
  trace_.EmitIfOn(kTraceUsbInitDone);
  trace_.Emit("Kov2534DLL -> always\r\n");
  trace_.SetFlag(1);
  trace_.EmitIfOn("Kov2534DLL -> on %d\r\n", 1);
  trace_.EmitIfOn(kTraceDataBroken, 5, 7);
  const std::vector<std::string> lines = platform::sim::TakeDebugOutput();
  // Five calls, three lines: the two EmitIfOn calls made before SetFlag(1) leave nothing behind,
  // not even for later.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(kIndent) + "Kov2534DLL -> always\r\n");
  EXPECT_EQ(lines[1], std::string(kIndent) + "Kov2534DLL -> on 1\r\n");
  // The tail is 7 characters long and shows both arguments in the order given.
  EXPECT_EQ(lines[2].substr(lines[2].size() - 7), "(5 < 7)");
}

TEST_F(TraceTest, CutsAnOverlongLineAtItsBuffer) {
  // Twice the buffer size, so the cut is certain; it does not begin with the driver name, so no
  // indent shifts it.
  const std::string text(2 * kTraceLineSize, 'x');
  trace_.Emit("%s", text.c_str());
  const std::vector<std::string> lines = platform::sim::TakeDebugOutput();
  ASSERT_EQ(lines.size(), 1u);
  // The exact length is left open. What counts is that the line stays below the buffer size and is
  // an unchanged start of the text.
  EXPECT_LT(lines[0].size(), kTraceLineSize);
  EXPECT_EQ(lines[0], text.substr(0, lines[0].size()));
}

}  // namespace
}  // namespace driver::log
