// Text in the Korean Windows code page (949), in which the driver's log stores its Korean words,
// converted to UTF-8 for people to read.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `cp949` in UTF-8. A byte that begins no valid character (an invalid lead or trail byte, a
// character cut off at the end) becomes U+FFFD and the conversion goes on at the next byte, so no
// byte is dropped unseen and the result is always valid UTF-8; other bytes below 0x80, zero bytes
// included, stay as they are. Any thread; does not block.
std::string Cp949ToUtf8(std::string_view cp949);

}  // namespace platform
