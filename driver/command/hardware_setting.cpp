// The hardware settings of the VCI: the setting block, the changed setting values, the vehicle
// speed and the TCR setting. Device-service commands that take the VCI's verdict in the answer:
// the two setting blocks wait until the VCI confirms, the other two fail on a refusal.
#include "driver/command/c2534_comm.h"
#include "driver/command/service_command.h"
#include "driver/log/catalogue.h"

namespace driver::command {
namespace {

// Both setting blocks are confirmed under the setting block's own id.
constexpr uint16_t kSettingBlockConfirmation = 0x1102;
constexpr uint32_t kSettingBlockWaitMs = 11000;

// The commands of this family wait for their answer, keep the link up when none comes and
// write the driver's general trace when the link is down.
constexpr ServiceCommand HardwareSetting(const char* name, uint16_t function_id, uint32_t wait_ms,
                                         Verdict verdict, const log::LogEntry<>& send_error,
                                         const log::LogEntry<>& timeout,
                                         bool trace_refusal = false) {
  return {.name = name,
          .function_id = function_id,
          .wait_ms = wait_ms,
          .teardown_on_timeout = false,
          .send_error = send_error,
          .timeout = &timeout,
          .traces = ServiceTraces::kDeviceNotConnected,
          .verdict = verdict,
          .confirmation_id =
              verdict == Verdict::kUntilConfirmed ? kSettingBlockConfirmation : uint16_t{0},
          .trace_refusal = trace_refusal};
}

constexpr ServiceCommand kSetHWSetting =
    HardwareSetting("KovSetHWSetting", 0x1102, kSettingBlockWaitMs, Verdict::kUntilConfirmed,
                    log::kSetHWSettingSendError, log::kSetHWSettingTimeout, true);
constexpr ServiceCommand kHWReValueSet =
    HardwareSetting("KovHWReValueSet", 0x1106, kSettingBlockWaitMs, Verdict::kUntilConfirmed,
                    log::kHWReValueSetSendError, log::kHWReValueSetTimeout);
// The time-out text names 1000 ms; the wait is 5000 ms, and both stay.
constexpr ServiceCommand kSetVehicleSpeed =
    HardwareSetting("KovSetVehicleSpeed", 0x1103, 5000, Verdict::kRefusalFails,
                    log::kSetVehicleSpeedSendError, log::kSetVehicleSpeedTimeout);
// The acknowledge frame's id, told apart by its length: this request has no payload.
constexpr ServiceCommand kTCRSet = HardwareSetting(
    "KovTCRSet", 0x1104, 10000, Verdict::kRefusalFails, log::kTCRSetSendError, log::kTCRSetTimeout);

}  // namespace

uint32_t C2534Comm::KovSetHWSetting(uint32_t /*Unused*/, uint8_t* pData, uint32_t Length) {
  return SendDataBlock(kSetHWSetting, pData, Length);
}

uint32_t C2534Comm::KovHWReValueSet(uint32_t /*Unused*/, uint8_t* pData, uint32_t Length) {
  return SendDataBlock(kHWReValueSet, pData, Length);
}

uint32_t C2534Comm::KovSetVehicleSpeed(uint32_t /*Unused*/, uint32_t Speed1, uint32_t Speed2) {
  Packet packet{};
  PayloadOf(packet)[0] = static_cast<uint8_t>(Speed1);
  PayloadOf(packet)[1] = static_cast<uint8_t>(Speed2);
  return Service(kSetVehicleSpeed, packet, 2);
}

uint32_t C2534Comm::KovTCRSet(uint32_t /*Unused*/) {
  Packet packet{};
  return Service(kTCRSet, packet);
}

}  // namespace driver::command
