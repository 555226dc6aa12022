// The registry of pass-thru devices: open a key, list the keys below it, read a string value.
//
// On Windows this is the system registry as it stands. On Linux the registered pass-thru
// libraries are described as Linux J2534 hosts already expect: HKEY_LOCAL_MACHINE\SOFTWARE always
// opens; its key "PassThruSupport.04.04" is the folder NOXA_PASSTHRU_DIR (it opens when the
// folder exists); a device key below it, "NAME", is the JSON file NAME.json in that folder (it
// opens when the file reads as a JSON object); the values "FunctionLibrary", "Name" and "Vendor"
// of a device key are the file's string members "FUNCTION_LIB", "NAME" and "VENDOR". No other key
// or value exists there. Names are compared without case, as the registry does.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class RegistryKey {
 public:
  RegistryKey();
  ~RegistryKey();  // Closes the key.
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens HKEY_LOCAL_MACHINE\`name` for reading. False when it cannot be opened; this object then
  // holds no key. Never blocks beyond the file or registry read. Any thread.
  bool OpenLocalMachine(const char* name);

  // Opens the key `name` below the open key `parent` for reading. False when `parent` holds no
  // key or the key cannot be opened.
  bool Open(const RegistryKey& parent, const char* name);

  // Reads the string value `name` into `text` (UTF-8). False, with `text` empty, when this
  // object holds no key, the value is missing or not a string, or it is longer than
  // `max_utf16_units` UTF-16 code units (the system's fixed buffers count in those), terminator
  // not counted.
  bool ReadString(const char* name, size_t max_utf16_units, std::string& text) const;

  // The names of the keys directly below this one, in name order (on Linux: below
  // PassThruSupport.04.04, its device files; other keys list none). Empty when this object holds
  // no key.
  std::vector<std::string> SubkeyNames() const;

  bool IsOpen() const;
  void Close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
