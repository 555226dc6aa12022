/*
 * Checks the log formatter at two stages. While compiling, static assertions hold format strings
 * against argument type lists, so a mismatch stops the build; at run time, one group of tests
 * stamps a text with date and time into a fixed line buffer, and another fills catalogue entries
 * with arguments. Expected strings are written out in full where they are plain ASCII.
 */
#include "driver/log/log_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/log/catalogue.h"
#include "driver/log/log_entry.h"

namespace driver::log {
namespace {

using format_check::FormatTakes;

// The compile-time check that keeps call sites and texts in step.
static_assert(FormatTakes<unsigned>("%x/200000/NOT USE FUNCTION"));
static_assert(FormatTakes<unsigned, int>("%x/200011/PassThruIoctl response timeout %d"));
// Zero padding, width and letter case leave the argument type alone: %04X takes an unsigned just
// as %x does.
static_assert(FormatTakes<unsigned, unsigned>("%x/20000C/Worng (%04X)"));
static_assert(FormatTakes<int, int, unsigned>(" : %d %d,  recv ID : %04X \r\n"));
static_assert(FormatTakes<unsigned long>("(err=%lx) \r\n"));
static_assert(FormatTakes<const char*>("LOG Write Error : %s \r\n"));
// A doubled percent sign prints one and takes no argument, so the empty type list matches.
static_assert(FormatTakes<>("100%% done"));
static_assert(!FormatTakes<unsigned>("%x/%d"), "an argument missing");
static_assert(!FormatTakes<unsigned, int, int>("%x/%d"), "an argument too many");
static_assert(!FormatTakes<unsigned, unsigned>("%x/%d"), "signed against unsigned");
// The types must match even on platforms where long and int have the same size.
static_assert(!FormatTakes<unsigned, unsigned>("%x/%lx"), "long against int");
static_assert(!FormatTakes<unsigned, int>("%x/%s"), "text against number");
static_assert(!FormatTakes<>("50%"), "a conversion cut off");
// The star takes an int of its own before the value, so a single int cannot serve both.
static_assert(!FormatTakes<int>("%*d"), "width from an argument");

TEST(LogLine, StampsDateAndTimeTwoFiguresEach) {
  struct Case {
    platform::LocalTime now;
    const char* expected;
  };
  // The last two fields of each time leave no trace in the line: 999 in the second case does not
  // round 05 up to 06.
  const Case cases[] = {
      {{2024, 6, 5, 14, 5, 9, 0, 3}, "240605/140509/NOXA32_WL/NULL/NULL/T"},
      {{2009, 1, 2, 3, 4, 5, 999, 5}, "090102/030405/NOXA32_WL/NULL/NULL/T"},
      {{2031, 12, 31, 23, 59, 59, 0, 3}, "311231/235959/NOXA32_WL/NULL/NULL/T"},
      {{2000, 10, 10, 0, 0, 0, 0, 2}, "001010/000000/NOXA32_WL/NULL/NULL/T"},
  };
  for (const Case& c : cases) {
    char line[kLogLineSize];
    FormatLogLine(c.now, "T", line);
    EXPECT_STREQ(line, c.expected);
  }
}

TEST(LogLine, CutsAnOverlongTextAtTheLineBuffer) {
  const std::string text(3 * kLogLineSize, 'a');
  // Both members are char-based, so no padding separates them and a write one byte past the line
  // would replace the '#'.
  struct {
    char line[kLogLineSize];
    char after = '#';
  } buffer;
  FormatLogLine({2024, 6, 5, 14, 5, 9, 0, 3}, text.c_str(), buffer.line);
  // The terminator takes the last byte of the buffer.
  EXPECT_EQ(std::strlen(buffer.line), kLogLineSize - 1);
  EXPECT_EQ(std::string(buffer.line, 34), "240605/140509/NOXA32_WL/NULL/NULL/");
  EXPECT_EQ(buffer.after, '#');
}

std::string Text(const auto& entry, auto... args) {
  char text[kLogTextSize];
  FormatLogText(text, entry, args...);
  return text;
}

TEST(LogText, OriginCodeInLowerCaseHexThenTheEntrysText) {
  struct Case {
    std::string text;
    const char* expected;
  };
  // The first code prints in lower case (70001b), while the second belongs to the entry's text and
  // keeps its capitals (20001B).
  const Case cases[] = {
      {Text(kConnectSendError), "200027/20001B/PassThruConnect send error"},
      {Text(kNotUseFunctionMsg723), "200004/200000/NOT USE FUNCTION"},
      {Text(kUsbDestroyedNotError), "300019/300018/USB Destroyed. Not Error.\t"},
      {Text(kSetOptSndBufError, 10055), "300023/30001E/SetOpt SO_SNDBUF error. Error Code = 10055"},
      {Text(kWriteMsgsWrongConfirm, 0x2002u),
       "200010/20000C/PassThruWriteMsgs Confirm  message(0x1003) Worng (2002)"},
      {Text(kVciCommTestNotE010, 0xabu),
       "200038/200033/VciCommTest response not 0xe010(00AB) (5000)"},
      {Text(kWriteCommBlockLengthError, 3, 4508),
       "70001b/700006/usb WriteCommBlock Error(Data Length) Write:3, Writed:4508"},
      {Text(kIoctlTimeout, -1), "200018/200011/PassThruIoctl response timeout -1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(LogText, KoreanTextsAreFormattedAroundTheirBytes) {
  const std::string text = Text(kTcpReceiveError, 10054);
  // Only the ASCII ends are compared: 14 characters of codes and slashes plus 18 of "TCP Receive
  // Error." make 32.
  EXPECT_EQ(text.substr(0, 32), "30001e/30001B/TCP Receive Error.");
  EXPECT_EQ(text.substr(text.size() - 18), "Error Code = 10054");
  EXPECT_EQ(Text(kReceiveChecksumError, 0x1fu, 0xa0u).substr(0, 14), "300011/30000E/");
}

}  // namespace
}  // namespace driver::log
