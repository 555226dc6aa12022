#include "passthru_host/registered.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "platform/registry.h"
#include "platform/settings.h"

namespace passthru_host {
namespace {

// A host reads the values into buffers of its own; longer paths than this are not registered
// sensibly.
constexpr size_t kMaxValueUnits = 1024;

bool SameName(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Appends the devices below HKEY_LOCAL_MACHINE\`parent`, registered in the form `form`.
void AppendDevices(const char* parent, ApiForm form, std::vector<RegisteredDevice>& devices) {
  platform::RegistryKey support;
  if (!support.OpenLocalMachine(parent)) return;
  for (const std::string& key : support.SubkeyNames()) {
    platform::RegistryKey device_key;
    RegisteredDevice device{key, {}, {}, {}, form, {}};
    if (!device_key.Open(support, key.c_str()) ||
        !device_key.ReadString("FunctionLibrary", kMaxValueUnits, device.function_library) ||
        device.function_library.empty()) {
      continue;
    }
    if (!device_key.ReadString("Name", kMaxValueUnits, device.name) || device.name.empty()) {
      device.name = key;
    }
    device_key.ReadString("Vendor", kMaxValueUnits, device.vendor);
    for (const char* protocol : kProtocolValueNames) {
      uint32_t offered = 0;
      if (device_key.ReadDword(protocol, offered) && offered == 1) {
        device.protocols.emplace_back(protocol);
      }
    }
    devices.push_back(std::move(device));
  }
}

}  // namespace

const std::string& OlderFormKey() { return platform::GetSettings().device_key; }

std::vector<RegisteredDevice> RegisteredDevices() {
  std::vector<RegisteredDevice> devices;
  AppendDevices(kPassThruSupportKey, ApiForm::k0404, devices);
  AppendDevices(OlderFormKey().c_str(), ApiForm::kOlder, devices);
  return devices;
}

const RegisteredDevice* FindDevice(const std::vector<RegisteredDevice>& devices,
                                   const std::string& name) {
  for (const RegisteredDevice& device : devices) {
    if (SameName(device.key, name) || SameName(device.name, name)) return &device;
  }
  return nullptr;
}

}  // namespace passthru_host
