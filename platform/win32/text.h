// UTF-8 texts of the platform interface and the wide texts of the system's W functions.
#pragma once

#include <string>

namespace platform::win32 {

// Invalid sequences become U+FFFD either way.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

}  // namespace platform::win32
