// The settings of the platform: environment variables, read once when first asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct Settings {
  std::string drive_c;        // NOXA_DRIVE_C: the folder that stands for c:\ on Linux
  std::string debug_output;   // NOXA_DEBUG_OUTPUT: "", "stderr" or a file to append to
  std::string runtime_dir;    // NOXA_RUNTIME_DIR: Linux: named mutexes, message names, broadcasts
  uint16_t tcp_port = 30003;  // NOXA_TCP_PORT
  uint16_t udp_port = 30003;  // NOXA_UDP_PORT
  // NOXA_UDP_PEER: the VCI's address for UDP, "ADDR" or "ADDR:PORT"; the port, when given, is the
  // one the VCI listens on (udp_peer_port), else the fixed UDP port. A second port lets a VCI on
  // the same host bind beside the PC's socket.
  std::string udp_peer;
  uint16_t udp_peer_port = 30003;
  std::string usb_root;  // NOXA_USB_ROOT: Linux: the folder of USB device interfaces

  // NOXA_COM<n>: Linux: the device of serial port n (1 to kComPortCount) at com_ports[n - 1];
  // default /dev/ttyS<n-1>.
  static constexpr int kComPortCount = 255;
  std::vector<std::string> com_ports;

  // NOXA_PASSTHRU_DIR: Linux: the folder of registered pass-thru device descriptions, the
  // registry key PassThruSupport.04.04 (platform/registry.h)
  std::string passthru_dir;
  // Where our own tools find the libraries of the older argument form, apart from where 04.04
  // hosts look: NOXA_DEVICE_KEY, the key below HKEY_LOCAL_MACHINE (both platforms), and on Linux
  // NOXA_DEVICE_DIR, the folder of description files that stands for it (platform/registry.h).
  std::string device_key;
  std::string device_dir;

  // The adapter's own settings, as given (empty when unset); the adapter checks them and holds
  // their defaults.
  std::string ve_serial;          // NOXA_VE_SERIAL
  std::string ve_identification;  // NOXA_VE_IDENTIFICATION
  std::string ve_log_key_table;   // NOXA_VE_LOG_KEY_TABLE
  std::string ve_log_key_mask;    // NOXA_VE_LOG_KEY_MASK
  std::string ve_log_check;       // NOXA_VE_LOG_CHECK
};

// The settings of this process, read from the environment at the first call. Any thread.
const Settings& GetSettings();

// Reads the environment again, for tests that change it. Not while other threads use settings.
void ReloadSettings();

}  // namespace platform
