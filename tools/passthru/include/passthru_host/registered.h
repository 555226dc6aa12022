// The pass-thru devices registered on this machine, as a host finds them: the device keys below
// HKEY_LOCAL_MACHINE\SOFTWARE\PassThruSupport.04.04 on Windows, the description files of
// ~/.passthru (NOXA_PASSTHRU_DIR) on Linux, where every 04.04 host looks; and the libraries of the
// older argument form, which only our own tools load, below a key of our own (NOXA_DEVICE_KEY,
// on Linux the folder NOXA_DEVICE_DIR), so that no 04.04 host finds them.
#pragma once

#include <string>
#include <vector>

#include "passthru/registered.h"

namespace passthru_host {

// The argument form of a library's exports: the older one of the driver and the adapter
// (PassThruOpen with one argument, PassThruConnect with three), or SAE J2534-1 04.04.
enum class ApiForm { kOlder, k0404 };

// The key below HKEY_LOCAL_MACHINE where 04.04 hosts find their devices.
using passthru::registered::kPassThruSupportKey;
// The key of our own tools, for the libraries of the older form.
const std::string& OlderFormKey();

// The protocol values of a device key that 04.04 hosts read, each a DWORD that is 1 when the device
// offers that protocol.
inline constexpr const char* kProtocolValueNames[] = {
    "CAN",      "ISO15765",     "ISO9141",     "ISO14230",     "J1850VPW",
    "J1850PWM", "SCI_A_ENGINE", "SCI_A_TRANS", "SCI_B_ENGINE", "SCI_B_TRANS"};

struct RegisteredDevice {
  std::string key;                // the device key, the file name without .json on Linux
  std::string name;               // its Name value; the key when it has none
  std::string vendor;             // its Vendor value, or empty
  std::string function_library;   // the library to load, never empty
  ApiForm form = ApiForm::k0404;  // the form of where it is registered
  std::vector<std::string>
      protocols;  // the protocol values set to 1, in kProtocolValueNames' order
};

// The registered devices that name a library, in key order: those where 04.04 hosts look, then
// those of our own key; devices without a library are left out.
std::vector<RegisteredDevice> RegisteredDevices();

// The device whose key or name is `name` (without case), or nullptr; the first in the order above.
const RegisteredDevice* FindDevice(const std::vector<RegisteredDevice>& devices,
                                   const std::string& name);

}  // namespace passthru_host
