// Code page 949 to UTF-8: Korean words, and every fault in the bytes shown as U+FFFD in place of
// the byte, the bytes after it kept. Latin-1 to UTF-8: every byte its own character.
#include "platform/text_encoding.h"

#include <optional>
#include <string>
#include <vector>

#include "suite.h"

namespace suite {
namespace {

struct Case {
  const char* what;
  std::string bytes;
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
      {"a pair that is no character, each byte a lead byte",
       "\xA2\xE8"
       "A",
       "\uFFFD\uFFFDA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::Cp949ToUtf8(c.bytes), c.utf8) << c.what;
  }
}

// The code points of `utf8`, none when it is not well-formed UTF-8 (overlong forms, surrogates
// and values past U+10FFFF included).
std::optional<std::vector<uint32_t>> CodePoints(const std::string& utf8) {
  std::vector<uint32_t> points;
  for (size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<uint8_t>(utf8[at++]);
    const size_t follow = lead < 0x80    ? 0
                          : lead >= 0xF0 ? 3
                          : lead >= 0xE0 ? 2
                          : lead >= 0xC2 ? 1
                                         : 9;
    if (follow > 3 || lead > 0xF4 || at + follow > utf8.size()) return std::nullopt;
    uint32_t point = follow == 0 ? lead : lead & (0x3Fu >> follow);
    for (size_t i = 0; i < follow; ++i) {
      const auto next = static_cast<uint8_t>(utf8[at++]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      point = point << 6 | (next & 0x3Fu);
    }
    const uint32_t least = follow == 3 ? 0x10000 : follow == 2 ? 0x800 : follow == 1 ? 0x80 : 0;
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return std::nullopt;
    }
    points.push_back(point);
  }
  return points;
}

// Every sequence of two bytes, between ASCII that must stay: either the pair is one character,
// or each byte stands as it does alone (one character: below 0x80 itself, else U+FFFD or what
// the system's code page gives the byte). Never a crash, never a byte lost or added, always
// well-formed UTF-8.
TEST(TextEncodingTest, EveryPairOfBytesGivesOneCharacterOrTwo) {
  std::string alone[256];
  for (uint32_t byte = 0; byte < 256; ++byte) {
    alone[byte] = platform::Cp949ToUtf8(std::string(1, static_cast<char>(byte)));
    const auto points = CodePoints(alone[byte]);
    ASSERT_TRUE(points.has_value() && points->size() == 1) << std::hex << byte;
    if (byte < 0x80) {
      ASSERT_EQ(points->front(), byte);
    }
  }
  size_t characters = 0;
  for (uint32_t pair = 0; pair < 0x10000; ++pair) {
    const auto first = static_cast<uint8_t>(pair >> 8);
    const auto second = static_cast<uint8_t>(pair);
    const std::string text = {'<', static_cast<char>(first), static_cast<char>(second), '>'};
    const std::string utf8 = platform::Cp949ToUtf8(text);
    const auto points = CodePoints(utf8);
    ASSERT_TRUE(points.has_value()) << std::hex << pair;
    ASSERT_GE(points->size(), 3u) << std::hex << pair;
    ASSERT_EQ(points->front(), uint32_t{'<'}) << std::hex << pair;
    ASSERT_EQ(points->back(), uint32_t{'>'}) << std::hex << pair;
    if (points->size() == 3) {
      // One character: a Korean or other character of two bytes, never a replacement.
      ASSERT_GE(first, 0x81) << std::hex << pair;
      ASSERT_GE((*points)[1], 0x80u) << std::hex << pair;
      ASSERT_NE((*points)[1], 0xFFFDu) << std::hex << pair;
      ++characters;
    } else {
      ASSERT_EQ(utf8, "<" + alone[first] + alone[second] + ">") << std::hex << pair;
    }
  }
  // The code page's characters of two bytes: the Hangul syllables, the Hanja and the symbols.
  EXPECT_GT(characters, 17000u);
}

TEST(TextEncodingTest, ConvertsLatin1ByteForByte) {
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII and a zero byte stay", std::string("a/\0b\t\r", 6), std::string("a/\0b\t\r", 6)},
      {"the first and the last byte above ASCII", "\x80\xFF", "\u0080\u00FF"},
      {"letters inside ASCII", "Fehler: \xC4nderung \xE9t\xE9", "Fehler: Änderung été"},
      {"bytes that would be UTF-8 are taken one by one", "\xC3\xA9", "\u00C3\u00A9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::Latin1ToUtf8(c.bytes), c.utf8) << c.what;
  }
  // Every byte between ASCII gives exactly the character of its value.
  for (uint32_t byte = 0; byte < 256; ++byte) {
    const std::string text = {'<', static_cast<char>(byte), '>'};
    const auto points = CodePoints(platform::Latin1ToUtf8(text));
    ASSERT_TRUE(points.has_value()) << std::hex << byte;
    EXPECT_EQ(*points, (std::vector<uint32_t>{'<', byte, '>'})) << std::hex << byte;
  }
}

}  // namespace
}  // namespace suite
