// A message record for the 04.04 tests: zeroed, then the protocol, the data and the flags.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "passthru/j2534.h"

namespace driver::testing {

inline PASSTHRU_MSG Message(uint32_t protocol_id, std::initializer_list<uint8_t> data,
                            uint32_t tx_flags = 0) {
  PASSTHRU_MSG m;
  std::memset(&m, 0, sizeof m);
  m.ProtocolID = protocol_id;
  m.TxFlags = tx_flags;
  std::copy(data.begin(), data.end(), m.Data);
  m.DataSize = static_cast<uint32_t>(data.size());
  return m;
}

}  // namespace driver::testing
