// Code page 949 to UTF-8: Korean words, and every fault in the bytes shown as U+FFFD in place of
// the byte, the bytes after it kept.
#include "platform/text_encoding.h"

#include <string>

#include "suite.h"

namespace suite {
namespace {

struct Case {
  const char* what;
  std::string cp949;
  std::string utf8;
};

TEST(TextEncodingTest, ConvertsCodePage949AndMarksWhatDoesNotConvert) {
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII and a zero byte stay", std::string("a/\0b\t\r", 6), std::string("a/\0b\t\r", 6)},
      {"a Korean word", "\xBC\xF6\xBD\xC5", "수신"},
      {"Korean inside ASCII", "TCP Send Error(1 Byte\xBF\xEB).", "TCP Send Error(1 Byte용)."},
      {"a lead byte without a trail byte keeps the ASCII after it", "\xB0/x", "\uFFFD/x"},
      {"a byte that is no character",
       "a\xFF"
       "b",
       "a\uFFFDb"},
      {"a character cut off at the end", "ok \xBC\xF6\xBD", "ok 수\uFFFD"},
      {"a fault between valid characters", "\xBC\xF6\xFF\xBD\xC5", "수\uFFFD신"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::Cp949ToUtf8(c.cp949), c.utf8) << c.what;
  }
}

}  // namespace
}  // namespace suite
