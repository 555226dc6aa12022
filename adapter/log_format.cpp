#include "adapter/log_format.h"

#include <mbedtls/des.h>

#include <cstdio>

namespace adapter {

LogKey BuildLogKey(const LogKeyTable& table, uint32_t mask) {
  LogKey key{};
  for (size_t i = 0; i < kLogKeyTableEntries; ++i) {
    for (size_t j = 0; j < 4; ++j) {
      const auto mask_byte = static_cast<uint8_t>(mask >> (24 - 8 * j));
      key[4 * i + j] = static_cast<uint8_t>((table[i] & 0xFF) ^ mask_byte);
    }
  }
  return key;
}

std::array<uint8_t, kLogHeaderSize> LogHeader(uint32_t mask, uint32_t check) {
  std::array<uint8_t, kLogHeaderSize> header{};
  const uint32_t words[] = {kLogVersion, mask, check};
  for (size_t i = 0; i < kLogMagic.size(); ++i) header[i] = kLogMagic[i];
  for (size_t w = 0; w < 3; ++w) {
    for (size_t b = 0; b < 4; ++b)
      header[4 + 4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
  }
  return header;
}

std::array<char, kLogPrefixSize> LogPrefix(uint32_t elapsed_ms) {
  // The milliseconds are formatted as a signed number, as the file has always held them.
  char text[16];
  std::snprintf(text, sizeof text, "%8d:", static_cast<int32_t>(elapsed_ms));
  std::array<char, kLogPrefixSize> prefix{};
  for (size_t i = 0; i < kLogPrefixSize; ++i) prefix[i] = text[i] == ' ' ? '0' : text[i];
  return prefix;
}

namespace {

// The next code point of `utf8` from `at`, which moves past it.
uint32_t NextCodePoint(std::string_view utf8, size_t& at) {
  constexpr uint32_t kReplacement = 0xFFFD;
  const auto lead = static_cast<uint8_t>(utf8[at++]);
  if (lead < 0x80) return lead;
  size_t follow = 0;
  uint32_t point = 0;
  if ((lead & 0xE0) == 0xC0) {
    follow = 1;
    point = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    follow = 2;
    point = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    follow = 3;
    point = lead & 0x07;
  } else {
    return kReplacement;
  }
  for (size_t i = 0; i < follow; ++i) {
    if (at >= utf8.size() || (static_cast<uint8_t>(utf8[at]) & 0xC0) != 0x80) return kReplacement;
    point = (point << 6) | (static_cast<uint8_t>(utf8[at++]) & 0x3F);
  }
  return point <= 0x10FFFF ? point : kReplacement;
}

}  // namespace

size_t LogCharacterCount(std::string_view utf8) {
  size_t units = 0;
  for (size_t at = 0; at < utf8.size();) units += NextCodePoint(utf8, at) >= 0x10000 ? 2u : 1u;
  return units;
}

size_t ConvertLogCharacters(std::string_view utf8, size_t& at, char* out, size_t room) {
  size_t written = 0;
  while (at < utf8.size()) {
    size_t next = at;
    const uint32_t point = NextCodePoint(utf8, next);
    if (point >= 0x10000) {
      if (room - written < 2) break;
      const uint32_t value = point - 0x10000;
      out[written++] = static_cast<char>(static_cast<uint8_t>(0xD800 | (value >> 10)));
      out[written++] = static_cast<char>(static_cast<uint8_t>(0xDC00 | (value & 0x3FF)));
    } else {
      if (room - written < 1) break;
      out[written++] = static_cast<char>(static_cast<uint8_t>(point));
    }
    at = next;
  }
  return written;
}

struct LogCipher::Context {
  mbedtls_des3_context des3;
};

LogCipher::LogCipher(const LogKey& key, Direction direction)
    : context_(std::make_unique<Context>()) {
  mbedtls_des3_init(&context_->des3);
  if (direction == Direction::kEncipher) {
    mbedtls_des3_set3key_enc(&context_->des3, key.data());
  } else {
    mbedtls_des3_set3key_dec(&context_->des3, key.data());
  }
}

LogCipher::~LogCipher() { mbedtls_des3_free(&context_->des3); }

LogBlock LogCipher::Apply(const LogBlock& in) const {
  LogBlock out{};
  mbedtls_des3_crypt_ecb(&context_->des3, in.data(), out.data());
  return out;
}

}  // namespace adapter
