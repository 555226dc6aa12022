// The pass-thru devices registered on this machine, as a host finds them: the device keys below
// HKEY_LOCAL_MACHINE\SOFTWARE\PassThruSupport.04.04 on Windows, the description files of
// ~/.passthru (NOXA_PASSTHRU_DIR) on Linux.
#pragma once

#include <string>
#include <vector>

namespace passthru_host {

struct RegisteredDevice {
  std::string key;               // the device key, the file name without .json on Linux
  std::string name;              // its Name value; the key when it has none
  std::string vendor;            // its Vendor value, or empty
  std::string function_library;  // the library to load, never empty
};

// The registered devices that name a library, in key order; devices without one are left out.
std::vector<RegisteredDevice> RegisteredDevices();

// The device whose key or name is `name` (without case), or nullptr.
const RegisteredDevice* FindDevice(const std::vector<RegisteredDevice>& devices,
                                   const std::string& name);

}  // namespace passthru_host
