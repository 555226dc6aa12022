// What registering our libraries writes, in one description that passthru register applies to the
// registry (on Linux the description files), that unregister removes again and that a .reg file
// carries: the 04.04 library NOXA32_WL_0404 where every 04.04 host looks, with the values such
// hosts read (the protocol DWORDs 1 exactly for the protocols the VCI handles), and the driver and
// the adapter of the older argument form below our own key, where only our tools look. Keys of
// ours of the older form left where 04.04 hosts look (as an earlier install put them) are removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace passthru_host {

// The device key of the 04.04 library and the names of the older-form libraries.
inline constexpr char k0404Device[] = "NOXA32_WL_0404";
inline constexpr char kDriverDevice[] = "NOXA32_WL";
inline constexpr char kAdapterDevice[] = "NOXA32_WL_VE";

// The libraries to register, as paths of the machine that reads the registration. An empty path
// registers nothing for that library.
struct RegisteredLibraries {
  std::string library_0404;        // the 04.04 library (Windows: the 32-bit DLL)
  std::string library_0404_64;     // Windows: the x86_64 DLL, for the 64-bit view
  std::string driver;              // NOXA32_WL
  std::string adapter;             // NOXA32_WL_VE
  std::string config_application;  // the passthru program, which registers and tests the VCI
  std::string product_version;
  // Whether the machine keeps a 32-bit and a 64-bit view (platform::RegistryHas64BitView).
  bool two_views = false;
  // The transport the 04.04 library's opens take: one of TransportWords().
  std::string transport = "auto";
};

// The words of the 04.04 library's registered Transport value, "auto" first.
std::vector<std::string> TransportWords();

struct RegistryValue {
  std::string name;
  std::string text;  // a string value, when `dword` is empty
  std::optional<uint32_t> dword;
};

// One device key: HKEY_LOCAL_MACHINE\`parent`\`device` in `view`.
struct RegistryEntry {
  platform::RegistryView view = platform::RegistryView::kOwn;
  std::string parent;
  std::string device;
  std::vector<RegistryValue> values;  // empty for a key that is only removed
};

struct Registration {
  std::vector<RegistryEntry> writes;
  std::vector<RegistryEntry> removals;  // stale keys, removed before the writes
};

Registration MakeRegistration(const RegisteredLibraries& libraries);

// Writes the registration (removing the stale keys first). False with `error` saying which key
// could not be written; what was written before stays.
bool ApplyRegistration(const Registration& registration, std::string& error);

// Removes every key the registration writes or removes. False with `error` for a key that stays.
bool RemoveRegistration(const Registration& registration, std::string& error);

// The registration as a Windows registry file (regedit's "Windows Registry Editor Version 5.00"
// form, CRLF line ends, UTF-8 without a byte order mark in this text; the caller writes it as
// UTF-16LE with its byte order mark, as regedit writes such files). The 32-bit view of a machine
// with two views is SOFTWARE\WOW6432Node.
std::string RegFileText(const Registration& registration);

// The text in the file form regedit reads: UTF-16LE with its byte order mark.
std::string Utf16LeFile(const std::string& utf8);

}  // namespace passthru_host
