// Code page 949 to UTF-8 through the system's code page tables.
#include "platform/text_encoding.h"

#include <windows.h>

#include "win32/text.h"

namespace platform {
namespace {

constexpr UINT kKoreanCodePage = 949;
constexpr wchar_t kReplacement = 0xFFFD;

// The UTF-16 of `length` bytes at `bytes` when they are valid characters of code page 949 and
// convert to exactly `units` units (0: any number); empty otherwise.
std::wstring Widen949(const char* bytes, int length, int units) {
  const int needed =
      MultiByteToWideChar(kKoreanCodePage, MB_ERR_INVALID_CHARS, bytes, length, nullptr, 0);
  if (needed <= 0 || (units != 0 && needed != units)) return {};
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(kKoreanCodePage, MB_ERR_INVALID_CHARS, bytes, length, wide.data(), needed);
  return wide;
}

}  // namespace

std::string Cp949ToUtf8(std::string_view cp949) {
  if (cp949.empty()) return {};
  // Most texts are valid whole; only a text with a fault is taken character by character.
  std::wstring wide = Widen949(cp949.data(), static_cast<int>(cp949.size()), 0);
  if (!wide.empty()) return win32::Narrow(wide);
  const size_t size = cp949.size();
  for (size_t at = 0; at < size;) {
    const auto byte = static_cast<unsigned char>(cp949[at]);
    if (byte < 0x80) {
      wide += static_cast<wchar_t>(byte);
      ++at;
      continue;
    }
    // A lead byte with its trail byte, else the byte alone; what does not convert is replaced
    // and the next byte starts again, so a bad trail byte that is a character of its own stays.
    const int length = IsDBCSLeadByteEx(kKoreanCodePage, byte) && at + 1 < size ? 2 : 1;
    const std::wstring character = Widen949(cp949.data() + at, length, 1);
    if (!character.empty()) {
      wide += character;
      at += static_cast<size_t>(length);
    } else {
      wide += kReplacement;
      ++at;
    }
  }
  return win32::Narrow(wide);
}

}  // namespace platform
