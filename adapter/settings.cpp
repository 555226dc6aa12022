#include "adapter/settings.h"

#include <cctype>
#include <string_view>

#include "platform/debug.h"
#include "platform/settings.h"

namespace adapter {
namespace {

constexpr std::string_view kDefaultSerial = "NXVE0001";
constexpr std::string_view kDefaultIdentification = "6B1F3C2A-8D4E-4F7A-9C21-3E5D7A9B0C14";
constexpr LogKeyTable kDefaultKeyTable = {0x8A3F71A1, 0x1C5B905C, 0x6D02E493,
                                          0x3F9AC83E, 0x52E7B1D7, 0xC4096B26};
constexpr uint32_t kDefaultKeyMask = 0x5A3CC3A5;
constexpr uint32_t kDefaultCheck = 0x4E585645;

bool IsHex(std::string_view text) {
  for (const char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

uint32_t HexWord(std::string_view eight_digits) {
  uint32_t value = 0;
  for (const char c : eight_digits) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) != 0
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

bool IsSerial(std::string_view text) {
  if (text.size() != kSerialSize) return false;
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool IsGuidText(std::string_view text) {
  if (text.size() != kIdentificationSize) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !IsHex(text.substr(i, 1))) return false;
  }
  return true;
}

// Whether `value` of setting `name` may be used: unset is fine (the default), and a set value
// that fails `valid` is reported.
template <typename Valid>
bool Usable(const char* name, const std::string& value, Valid valid) {
  if (value.empty()) return false;
  if (valid(value)) return true;
  platform::DebugOutput(
      (std::string("NOXA32_WL_VE: setting ") + name + " is not of its form; the default is used")
          .c_str());
  return false;
}

template <size_t N>
void CopyText(std::string_view text, std::array<char, N>& out) {
  for (size_t i = 0; i < N; ++i) out[i] = text[i];
}

}  // namespace

AdapterSettings DefaultAdapterSettings() {
  AdapterSettings s{};
  CopyText(kDefaultSerial, s.serial);
  CopyText(kDefaultIdentification, s.identification);
  s.log_key_table = kDefaultKeyTable;
  s.log_key_mask = kDefaultKeyMask;
  s.log_check = kDefaultCheck;
  return s;
}

AdapterSettings ReadAdapterSettings() {
  const platform::Settings& given = platform::GetSettings();
  AdapterSettings s = DefaultAdapterSettings();
  const auto hex_of = [](size_t digits) {
    return [digits](std::string_view text) { return text.size() == digits && IsHex(text); };
  };
  if (Usable("NOXA_VE_SERIAL", given.ve_serial, IsSerial)) CopyText(given.ve_serial, s.serial);
  if (Usable("NOXA_VE_IDENTIFICATION", given.ve_identification, IsGuidText)) {
    CopyText(given.ve_identification, s.identification);
  }
  if (Usable("NOXA_VE_LOG_KEY_TABLE", given.ve_log_key_table, hex_of(8 * kLogKeyTableEntries))) {
    for (size_t i = 0; i < kLogKeyTableEntries; ++i) {
      s.log_key_table[i] = HexWord(std::string_view(given.ve_log_key_table).substr(8 * i, 8));
    }
  }
  if (Usable("NOXA_VE_LOG_KEY_MASK", given.ve_log_key_mask, hex_of(8))) {
    s.log_key_mask = HexWord(given.ve_log_key_mask);
  }
  if (Usable("NOXA_VE_LOG_CHECK", given.ve_log_check, hex_of(8))) {
    s.log_check = HexWord(given.ve_log_check);
  }
  return s;
}

}  // namespace adapter
