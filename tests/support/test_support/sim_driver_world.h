// A driver and a simulated VCI on one fresh sim world, for the programs that run many sessions
// (the seeded campaign, the call sweep): the world reset, the driver started inside its message
// context with a drive c: of its own, and the simulator started and attached over one transport.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "driver/owner/driver.h"
#include "platform/message_context.h"
#include "platform/settings.h"
#include "platform/sim.h"
#include "vci_sim/sim_serial_link.h"
#include "vci_sim/sim_usb_link.h"
#include "vci_sim/simulator.h"

namespace driver::test_support {

enum class SimTransport { kTcp, kUdp, kSerial, kUsb };

inline constexpr char kSimDriverAddress[] = "127.0.0.1";
inline constexpr char kSimVciUdpAddress[] = "127.0.0.2";

// The driver's TCP and UDP ports, and the simulator's own UDP port.
struct SimWorldPorts {
  uint16_t tcp = 0;
  uint16_t udp = 0;
  uint16_t vci_udp = 0;
};

class SimDriverWorld {
 public:
  SimDriverWorld(std::filesystem::path drive_c, SimWorldPorts ports)
      : drive_c_(std::move(drive_c)), ports_(ports) {}

  // A fresh world over `transport`: the settings set (the UDP peer only for UDP), `drive_c`
  // emptied but for c:\QVci\Temp, the driver started (its start-up debug output dropped), the
  // simulator started with `reconnect_delay_ms` between its tries; nothing attached yet. False
  // when the driver or the simulator does not start.
  bool Start(SimTransport transport, uint32_t reconnect_delay_ms) {
    transport_ = transport;
    platform::sim::Reset();
    EnterContext();
    std::filesystem::remove_all(drive_c_);
    std::filesystem::create_directories(drive_c_ / "qvci" / "temp");
    setenv("NOXA_DRIVE_C", drive_c_.c_str(), 1);
    setenv("NOXA_TCP_PORT", std::to_string(ports_.tcp).c_str(), 1);
    setenv("NOXA_UDP_PORT", std::to_string(ports_.udp).c_str(), 1);
    const std::string peer = std::string(kSimVciUdpAddress) + ":" + std::to_string(ports_.vci_udp);
    setenv("NOXA_UDP_PEER", transport == SimTransport::kUdp ? peer.c_str() : "", 1);
    platform::ReloadSettings();
    const bool driver_started = owner::StartDriver();
    platform::sim::TakeDebugOutput();
    vci_.emplace();
    const bool vci_started = vci_->Start();
    vci_->Faults().link.reconnect_delay_ms = reconnect_delay_ms;
    return driver_started && vci_started;
  }

  // Attaches the simulator over the world's transport: on TCP it connects (and keeps trying
  // while the driver does not listen), on UDP it opens its socket, the serial line and the USB
  // device are plugged in. False when that link does not open.
  bool AttachVci() {
    switch (transport_) {
      case SimTransport::kTcp:
        vci_->ConnectTcp(kSimDriverAddress, ports_.tcp);
        return true;
      case SimTransport::kUdp:
        return vci_->OpenUdp(kSimDriverAddress, ports_.udp, kSimVciUdpAddress, ports_.vci_udp);
      case SimTransport::kSerial: {
        auto link = std::make_unique<vci_sim::SimSerialLink>(vci_->LinkEvents(), 1);
        serial_ = link.get();
        return vci_->Attach(std::move(link));
      }
      case SimTransport::kUsb:
        return vci_->Attach(std::make_unique<vci_sim::SimUsbLink>(vci_->LinkEvents()));
    }
    return false;
  }

  // Stops the simulator and the driver and leaves the driver's context; returns the simulator's
  // transcript of the session, dumped.
  std::string Stop() {
    std::string transcript;
    if (vci_) {
      transcript = vci_->TheTranscript().Dump();
      vci_->Disconnect();
      vci_->Destroy();
      vci_.reset();
    }
    serial_ = nullptr;
    owner::StopDriver();
    LeaveContext();
    platform::sim::TakeDebugOutput();
    return transcript;
  }

  // The test's thread inside the driver's message context, or out of it, as host threads of
  // its own call in.
  void EnterContext() { inside_.emplace(owner::DriverContext()); }
  void LeaveContext() { inside_.reset(); }

  SimTransport Transport() const { return transport_; }
  const SimWorldPorts& Ports() const { return ports_; }
  vci_sim::Simulator& Vci() { return *vci_; }
  // The serial line's link of the simulator once attached over it; nullptr otherwise.
  vci_sim::SimSerialLink* SerialLink() const { return serial_; }

 private:
  std::filesystem::path drive_c_;
  SimWorldPorts ports_;
  SimTransport transport_ = SimTransport::kTcp;
  std::optional<vci_sim::Simulator> vci_;
  vci_sim::SimSerialLink* serial_ = nullptr;
  std::optional<platform::MessageContext::Scope> inside_;
};

}  // namespace driver::test_support
