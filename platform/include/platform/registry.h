// The registry of pass-thru devices: open or create a key, list the keys below it, read and write
// string and DWORD values, delete a device key.
//
// On Windows this is the system registry as it stands. On Linux the registered pass-thru
// libraries are described as Linux J2534 hosts already expect. Two keys below
// HKEY_LOCAL_MACHINE are folders of description files: "SOFTWARE\PassThruSupport.04.04", where
// 04.04 hosts look, is the folder NOXA_PASSTHRU_DIR, and the key of our own tools (NOXA_DEVICE_KEY,
// by default "SOFTWARE\Noxa\PassThru") is the folder NOXA_DEVICE_DIR. A folder key opens when its
// folder exists; the keys on the way to it ("SOFTWARE", "SOFTWARE\Noxa") always open. A device
// key below a folder key, "NAME", is the JSON file NAME.json in that folder (it opens when the
// file reads as a JSON object). A device key's values are the file's members: "FunctionLibrary",
// "Name", "Vendor", "ConfigApplication", "APIVersion", "ProductVersion" and "ProtocolsSupported"
// are the strings "FUNCTION_LIB", "NAME", "VENDOR", "CONFIG_APP", "API_VERSION",
// "PRODUCT_VERSION" and "PROTOCOLS_SUPPORTED"; any other value is the member of its name in
// capitals, a DWORD of 0 or 1 written as false or true (how Linux hosts read a protocol's
// support, "CAN": true), other DWORDs as numbers. No other key or value exists there. Names are
// compared without case, as the registry does; a name may be a path of keys joined by '\'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The view of HKEY_LOCAL_MACHINE\SOFTWARE a key lives in. On 64-bit Windows 32-bit programs
// read the 32-bit view (SOFTWARE\WOW6432Node) and 64-bit programs the 64-bit one; kOwn is the
// view of the calling program. On 32-bit Windows and on Linux there is one view, and every view
// names it.
enum class RegistryView { kOwn, k32, k64 };

// True when the machine keeps a 64-bit view apart from the 32-bit one (64-bit Windows, a 64-bit
// Wine prefix). False on Linux. Never blocks; any thread.
bool RegistryHas64BitView();

class RegistryKey {
 public:
  RegistryKey();
  ~RegistryKey();  // Closes the key.
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens HKEY_LOCAL_MACHINE\`name` in `view` for reading. False when it cannot be opened; this
  // object then holds no key. Never blocks beyond the file or registry read. Any thread.
  bool OpenLocalMachine(const char* name, RegistryView view = RegistryView::kOwn);

  // Opens the key `name` below the open key `parent` (in its view) for reading. False when
  // `parent` holds no key or the key cannot be opened.
  bool Open(const RegistryKey& parent, const char* name);

  // Opens HKEY_LOCAL_MACHINE\`name` in `view` for reading and writing, creating it and the keys
  // on the way when missing (on Linux: a folder key's folder; a device key's file is written by
  // the first value). False when it cannot be created (on Windows: without the right to write
  // HKEY_LOCAL_MACHINE, as a program not run as administrator).
  bool CreateLocalMachine(const char* name, RegistryView view = RegistryView::kOwn);

  // Opens the key `name` below `parent` for reading and writing, creating it when missing.
  bool Create(const RegistryKey& parent, const char* name);

  // Reads the string value `name` into `text` (UTF-8). False, with `text` empty, when this
  // object holds no key, the value is missing or not a string, or it is longer than
  // `max_utf16_units` UTF-16 code units (the system's fixed buffers count in those), terminator
  // not counted.
  bool ReadString(const char* name, size_t max_utf16_units, std::string& text) const;

  // Reads the DWORD value `name`. False, with `value` 0, when it is missing or not a DWORD.
  bool ReadDword(const char* name, uint32_t& value) const;

  // Writes the string value `name` (REG_SZ) or the DWORD value `name` (REG_DWORD) of a key opened
  // by Create or CreateLocalMachine. On Linux each write replaces the description file whole
  // (written beside it and renamed into place), so a reader never sees half a file. False when
  // the key is not open for writing or the write failed.
  bool WriteString(const char* name, const std::string& text);
  bool WriteDword(const char* name, uint32_t value);

  // Deletes the key `name` directly below this one with its values (a device key; on Linux its
  // description file). True when it is gone afterwards, also when it was never there; false when
  // this object holds no key or the key stays.
  bool DeleteSubkey(const char* name);

  // The names of the keys directly below this one, in name order (on Linux: below a folder key,
  // its description files; other keys list none). Empty when this object holds no key.
  std::vector<std::string> SubkeyNames() const;

  bool IsOpen() const;
  void Close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
