// Every text with Korean words, decoded back from the code page 949 bytes the driver uses, reads
// as its UTF-8 source.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct NamedText {
  const char* name;
  const char* text;
};

#define NOXA_CP949_TEXT(name, text) {#name, text},
constexpr NamedText kSource[] = {
#include "driver/log/korean_texts.inc"
};
constexpr NamedText kCodePage949[] = {
#include "driver/log/korean_texts_cp949.inc"
};
#undef NOXA_CP949_TEXT

static_assert(std::size(kSource) == std::size(kCodePage949));

TEST(KoreanTexts, DecodeFromCodePage949ToTheirSource) {
  const std::filesystem::path dir = NOXA_TEST_SCRATCH_DIR;
  std::filesystem::create_directories(dir);
  const std::filesystem::path encoded = dir / "korean_texts.cp949";
  const std::filesystem::path decoded = dir / "korean_texts.utf8";
  {
    // One iconv run for all texts; a zero byte ends each, in both code pages.
    std::ofstream out(encoded, std::ios::binary | std::ios::trunc);
    for (const NamedText& t : kCodePage949) out << t.text << '\0';
  }
  const std::string command = std::string("\"") + NOXA_ICONV + "\" -f CP949 -t UTF-8 -o \"" +
                              decoded.string() + "\" \"" + encoded.string() + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::ifstream in(decoded, std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 0;
  for (size_t i = 0; i < std::size(kSource); ++i) {
    ASSERT_STREQ(kSource[i].name, kCodePage949[i].name);
    EXPECT_NE(std::string(kSource[i].text), kCodePage949[i].text) << kSource[i].name;
    const size_t end = all.find('\0', at);
    ASSERT_NE(end, std::string::npos) << kSource[i].name;
    EXPECT_EQ(all.substr(at, end - at), kSource[i].text) << kSource[i].name;
    at = end + 1;
  }
  EXPECT_EQ(at, all.size());
}

}  // namespace
