// The controls of the simulated registered library, as the tests reach them by name.
#pragma once

#include <string>

#include "sim_passthru/control.h"

namespace adapter::test {

using ScriptFn = uint32_t(PASSTHRU_CALL*)(const char*);
using CallsFn = uint32_t(PASSTHRU_CALL*)(char*, uint32_t);

// The library's record of calls, whole.
inline std::string CallRecord(CallsFn calls) {
  std::string text(calls(nullptr, 0) + 1, '\0');
  calls(text.data(), static_cast<uint32_t>(text.size()));
  text.pop_back();
  return text;
}

}  // namespace adapter::test
