#include "passthru_host/registered.h"

#include <algorithm>
#include <cctype>

#include "platform/registry.h"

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

}  // namespace

std::vector<RegisteredDevice> RegisteredDevices() {
  std::vector<RegisteredDevice> devices;
  platform::RegistryKey software, support;
  if (!software.OpenLocalMachine("SOFTWARE") || !support.Open(software, "PassThruSupport.04.04")) {
    return devices;
  }
  for (const std::string& key : support.SubkeyNames()) {
    platform::RegistryKey device_key;
    RegisteredDevice device{key, {}, {}, {}};
    if (!device_key.Open(support, key.c_str()) ||
        !device_key.ReadString("FunctionLibrary", kMaxValueUnits, device.function_library) ||
        device.function_library.empty()) {
      continue;
    }
    if (!device_key.ReadString("Name", kMaxValueUnits, device.name) || device.name.empty()) {
      device.name = key;
    }
    device_key.ReadString("Vendor", kMaxValueUnits, device.vendor);
    devices.push_back(std::move(device));
  }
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
