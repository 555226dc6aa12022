// What the fuzz targets share: the settings of a run, made once per process, and the checks
// whose failure must stop the fuzzer like a sanitizer report does.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/settings.h"

namespace driver::fuzz {

// The c:\ folder of this process: below NOXA_FUZZ_SCRATCH when set (the campaign script gives each
// run its own), else below the build folder; named after the target and a random number drawn by
// the process, so that workers and campaigns side by side never share one.
inline std::filesystem::path& ScratchDriveC() {
  static std::filesystem::path drive_c;
  return drive_c;
}

// Removes every file below c:\, keeping the folders (the one the target's code writes into among
// them): no file of the last input is seen by the next.
inline void EmptyScratchDriveC() {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ScratchDriveC())) {
    if (!entry.is_directory()) std::filesystem::remove(entry.path());
  }
}

// Points c:\ at the process's folder, empty but for `folder` (the driver's c:\QVci\Temp, the
// adapter's c:\TRQLOG), and removes it when the process ends.
inline void UseScratchDriveC(const char* target, const char* folder) {
  const char* root = std::getenv("NOXA_FUZZ_SCRATCH");
  ScratchDriveC() =
      std::filesystem::path(root != nullptr && *root != '\0' ? root : NOXA_FUZZ_SCRATCH_DIR) /
      (std::string(target) + "-" + std::to_string(std::random_device{}()));
  std::filesystem::remove_all(ScratchDriveC());
  std::filesystem::create_directories(ScratchDriveC() / folder);
  std::atexit([] { std::filesystem::remove_all(ScratchDriveC()); });
  setenv("NOXA_DRIVE_C", ScratchDriveC().c_str(), 1);
  platform::ReloadSettings();
}

// Stops the run with `what` when `holds` is false; libFuzzer keeps the input as a crash.
inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace driver::fuzz
