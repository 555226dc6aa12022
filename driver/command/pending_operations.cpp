// The operations of the command families still to come, with the exports' arguments so that the
// exports are final: each answers ERR_NOT_SUPPORTED until its family replaces it here. When a
// family lands, its operations move to a file of their own and leave this one.
#include "driver/command/c2534_comm.h"

namespace driver::command {

uint32_t C2534Comm::NotYetSupported() { return Fail(ERR_NOT_SUPPORTED); }

uint32_t C2534Comm::KovSetVehicleSpeed(uint32_t /*Unused*/, uint32_t /*Speed1*/,
                                       uint32_t /*Speed2*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovSetHWSetting(uint32_t /*Unused*/, uint8_t* /*pData*/, uint32_t /*Length*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovHWReValueSet(uint32_t /*Unused*/, uint8_t* /*pData*/, uint32_t /*Length*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovTCRSet(uint32_t /*Unused*/) { return NotYetSupported(); }

}  // namespace driver::command
