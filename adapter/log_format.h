// The adapter log file's format, as pure functions shared by the writer (CAdapterLog) and the
// reader (tools/adapter-log).
//
// A file is a 16-byte clear header, then the plain text enciphered 8 bytes at a time with
// three-key triple DES in electronic code book mode, the last block filled up with zero bytes:
//
//   offset 0   "LVLB"         4C 56 4C 42
//   offset 4   u32 4          04 00 00 00
//   offset 8   u32 key mask   e.g. A5 C3 3C 5A for the mask 0x5A3CC3A5
//   offset 12  u32 check      the same in every file
//   offset 16  8 x n enciphered bytes
//
// The plain text is one line after another: a 9-character prefix (the milliseconds since the open
// as "%8d:", blanks made zeros: 12345 ms gives "00012345:"), the text, CR LF. Each character is one
// byte, the low 8 bits of its UTF-16 code unit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace adapter {

inline constexpr size_t kLogHeaderSize = 16;
inline constexpr size_t kLogBlockSize = 8;
inline constexpr size_t kLogKeySize = 24;
inline constexpr size_t kLogKeyTableEntries = 6;
inline constexpr size_t kLogPrefixSize = 9;
inline constexpr std::array<uint8_t, 4> kLogMagic = {0x4C, 0x56, 0x4C, 0x42};
inline constexpr uint32_t kLogVersion = 4;

using LogKeyTable = std::array<uint32_t, kLogKeyTableEntries>;
using LogKey = std::array<uint8_t, kLogKeySize>;
using LogBlock = std::array<uint8_t, kLogBlockSize>;

// Key byte 4 * i + j is the low byte of table entry i exclusive-or byte j of the mask, the mask's
// bytes counted from the most significant.
LogKey BuildLogKey(const LogKeyTable& table, uint32_t mask);

// The 16-byte clear header.
std::array<uint8_t, kLogHeaderSize> LogHeader(uint32_t mask, uint32_t check);

// The prefix of a line written `elapsed_ms` after the open.
std::array<char, kLogPrefixSize> LogPrefix(uint32_t elapsed_ms);

// The characters of a UTF-8 text as the log writes them are one byte per UTF-16 code unit, its
// low 8 bits (an invalid sequence counts as U+FFFD).
//
// The count of those units in `utf8`.
size_t LogCharacterCount(std::string_view utf8);
// Converts `utf8` from byte `at` on into `out`, as many code points as `room` bytes hold whole
// (a code point above U+FFFF takes two), so that a text of any length goes through a fixed
// buffer a piece at a time. Moves `at` past what it converted; returns the bytes written.
size_t ConvertLogCharacters(std::string_view utf8, size_t& at, char* out, size_t room);

// Three-key triple DES of one block, as the log enciphers and the reader deciphers it.
class LogCipher {
 public:
  enum class Direction { kEncipher, kDecipher };
  LogCipher(const LogKey& key, Direction direction);
  ~LogCipher();
  LogCipher(const LogCipher&) = delete;
  LogCipher& operator=(const LogCipher&) = delete;

  LogBlock Apply(const LogBlock& in) const;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace adapter
