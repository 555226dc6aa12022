// What the fuzz targets share: the settings of a run, made once per process, and the checks
// whose failure must stop the fuzzer like a sanitizer report does.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/settings.h"

namespace driver::fuzz {

// Points c:\ at a folder of the target's own below the build folder (with the c:\QVci\Temp
// folder the driver writes into) and empties it. One process per target at a time.
inline void UseScratchDriveC(const char* target) {
  const std::filesystem::path drive_c = std::filesystem::path(NOXA_FUZZ_SCRATCH_DIR) / target;
  std::filesystem::remove_all(drive_c);
  std::filesystem::create_directories(drive_c / "qvci" / "temp");
  setenv("NOXA_DRIVE_C", drive_c.c_str(), 1);
  platform::ReloadSettings();
}

// Stops the run with `what` when `holds` is false; libFuzzer keeps the input as a crash.
inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace driver::fuzz
