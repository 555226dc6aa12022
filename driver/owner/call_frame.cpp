// The argument checks that both fronts make.
#include "driver/owner/call_frame.h"

namespace driver::owner {
namespace {

bool IsProgrammingPin(uint32_t pin) {
  switch (pin) {
    case 0:
    case 6:
    case 9:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return true;
    default:
      return false;
  }
}

constexpr uint32_t kShortToGroundPin = 15;
constexpr uint32_t kMinProgrammingMillivolts = 5000;
constexpr uint32_t kMaxProgrammingMillivolts = 20000;

}  // namespace

uint32_t CheckProgrammingVoltage(uint32_t pin, uint32_t voltage) {
  if (!IsProgrammingPin(pin)) return ERR_PIN_INVALID;
  if (pin == kShortToGroundPin) return voltage == SHORT_TO_GROUND ? 0 : ERR_NOT_SUPPORTED;
  const bool in_range =
      voltage >= kMinProgrammingMillivolts && voltage <= kMaxProgrammingMillivolts;
  return in_range || voltage == SHORT_TO_GROUND || voltage == VOLTAGE_OFF ? 0 : ERR_NOT_SUPPORTED;
}

}  // namespace driver::owner
