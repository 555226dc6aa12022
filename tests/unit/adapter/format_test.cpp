// The log's format: the cipher against known triple-DES answers (natively and under Wine, where
// mbed TLS is built from its source package), the key, the header, the prefixes and the narrowing
// of characters.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "adapter/log_format.h"

namespace adapter {
namespace {

std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

TEST(LogCipherTest, KnownTripleDesAnswersBothWays) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {"0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "5468652071756663", "a826fd8ce53b855f"},
      {"0123456789ABCDEFFEDCBA987654321089ABCDEF01234567", "4E6F772069732074", "fbe62b683922941e"},
  };
  for (const Case& c : cases) {
    LogKey key{};
    const std::vector<uint8_t> key_bytes = Bytes(c.key);
    std::copy(key_bytes.begin(), key_bytes.end(), key.begin());
    LogBlock plain{}, cipher{};
    const std::vector<uint8_t> p = Bytes(c.plain), x = Bytes(c.cipher);
    std::copy(p.begin(), p.end(), plain.begin());
    std::copy(x.begin(), x.end(), cipher.begin());
    EXPECT_EQ(LogCipher(key, LogCipher::Direction::kEncipher).Apply(plain), cipher) << c.key;
    EXPECT_EQ(LogCipher(key, LogCipher::Direction::kDecipher).Apply(cipher), plain) << c.key;
  }
}

TEST(LogFormatTest, KeyHeaderPrefixAndCharacters) {
  const LogKeyTable table = {0x111111A1, 0x22, 0x33, 0x44, 0x55, 0xFFFFFF66};
  const LogKey key = BuildLogKey(table, 0x0F00FF80);
  // Entry 0's low byte 0xA1 with the mask's bytes from the most significant: 0F 00 FF 80.
  EXPECT_EQ(key[0], 0xA1 ^ 0x0F);
  EXPECT_EQ(key[1], 0xA1);
  EXPECT_EQ(key[2], 0xA1 ^ 0xFF);
  EXPECT_EQ(key[3], 0xA1 ^ 0x80);
  EXPECT_EQ(key[23], 0x66 ^ 0x80);

  const auto header = LogHeader(0x5A3CC3A5, 0x01020304);
  const std::vector<uint8_t> expected = {0x4C, 0x56, 0x4C, 0x42, 4, 0, 0, 0,
                                         0xA5, 0xC3, 0x3C, 0x5A, 4, 3, 2, 1};
  EXPECT_EQ(std::vector<uint8_t>(header.begin(), header.end()), expected);

  const auto text = [](const std::array<char, kLogPrefixSize>& p) {
    return std::string(p.data(), p.size());
  };
  EXPECT_EQ(text(LogPrefix(0)), "00000000:");
  EXPECT_EQ(text(LogPrefix(12345)), "00012345:");
  EXPECT_EQ(text(LogPrefix(123456789)), "123456789") << "nine figures leave no room for the colon";

  // e-acute U+00E9, Hangul U+D55C (low byte 0x5C), U+1F600 as two surrogates (0xD83D 0xDE00).
  const std::string_view utf8 = "a\xC3\xA9\xED\x95\x9C\xF0\x9F\x98\x80";
  EXPECT_EQ(LogCharacterCount(utf8), 5u);
  char out[8];
  size_t at = 0;
  EXPECT_EQ(ConvertLogCharacters(utf8, at, out, sizeof out), 5u);
  EXPECT_EQ(std::string(out, 5), std::string("a\xE9\x5C\x3D\x00", 5));
  EXPECT_EQ(at, utf8.size());
  // A piece ends before a pair of units that does not fit whole; the next piece takes it.
  at = 0;
  EXPECT_EQ(ConvertLogCharacters(utf8, at, out, 4), 3u);
  EXPECT_EQ(at, 6u);
  EXPECT_EQ(ConvertLogCharacters(utf8, at, out, 4), 2u);
  EXPECT_EQ(std::string(out, 2), std::string("\x3D\x00", 2));
}

}  // namespace
}  // namespace adapter
