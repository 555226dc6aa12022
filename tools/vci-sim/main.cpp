// vci-sim: the simulated VCI as a program. It connects to the PC's listening driver over TCP,
// exchanges datagrams over UDP, or plays the VCI on a serial line (a tty or a pseudo-terminal it
// makes) or as a USB device (a device interface folder it makes and removes again); it answers
// as the scenario says, prints the decoded traffic on request, writes what crosses a TCP or UDP
// link into a capture file on request, and ends cleanly on SIGINT or SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/pump.h"
#include "platform/settings.h"
#include "platform/socket.h"
#include "vci_sim/capture.h"
#include "vci_sim/device_links.h"
#include "vci_sim/link.h"
#include "vci_sim/scenario.h"
#include "vci_sim/simulator.h"
#include "vci_sim/stop_window.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
constexpr uint32_t kWaitSliceMs = 60000;

constexpr const char* kUsage =
    "usage: vci-sim [--tcp HOST:PORT | --udp HOST:PORT [--udp-local ADDR:PORT] |\n"
    "                --serial DEVICE | --pty | --usb-root DIR]\n"
    "               [--scenario FILE] [--frame-size N] [--transcript] [--pcap FILE]\n"
    "       vci-sim --help | --version\n"
    "  --tcp HOST:PORT        connect to the PC's listening driver (default 127.0.0.1:%u,\n"
    "                         the port from NOXA_TCP_PORT); reconnects while it listens\n"
    "  --udp HOST:PORT        send datagrams to the PC's UDP socket; prints the VCI's own\n"
    "                         address once its socket is up\n"
    "  --udp-local ADDR:PORT  the VCI's own UDP address (default 0.0.0.0:%u, NOXA_UDP_PORT;\n"
    "                         port 0: one the system chooses)\n"
    "  --serial DEVICE        be the VCI on the serial line DEVICE (115200 8N1)\n"
    "  --pty                  make a pseudo-terminal pair and print the path the driver opens\n"
    "  --usb-root DIR         be the VCI's USB device: make DIR/%s/%s/ with the\n"
    "                         FIFOs %s and %s, print its path, remove it on exit\n"
    "                         (the driver's NOXA_USB_ROOT is DIR; default %s)\n"
    "  --scenario FILE        device state, vehicle answers and faults (see scenario.h)\n"
    "  --frame-size N         data bytes per frame the VCI sends (default 1100)\n"
    "  --transcript           print every packet, decoded, on standard output\n"
    "  --pcap FILE            write what crosses the TCP or UDP link into FILE, a capture\n"
    "                         that Wireshark reads (tools/wireshark/ decodes the link)\n"
    "Exit status: 0 after SIGINT or SIGTERM, 1 when it cannot run, 2 for a wrong command\n"
    "line or scenario.\n";

struct Endpoint {
  std::string host;
  uint16_t port = 0;
};

// HOST:PORT; port 0 only where `any_port` (a port the system chooses).
std::optional<Endpoint> ParseEndpoint(const std::string& text, bool any_port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
  char* end = nullptr;
  const unsigned long port = std::strtoul(text.c_str() + colon + 1, &end, 10);
  if (*end != '\0' || (port == 0 && !any_port) || port > 65535) return std::nullopt;
  return Endpoint{text.substr(0, colon), static_cast<uint16_t>(port)};
}

int Fail(int code, const std::string& text) {
  std::fprintf(stderr, "vci-sim: %s\n", text.c_str());
  if (code == kExitUsage) std::fprintf(stderr, "try vci-sim --help\n");
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const platform::Settings& settings = platform::GetSettings();
  std::optional<Endpoint> tcp;
  std::optional<Endpoint> udp;
  Endpoint udp_local{"", settings.udp_port};
  std::string scenario_path;
  bool transcript = false;
  std::size_t frame_size = vci_sim::FrameSender::kDefaultMaxFrameData;
  bool frame_size_set = false;
  std::optional<std::string> serial;
  bool pty = false;
  std::optional<std::string> usb_root;
  std::optional<std::string> pcap_path;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      std::printf(kUsage, unsigned{settings.tcp_port}, unsigned{settings.udp_port},
                  vci_sim::kVciUsbInterfaceClass, vci_sim::kUsbDeviceName, vci_sim::kPipeToPc,
                  vci_sim::kPipeFromPc, settings.usb_root.c_str());
      return 0;
    }
    if (arg == "--version") {
      std::printf("vci-sim %s\n", NOXA_VERSION);
      return 0;
    }
    if (arg == "--transcript") {
      transcript = true;
      continue;
    }
    if (arg == "--pty") {
      pty = true;
      continue;
    }
    if (arg != "--tcp" && arg != "--udp" && arg != "--udp-local" && arg != "--scenario" &&
        arg != "--frame-size" && arg != "--serial" && arg != "--usb-root" && arg != "--pcap") {
      return Fail(kExitUsage, "unknown option " + arg);
    }
    const auto text = value();
    if (!text) return Fail(kExitUsage, arg + " needs a value");
    if (arg == "--scenario") {
      scenario_path = *text;
    } else if (arg == "--serial") {
      serial = *text;
    } else if (arg == "--usb-root") {
      usb_root = *text;
    } else if (arg == "--pcap") {
      pcap_path = *text;
    } else if (arg == "--frame-size") {
      char* end = nullptr;
      frame_size = std::strtoul(text->c_str(), &end, 10);
      if (*end != '\0' || frame_size == 0 || frame_size > 4508) {
        return Fail(kExitUsage, "--frame-size: a number from 1 to 4508, not " + *text);
      }
      frame_size_set = true;
    } else {
      const auto endpoint = ParseEndpoint(*text, arg == "--udp-local");
      if (!endpoint) return Fail(kExitUsage, arg + ": expected HOST:PORT, not " + *text);
      if (arg == "--tcp") tcp = endpoint;
      if (arg == "--udp") udp = endpoint;
      if (arg == "--udp-local") udp_local = *endpoint;
    }
  }
  const int transports =
      (tcp ? 1 : 0) + (udp ? 1 : 0) + (serial ? 1 : 0) + (pty ? 1 : 0) + (usb_root ? 1 : 0);
  if (transports > 1) {
    return Fail(kExitUsage, "--tcp, --udp, --serial, --pty and --usb-root exclude each other");
  }
  if (transports == 0) tcp = Endpoint{"127.0.0.1", settings.tcp_port};
  if (usb_root && usb_root->empty()) return Fail(kExitUsage, "--usb-root needs a folder");
  if (pcap_path && !tcp && !udp) return Fail(kExitUsage, "--pcap captures TCP and UDP links only");

  vci_sim::Scenario scenario;
  if (!scenario_path.empty()) {
    if (const auto error = vci_sim::LoadScenarioFile(scenario_path, scenario)) {
      if (error->line == 0) return Fail(kExitUsage, error->reason);
      return Fail(kExitUsage,
                  scenario_path + ":" + std::to_string(error->line) + ": " + error->reason);
    }
  }
  if (frame_size_set) scenario.frame_size = frame_size;

  // Before any other thread exists, so that every thread leaves the requests to the watcher.
  vci_sim::StopWindow stop_window;
  if (!stop_window.Start()) {
    return Fail(kExitFailure, "cannot watch for SIGINT and SIGTERM");
  }
  if (!platform::SocketStartup()) return Fail(kExitFailure, "sockets are not available");

  // A failed write ends the capture with one message; the session goes on.
  vci_sim::Capture capture(
      [](const std::string& text) { std::fprintf(stderr, "vci-sim: %s\n", text.c_str()); });
  if (pcap_path && !capture.Open(*pcap_path)) {
    return Fail(kExitFailure, "cannot create the capture " + *pcap_path);
  }
  vci_sim::Simulator simulator;
  if (!simulator.Start()) return Fail(kExitFailure, "cannot create the simulator's window");
  if (pcap_path) simulator.SetTap(&capture);
  vci_sim::ApplyScenario(scenario, simulator);
  simulator.TheTranscript().SetEnabled(transcript);
  if (tcp) {
    // A TCP connection that cannot start now is tried again after the reconnect delay.
    simulator.ConnectTcp(tcp->host, tcp->port);
  } else if (udp) {
    auto link = std::make_unique<vci_sim::UdpLink>(simulator.LinkEvents(), udp->host, udp->port,
                                                   udp_local.host, udp_local.port);
    const vci_sim::UdpLink& socket = *link;
    if (!simulator.Attach(std::move(link))) {
      return Fail(kExitFailure, "cannot open the UDP socket on " +
                                    (udp_local.host.empty() ? "*" : udp_local.host) + ":" +
                                    std::to_string(udp_local.port));
    }
    // The address the PC sends to, first on standard output: datagrams sent before it is up are
    // lost, and with port 0 the system chose the port.
    const auto endpoints = socket.Endpoints();
    std::printf("%s:%u\n", endpoints->vci_address.c_str(), unsigned{endpoints->vci_port});
  } else if (usb_root) {
    auto link = std::make_unique<vci_sim::UsbLink>(simulator.LinkEvents(), *usb_root);
    vci_sim::UsbLink& usb = *link;
    if (!simulator.Attach(std::move(link))) {
      return Fail(kExitFailure, "cannot make the USB device: " + usb.OpenFailure());
    }
    std::printf("%s\n", usb.DevicePath().c_str());
  } else {
    auto link = std::make_unique<vci_sim::SerialLink>(simulator.LinkEvents(),
                                                      serial ? *serial : std::string());
    vci_sim::SerialLink& line = *link;
    if (!simulator.Attach(std::move(link))) {
      return Fail(kExitFailure, (serial ? "cannot open the serial line " + *serial
                                        : std::string("cannot make a pseudo-terminal pair")) +
                                    " (error " + std::to_string(line.OpenError()) + ")");
    }
    // The path the driver opens, first on standard output.
    if (pty) std::printf("%s\n", line.FarPath().c_str());
  }
  // The transcript follows the path a script may be waiting for, so it is echoed from here on,
  // starting with what the opening recorded.
  if (transcript) {
    for (const auto& entry : simulator.TheTranscript().Entries()) {
      std::printf("%s\n", vci_sim::FormatEntry(entry).c_str());
    }
    simulator.TheTranscript().SetEcho([](const std::string& line) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    });
  }
  std::fflush(stdout);

  while (!stop_window.Requested()) {
    platform::WaitForMessages(kWaitSliceMs);
    platform::PumpMessages();
  }
  simulator.Disconnect();
  return 0;
}
