// Text in 8-bit encodings converted to UTF-8 for people to read: the Korean Windows code page
// (949), in which the driver's log stores its Korean words, and Latin-1, one character per byte.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `cp949` in UTF-8. A byte that begins no valid character (an invalid lead or trail byte, a
// character cut off at the end) becomes U+FFFD and the conversion goes on at the next byte, so no
// byte is dropped unseen and the result is always valid UTF-8; other bytes below 0x80, zero bytes
// included, stay as they are. Any thread; does not block.
std::string Cp949ToUtf8(std::string_view cp949);

// `latin1` in UTF-8, each byte the character of the same value (U+0000 to U+00FF), so that a
// text whose bytes are the low 8 bits of UTF-16 units, or a host's 8-bit text to be written as
// such, keeps every byte as it came. Any thread; does not block.
std::string Latin1ToUtf8(std::string_view latin1);

}  // namespace platform
