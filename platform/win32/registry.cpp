// The registry through advapi32, with wide names and values; texts cross as UTF-8.
#include "platform/registry.h"

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "win32/text.h"

namespace platform {

struct RegistryKey::Impl {
  HKEY key = nullptr;
};

RegistryKey::RegistryKey() : impl_(std::make_unique<Impl>()) {}
RegistryKey::~RegistryKey() { Close(); }

namespace {

bool OpenBelow(HKEY parent, const char* name, HKEY& key) {
  const std::wstring wide = win32::Widen(name);
  return RegOpenKeyExW(parent, wide.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
}

}  // namespace

bool RegistryKey::OpenLocalMachine(const char* name) {
  Close();
  return OpenBelow(HKEY_LOCAL_MACHINE, name, impl_->key);
}

bool RegistryKey::Open(const RegistryKey& parent, const char* name) {
  Close();
  if (parent.impl_->key == nullptr) return false;
  return OpenBelow(parent.impl_->key, name, impl_->key);
}

bool RegistryKey::ReadString(const char* name, size_t max_utf16_units, std::string& text) const {
  text.clear();
  if (impl_->key == nullptr) return false;
  // Room for the longest value and its terminator; a longer value answers ERROR_MORE_DATA.
  std::vector<wchar_t> buffer(max_utf16_units + 1, L'\0');
  DWORD type = 0;
  auto bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  const std::wstring wide_name = win32::Widen(name);
  if (RegQueryValueExW(impl_->key, wide_name.c_str(), nullptr, &type,
                       reinterpret_cast<BYTE*>(buffer.data()), &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return false;
  }
  // The stored value need not end in a terminator; it ends where its bytes end, or at the first.
  size_t units = bytes / sizeof(wchar_t);
  for (size_t i = 0; i < units; ++i) {
    if (buffer[i] == L'\0') {
      units = i;
      break;
    }
  }
  if (units > max_utf16_units) return false;
  text = win32::Narrow(std::wstring(buffer.data(), units));
  return true;
}

std::vector<std::string> RegistryKey::SubkeyNames() const {
  std::vector<std::string> names;
  if (impl_->key == nullptr) return names;
  // A key name has at most 255 characters.
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    DWORD size = static_cast<DWORD>(std::size(name));
    const LONG result =
        RegEnumKeyExW(impl_->key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS) break;
    names.push_back(win32::Narrow(std::wstring(name, size)));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool RegistryKey::IsOpen() const { return impl_->key != nullptr; }

void RegistryKey::Close() {
  if (impl_->key == nullptr) return;
  RegCloseKey(impl_->key);
  impl_->key = nullptr;
}

}  // namespace platform
