// Scenario files: the device state, the vehicle's answers and the faults of a simulated VCI, as
// line-based text. One setting per line, words separated by blanks, "#" starts a comment;
// numbers in C notation (30003, 0x7E8), byte lists as two-digit hex words:
//
//   serial 53 49 4D 30 30 30 30 31      firmware 2.10 2.10 sim    am-version 0x0100
//   can-volt 2500 2500                  high-can-ids 0x7E8 0x7E9  low-can-ids
//   vci-info 1 0 00 00 00 00 00         fr-mode 0   self-test 0   mil-start-status 0
//   battery 12.6                        etc-answer 00             five-baud-keys 08 08
//   file NAME WORD 01 02 03             record-list 41 42         chunk-size 1000  chunk-pace 5
//   mil-event DELAY_MS STATUS VALUE     ecu-event DELAY_MS        frame-size 1100
//   vehicle rpm 850 | speed 0 | coolant 90 | vin TEXT | delay 10 | silent 0 | traffic 0
//           | pending 0
//   fault 0x1000 never | twice | late MS | negative RESULT | other-id ID   [times N]
//   link corrupt-checksum N | repeat N | split SIZE GAP_MS | close-after N | reconnect-delay MS
//        | drop-datagrams N | drop-every N
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vci_sim/device.h"
#include "vci_sim/vehicle.h"

namespace vci_sim {

class Simulator;

struct Scenario {
  DeviceState device;
  VehicleState vehicle;
  Faults faults;
  std::size_t frame_size = 1100;

  bool operator==(const Scenario&) const = default;
};

struct ScenarioError {
  int line;  // 1-based; 0 when the file could not be read
  std::string reason;
};

// Reads `text` over the settings already in `scenario`; the first error ends it.
std::optional<ScenarioError> ParseScenario(std::string_view text, Scenario& scenario);
std::optional<ScenarioError> LoadScenarioFile(const std::string& path, Scenario& scenario);
// Every setting, in a form ParseScenario reads back to the same scenario.
std::string WriteScenario(const Scenario& scenario);
// Puts the scenario into the simulator, replacing its device state, vehicle state and faults.
void ApplyScenario(const Scenario& scenario, Simulator& simulator);

}  // namespace vci_sim
