#include "passthru_host/registration.h"

#include <cstdio>
#include <iterator>
#include <utility>

#include "passthru/passthru_0404.h"
#include "passthru_host/registered.h"

namespace passthru_host {
namespace {

using platform::RegistryView;

constexpr char kVendor[] = "NOXA";

// Whether the VCI handles a protocol a 04.04 host may ask the library for: the CAN family and the
// K-line protocols, which the VCI's vehicle side speaks; J1850 and SCI it has no transceivers for.
bool Supported(const std::string& protocol) {
  return protocol == "CAN" || protocol == "ISO15765" || protocol == "ISO9141" ||
         protocol == "ISO14230";
}

RegistryValue Text(const char* name, std::string text) { return {name, std::move(text), {}}; }

RegistryEntry Entry0404(RegistryView view, const std::string& library,
                        const RegisteredLibraries& libraries) {
  std::string supported;
  for (const char* p : kProtocolValueNames) {
    if (Supported(p)) supported += std::string(supported.empty() ? "" : ",") + p + ":1";
  }
  RegistryEntry entry{view, kPassThruSupportKey, k0404Device, {}};
  entry.values = {Text("Name", k0404Device),
                  Text("Vendor", kVendor),
                  Text("FunctionLibrary", library),
                  Text("APIVersion", "04.04"),
                  Text("ProductVersion", libraries.product_version),
                  Text("ConfigApplication", libraries.config_application),
                  Text("ProtocolsSupported", supported),
                  Text(passthru::kTransportValue0404, libraries.transport)};
  for (const char* p : kProtocolValueNames) entry.values.push_back({p, {}, Supported(p) ? 1u : 0u});
  return entry;
}

RegistryEntry EntryOlder(const char* device, const std::string& library) {
  // The older-form DLLs are 32-bit, and so is the passthru program that loads them.
  return {RegistryView::k32,
          OlderFormKey(),
          device,
          {Text("Name", device), Text("Vendor", kVendor), Text("FunctionLibrary", library)}};
}

bool OpenParent(const RegistryEntry& entry, platform::RegistryKey& parent) {
  return parent.OpenLocalMachine(entry.parent.c_str(), entry.view);
}

std::string KeyText(const RegistryEntry& entry) {
  return "HKLM\\" + entry.parent + "\\" + entry.device;
}

}  // namespace

std::vector<std::string> TransportWords() {
  return {std::begin(passthru::kTransports0404), std::end(passthru::kTransports0404)};
}

Registration MakeRegistration(const RegisteredLibraries& libraries) {
  Registration registration;
  const std::vector<RegistryView> views =
      libraries.two_views ? std::vector<RegistryView>{RegistryView::k32, RegistryView::k64}
                          : std::vector<RegistryView>{RegistryView::kOwn};
  for (const char* device : {kDriverDevice, kAdapterDevice}) {
    for (const RegistryView view : views) {
      registration.removals.push_back({view, kPassThruSupportKey, device, {}});
    }
  }
  if (libraries.two_views) {
    if (!libraries.library_0404_64.empty()) {
      registration.writes.push_back(
          Entry0404(RegistryView::k64, libraries.library_0404_64, libraries));
    }
    if (!libraries.library_0404.empty()) {
      registration.writes.push_back(
          Entry0404(RegistryView::k32, libraries.library_0404, libraries));
    }
  } else if (!libraries.library_0404.empty()) {
    registration.writes.push_back(Entry0404(RegistryView::kOwn, libraries.library_0404, libraries));
  }
  if (!libraries.driver.empty()) {
    registration.writes.push_back(EntryOlder(kDriverDevice, libraries.driver));
  }
  if (!libraries.adapter.empty()) {
    registration.writes.push_back(EntryOlder(kAdapterDevice, libraries.adapter));
  }
  return registration;
}

bool ApplyRegistration(const Registration& registration, std::string& error) {
  for (const RegistryEntry& entry : registration.removals) {
    platform::RegistryKey parent;
    if (OpenParent(entry, parent) && !parent.DeleteSubkey(entry.device.c_str())) {
      error = "cannot remove " + KeyText(entry);
      return false;
    }
  }
  for (const RegistryEntry& entry : registration.writes) {
    platform::RegistryKey key;
    bool ok = key.CreateLocalMachine((entry.parent + "\\" + entry.device).c_str(), entry.view);
    for (const RegistryValue& value : entry.values) {
      if (!ok) break;
      ok = value.dword ? key.WriteDword(value.name.c_str(), *value.dword)
                       : key.WriteString(value.name.c_str(), value.text);
    }
    if (!ok) {
      error = "cannot write " + KeyText(entry);
      return false;
    }
  }
  return true;
}

bool RemoveRegistration(const Registration& registration, std::string& error) {
  for (const auto* entries : {&registration.writes, &registration.removals}) {
    for (const RegistryEntry& entry : *entries) {
      platform::RegistryKey parent;
      if (OpenParent(entry, parent) && !parent.DeleteSubkey(entry.device.c_str())) {
        error = "cannot remove " + KeyText(entry);
        return false;
      }
    }
  }
  return true;
}

std::string RegFileText(const Registration& registration) {
  const auto quoted = [](const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  bool two_views = false;
  for (const auto* entries : {&registration.writes, &registration.removals}) {
    for (const RegistryEntry& entry : *entries) two_views |= entry.view == RegistryView::k64;
  }
  const auto key = [&](const RegistryEntry& entry) {
    std::string parent = entry.parent;
    // regedit of a 64-bit machine writes the 64-bit view; the 32-bit one is below WOW6432Node.
    if (two_views && entry.view == RegistryView::k32 && parent.starts_with("SOFTWARE\\")) {
      parent.insert(sizeof "SOFTWARE\\" - 1, "WOW6432Node\\");
    }
    return "HKEY_LOCAL_MACHINE\\" + parent + "\\" + entry.device;
  };
  std::string text = "Windows Registry Editor Version 5.00\r\n";
  for (const RegistryEntry& entry : registration.removals) {
    text += "\r\n[-" + key(entry) + "]\r\n";
  }
  for (const RegistryEntry& entry : registration.writes) {
    text += "\r\n[" + key(entry) + "]\r\n";
    for (const RegistryValue& value : entry.values) {
      text += quoted(value.name) + "=";
      if (value.dword) {
        char number[16];
        std::snprintf(number, sizeof number, "dword:%08x", *value.dword);
        text += number;
      } else {
        text += quoted(value.text);
      }
      text += "\r\n";
    }
  }
  return text;
}

std::string Utf16LeFile(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  const auto unit = [&out](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    const size_t length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : 4;
    uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
    for (size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      unit(0xD800 | (code >> 10));
      unit(0xDC00 | (code & 0x3FF));
    } else {
      unit(code);
    }
  }
  return out;
}

}  // namespace passthru_host
