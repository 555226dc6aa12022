// The adapter's own settings: environment variables with the prefix NOXA_VE_, read once at load
// (platform::GetSettings), each with a documented default. A setting that is set but not of its
// form is reported once in the debug output and its default is used.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "adapter/log_format.h"

namespace adapter {

// The 8 characters that KovReadSerial answers (NOXA_VE_SERIAL: exactly 8 characters of ASCII).
inline constexpr size_t kSerialSize = 8;
// The identification text of ioctl 0x11FFF (NOXA_VE_IDENTIFICATION: a GUID text, hexadecimal
// groups of 8, 4, 4, 4 and 12 joined by hyphens).
inline constexpr size_t kIdentificationSize = 36;

struct AdapterSettings {
  std::array<char, kSerialSize> serial;
  std::array<char, kIdentificationSize> identification;
  // NOXA_VE_LOG_KEY_TABLE: 48 hexadecimal digits, the six 32-bit entries one after the other.
  LogKeyTable log_key_table;
  uint32_t log_key_mask;  // NOXA_VE_LOG_KEY_MASK: 8 hexadecimal digits
  uint32_t log_check;     // NOXA_VE_LOG_CHECK: 8 hexadecimal digits
};

// The defaults, used for every setting that is unset or bad.
AdapterSettings DefaultAdapterSettings();

// The settings of this process from platform::GetSettings(); each bad one writes one line of
// debug output naming it. Call once per load.
AdapterSettings ReadAdapterSettings();

}  // namespace adapter
