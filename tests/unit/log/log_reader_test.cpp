// The driver's error log read back: lines that the driver's own formatting wrote, taken apart and
// named from the catalogue; damaged and cut lines kept whole; the filters and the two outputs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "driver/log/catalogue.h"
#include "driver/log/log_format.h"
#include "driver_log_reader/log_line.h"

namespace driver_log_reader {
namespace {

// The line the driver writes for `entry` at 2026-12-24 10:00:00, without its CR LF.
template <typename... Args>
std::string Written(const driver::log::LogEntry<Args...>& entry,
                    std::type_identity_t<Args>... args) {
  char text[driver::log::kLogTextSize] = {};
  driver::log::FormatLogText(text, entry, args...);
  char line[driver::log::kLogLineSize] = {};
  driver::log::FormatLogLine({2026, 12, 24, 10, 0, 0, 0, 4}, text, line);
  return line;
}

struct LineCase {
  const char* what;
  std::string raw;
  std::string plain;  // FormatPlain of the parsed line
};

TEST(LogReader, TakesLinesApartAndNamesThemFromTheCatalogue) {
  using namespace driver::log;
  const std::string stamp = "2026-12-24\t10:00:00\t";
  const LineCase cases[] = {
      {"a line without arguments", Written(kConnectSendError),
       stamp + "200027\t20001B\tkConnectSendError\tPassThruConnect send error"},
      {"a number in the text", Written(kIoctlTimeout, 1000),
       stamp + "200018\t200011\tkIoctlTimeout\tPassThruIoctl response timeout 1000"},
      {"upper-case hexadecimal in the text", Written(kWriteMsgsWrongConfirm, 0x1A02u),
       stamp + "200010\t20000C\tkWriteMsgsWrongConfirm\t"
               "PassThruWriteMsgs Confirm  message(0x1003) Worng (1A02)"},
      {"one origin and code, the text tells the line", Written(kOpenErrorUdp),
       stamp + "200029\t20001E\tkOpenErrorUdp\tPassThruOpen error : UDP"},
      {"one text, the origin tells the line", Written(kNotUseFunctionMsg723),
       stamp + "200004\t200000\tkNotUseFunctionMsg723\tNOT USE FUNCTION"},
      {"Korean words in code page 949 and a negative number", Written(kTcpSendError1Byte, -1),
       stamp + "300009\t300005\tkTcpSendError1Byte\tTCP Send Error(1 Byte용). Error Code = -1"},
      {"two numbers and Korean words", Written(kReceiveChecksumError, 0xABu, 0x1u),
       stamp + "300011\t30000E\tkReceiveChecksumError\t"
               "수신 CheckSum Error. 수신데이터 CheckSum = AB 수신 데이터 계산 CheckSum = 1"},
      {"a trailing tab stays", Written(kUsbDestroyedNotError),
       stamp + "300019\t300018\tkUsbDestroyedNotError\tUSB Destroyed. Not Error.\t"},
      {"codes the catalogue has with another text",
       "261224/100000/NOXA32_WL/NULL/NULL/200027/20001B/PassThruConnect sent",
       stamp + "200027\t20001B\t-\tPassThruConnect sent"},
      {"a number where the catalogue has none", Written(kIoctlTimeout, 5) + "x",
       stamp + "200018\t200011\t-\tPassThruIoctl response timeout 5x"},
      {"a text that is not origin/code/message", "261224/100000/NOXA32_WL/NULL/NULL/LOG text",
       stamp + "-\t-\t-\tLOG text"},
      {"an origin of nine figures", "261224/100000/NOXA32_WL/NULL/NULL/123456789/20001B/x",
       stamp + "-\t-\t-\t123456789/20001B/x"},
      {"a code of five figures", "261224/100000/NOXA32_WL/NULL/NULL/200027/20001/x",
       stamp + "-\t-\t-\t200027/20001/x"},
      {"an empty message", "261224/100000/NOXA32_WL/NULL/NULL/200027/20001B/",
       stamp + "200027\t20001B\t-\t"},
      {"the host's own line", "host line", "-\t-\t-\t-\t-\thost line"},
      {"an empty line", "", "-\t-\t-\t-\t-\t"},
      {"month 13", "261324/100000/NOXA32_WL/NULL/NULL/200027/20001B/x",
       "-\t-\t-\t-\t-\t261324/100000/NOXA32_WL/NULL/NULL/200027/20001B/x"},
      {"other fixed fields", "261224/100000/OTHER/NULL/NULL/200027/20001B/x",
       "-\t-\t-\t-\t-\t261224/100000/OTHER/NULL/NULL/200027/20001B/x"},
      {"cut inside the time stamp", "261224/1000", "-\t-\t-\t-\t-\t261224/1000"},
      {"bytes of no character and a zero byte",
       std::string("261224/100000/NOXA32_WL/NULL/NULL/\xFF\0z", 37),
       stamp + std::string("-\t-\t-\t\uFFFD\0z", 11)},
  };
  for (const LineCase& c : cases) {
    const LogLine line = ParseLogLine(c.raw);
    EXPECT_EQ(FormatPlain(line), c.plain) << c.what;
    EXPECT_EQ(line.raw, c.raw) << c.what;
  }
}

TEST(LogReader, JsonHoldsTheFieldsTheLineHas) {
  const nlohmann::json whole =
      nlohmann::json::parse(FormatJson(ParseLogLine(Written(driver::log::kTcpSendError1Byte, 5))));
  EXPECT_EQ(whole, nlohmann::json::parse(R"({"date": "2026-12-24", "time": "10:00:00",
      "origin": "300009", "code": "300005", "name": "kTcpSendError1Byte",
      "text": "TCP Send Error(1 Byte용). Error Code = 5", "cut": false})"));
  const nlohmann::json cut = nlohmann::json::parse(FormatJson(ParseLogLine("261224/10\xB0", true)));
  EXPECT_EQ(cut, nlohmann::json::parse(R"({"line": "261224/10\uFFFD", "cut": true})"));
}

TEST(LogReader, FiltersDropOnlyTheLinesTheyCanJudge) {
  const LogLine connect = ParseLogLine(Written(driver::log::kConnectSendError));  // 20001B
  const LogLine no_code = ParseLogLine("261224/100000/NOXA32_WL/NULL/NULL/free text");
  const LogLine no_fields = ParseLogLine("host line");
  const auto at = [](const char* text) { return ParseTimestamp(text); };
  struct Case {
    const char* what;
    LineFilter filter;
    bool keeps_connect;
  };
  const Case cases[] = {
      {"no filter", {}, true},
      {"its code", {{0x20001B}, {}, {}}, true},
      {"one of several codes", {{0x200001, 0x20001B}, {}, {}}, true},
      {"another code", {{0x20001C}, {}, {}}, false},
      {"since its second", {{}, at("2026-12-24 10:00:00"), {}}, true},
      {"since after it", {{}, at("2026-12-24 10:00:01"), {}}, false},
      {"until its second", {{}, {}, at("2026-12-24 10:00:00")}, true},
      {"until its date's midnight", {{}, {}, at("2026-12-24")}, false},
      {"until a minute later", {{}, {}, at("2026-12-24 10:01")}, true},
      {"since the year before", {{}, at("2025-12-25"), {}}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.filter.Keeps(connect), c.keeps_connect) << c.what;
    const bool judges_time = c.filter.since || c.filter.until;
    EXPECT_EQ(c.filter.Keeps(no_code), !judges_time || c.keeps_connect) << c.what;
    EXPECT_TRUE(c.filter.Keeps(no_fields)) << c.what;
  }
}

TEST(LogReader, TakesTimesAndCodesOfTheirFormsOnly) {
  EXPECT_EQ(ParseTimestamp("2026-12-24 10:05:09"), (Timestamp{2026, 12, 24, 10, 5, 9}));
  EXPECT_EQ(ParseTimestamp("2026-12-24 10:05"), (Timestamp{2026, 12, 24, 10, 5, 0}));
  EXPECT_EQ(ParseTimestamp("2026-12-24"), (Timestamp{2026, 12, 24, 0, 0, 0}));
  for (const char* bad : {"", "2026-12-24 ", "2026-13-01", "2026-12-24 24:00", "2026-12-24T10:00",
                          "26-12-24", "2026-12-24 10:05:9x", "tomorrow"}) {
    EXPECT_FALSE(ParseTimestamp(bad)) << bad;
  }
  EXPECT_EQ(ParseCode("20001B"), 0x20001Bu);
  EXPECT_EQ(ParseCode("0x20001b"), 0x20001Bu);
  for (const char* bad : {"", "0x", "20001G", "-1", "123456789"}) {
    EXPECT_FALSE(ParseCode(bad)) << bad;
  }
}

}  // namespace
}  // namespace driver_log_reader
