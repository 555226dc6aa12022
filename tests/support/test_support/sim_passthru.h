// The simulated registered library as the adapter's tests, campaigns and sweeps reach it: its
// controls by name, its record of calls, and the adapter started on a fresh sim world that finds
// it through the pass-thru registry.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "adapter/adapter.h"
#include "platform/settings.h"
#include "platform/sim.h"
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

// A fresh sim world, `folder` emptied with the adapter's log folder in its drive c: and a
// registry whose device BelvraPassThru is `library`, the settings pointing there, the library's
// script reset through `script`; then the adapter starts, as a load starts it.
inline void StartAdapterInFreshWorld(const std::filesystem::path& folder, const char* library,
                                     ScriptFn script) {
  platform::sim::Reset();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "drive_c" / "trqlog");
  std::filesystem::create_directories(folder / "passthru");
  std::ofstream(folder / "passthru" / "BelvraPassThru.json")
      << "{\"NAME\": \"sim\", \"FUNCTION_LIB\": \"" << library << "\"}";
  setenv("NOXA_DRIVE_C", (folder / "drive_c").c_str(), 1);
  setenv("NOXA_PASSTHRU_DIR", (folder / "passthru").c_str(), 1);
  platform::ReloadSettings();
  script("reset");
  StartAdapter();
}

}  // namespace adapter::test
