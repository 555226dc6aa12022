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
  REGSAM view = 0;  // the view's access flag, given again for every key below
};

RegistryKey::RegistryKey() : impl_(std::make_unique<Impl>()) {}
RegistryKey::~RegistryKey() { Close(); }

namespace {

REGSAM ViewFlag(RegistryView view) {
  switch (view) {
    case RegistryView::k32:
      return KEY_WOW64_32KEY;
    case RegistryView::k64:
      return KEY_WOW64_64KEY;
    default:
      return 0;
  }
}

bool OpenBelow(HKEY parent, const char* name, REGSAM view, HKEY& key) {
  const std::wstring wide = win32::Widen(name);
  return RegOpenKeyExW(parent, wide.c_str(), 0, KEY_READ | view, &key) == ERROR_SUCCESS;
}

bool CreateBelow(HKEY parent, const char* name, REGSAM view, HKEY& key) {
  const std::wstring wide = win32::Widen(name);
  return RegCreateKeyExW(parent, wide.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                         KEY_READ | KEY_WRITE | view, nullptr, &key, nullptr) == ERROR_SUCCESS;
}

}  // namespace

bool RegistryHas64BitView() {
  if (sizeof(void*) == 8) return true;
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

bool RegistryKey::OpenLocalMachine(const char* name, RegistryView view) {
  Close();
  impl_->view = ViewFlag(view);
  return OpenBelow(HKEY_LOCAL_MACHINE, name, impl_->view, impl_->key);
}

bool RegistryKey::Open(const RegistryKey& parent, const char* name) {
  Close();
  if (parent.impl_->key == nullptr) return false;
  impl_->view = parent.impl_->view;
  return OpenBelow(parent.impl_->key, name, impl_->view, impl_->key);
}

bool RegistryKey::CreateLocalMachine(const char* name, RegistryView view) {
  Close();
  impl_->view = ViewFlag(view);
  return CreateBelow(HKEY_LOCAL_MACHINE, name, impl_->view, impl_->key);
}

bool RegistryKey::Create(const RegistryKey& parent, const char* name) {
  Close();
  if (parent.impl_->key == nullptr) return false;
  impl_->view = parent.impl_->view;
  return CreateBelow(parent.impl_->key, name, impl_->view, impl_->key);
}

bool RegistryKey::ReadDword(const char* name, uint32_t& value) const {
  value = 0;
  if (impl_->key == nullptr) return false;
  DWORD type = 0;
  DWORD data = 0;
  DWORD bytes = sizeof data;
  const std::wstring wide_name = win32::Widen(name);
  if (RegQueryValueExW(impl_->key, wide_name.c_str(), nullptr, &type,
                       reinterpret_cast<BYTE*>(&data), &bytes) != ERROR_SUCCESS ||
      type != REG_DWORD || bytes != sizeof data) {
    return false;
  }
  value = data;
  return true;
}

bool RegistryKey::WriteString(const char* name, const std::string& text) {
  if (impl_->key == nullptr) return false;
  const std::wstring wide_name = win32::Widen(name);
  const std::wstring wide = win32::Widen(text);
  // The stored bytes end with the terminator, as readers of REG_SZ expect.
  const auto bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(impl_->key, wide_name.c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(wide.c_str()), bytes) == ERROR_SUCCESS;
}

bool RegistryKey::WriteDword(const char* name, uint32_t value) {
  if (impl_->key == nullptr) return false;
  const std::wstring wide_name = win32::Widen(name);
  const DWORD data = value;
  return RegSetValueExW(impl_->key, wide_name.c_str(), 0, REG_DWORD,
                        reinterpret_cast<const BYTE*>(&data), sizeof data) == ERROR_SUCCESS;
}

bool RegistryKey::DeleteSubkey(const char* name) {
  if (impl_->key == nullptr) return false;
  const std::wstring wide_name = win32::Widen(name);
  const LONG result = RegDeleteKeyExW(impl_->key, wide_name.c_str(), impl_->view, 0);
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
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
  impl_->view = 0;
}

}  // namespace platform
