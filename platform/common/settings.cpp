#include "platform/settings.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "common/process_state.h"

namespace platform {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

uint16_t PortText(const std::string& text, uint16_t fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (*end != '\0' || value == 0 || value > 65535) return fallback;
  return static_cast<uint16_t>(value);
}

uint16_t PortEnv(const char* name, uint16_t fallback) { return PortText(Env(name), fallback); }

Settings Load() {
  Settings s;
  const std::string home = Env("HOME");
  s.drive_c = Env("NOXA_DRIVE_C");
  if (s.drive_c.empty()) s.drive_c = home + "/.local/share/noxa/drive_c";
  s.debug_output = Env("NOXA_DEBUG_OUTPUT");
  s.runtime_dir = Env("NOXA_RUNTIME_DIR");
  if (s.runtime_dir.empty() && !Env("XDG_RUNTIME_DIR").empty()) {
    s.runtime_dir = Env("XDG_RUNTIME_DIR") + "/noxa";
  }
  s.tcp_port = PortEnv("NOXA_TCP_PORT", 30003);
  s.udp_port = PortEnv("NOXA_UDP_PORT", 30003);
  s.udp_peer = Env("NOXA_UDP_PEER");
  s.udp_peer_port = s.udp_port;
  if (const size_t colon = s.udp_peer.find(':'); colon != std::string::npos) {
    s.udp_peer_port = PortText(s.udp_peer.substr(colon + 1), s.udp_port);
    s.udp_peer.resize(colon);
  }
  s.usb_root = Env("NOXA_USB_ROOT");
  if (s.usb_root.empty()) s.usb_root = "/run/noxa/usb";
  for (int n = 1; n <= Settings::kComPortCount; ++n) {
    std::string device = Env(("NOXA_COM" + std::to_string(n)).c_str());
    if (device.empty()) device = "/dev/ttyS" + std::to_string(n - 1);
    s.com_ports.push_back(std::move(device));
  }

  s.passthru_dir = Env("NOXA_PASSTHRU_DIR");
  if (s.passthru_dir.empty()) s.passthru_dir = home + "/.passthru";
  s.device_key = Env("NOXA_DEVICE_KEY");
  if (s.device_key.empty()) s.device_key = "SOFTWARE\\Noxa\\PassThru";
  s.device_dir = Env("NOXA_DEVICE_DIR");
  if (s.device_dir.empty()) s.device_dir = home + "/.local/share/noxa/passthru";
  s.ve_serial = Env("NOXA_VE_SERIAL");
  s.ve_identification = Env("NOXA_VE_IDENTIFICATION");
  s.ve_log_key_table = Env("NOXA_VE_LOG_KEY_TABLE");
  s.ve_log_key_mask = Env("NOXA_VE_LOG_KEY_MASK");
  s.ve_log_check = Env("NOXA_VE_LOG_CHECK");
  return s;
}

// Kept until ReleaseProcessState: a library's unload code reads the settings after the exit
// handlers ran.
Settings& Current() {
  static Settings* settings = common::KeptUntilRelease(new Settings(Load()));
  return *settings;
}

}  // namespace

const Settings& GetSettings() { return Current(); }

void ReloadSettings() { Current() = Load(); }

}  // namespace platform
