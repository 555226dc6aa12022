// A fresh adapter per test on the sim backend: its own drive c: with the log folder, its own
// pass-thru device registry, and the simulated registered library's controls.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "adapter/adapter.h"
#include "adapter/settings.h"
#include "adapter_log/reader.h"
#include "platform/library.h"
#include "platform/settings.h"
#include "platform/sim.h"
#include "test_support/sim_passthru.h"
#include "test_support/scratch.h"

namespace adapter::test {

class AdapterTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The test holds the library too, for its controls: the adapter's loads reach this instance.
    ASSERT_TRUE(sim_.Load(NOXA_SIM_PASSTHRU_LIBRARY)) << sim_.Error();
    script_ = reinterpret_cast<ScriptFn>(sim_.Resolve("SimPassThruScript"));
    calls_ = reinterpret_cast<CallsFn>(sim_.Resolve("SimPassThruCalls"));
    ASSERT_NE(script_, nullptr);
    ASSERT_NE(calls_, nullptr);
    Fresh();
  }

  // No adapter, a fresh world and folder with an empty log folder and no registry, the library's
  // script and record reset.
  void Fresh() {
    StopAdapter();
    platform::sim::Reset();
    folder_ = driver::test_support::FreshTestFolder(NOXA_TEST_SCRATCH_DIR);
    std::filesystem::create_directories(folder_ / "drive_c" / "trqlog");
    setenv("NOXA_DRIVE_C", (folder_ / "drive_c").c_str(), 1);
    setenv("NOXA_PASSTHRU_DIR", (folder_ / "passthru").c_str(), 1);
    platform::ReloadSettings();
    ASSERT_EQ(script_("reset"), STATUS_NOERROR);
  }
  void TearDown() override {
    StopAdapter();
    unsetenv("NOXA_PASSTHRU_DIR");
  }

  // Writes the device description BelvraPassThru with `json` (no folder: nothing at all).
  void Describe(const std::string& json) {
    std::filesystem::create_directories(folder_ / "passthru");
    std::ofstream(folder_ / "passthru" / "BelvraPassThru.json", std::ios::trunc) << json;
  }
  void Register(const std::string& library_path) {
    Describe("{\"NAME\": \"sim\", \"FUNCTION_LIB\": \"" + library_path + "\"}");
  }

  // The log's plain text once the adapter has closed it (unload), each line with its prefix.
  std::string LogText() {
    StopAdapter();
    std::ifstream in(folder_ / "drive_c" / "trqlog" / "0.txt", std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const AdapterSettings settings = DefaultAdapterSettings();
    const adapter_log::LogReading reading =
        adapter_log::ReadLog(bytes, settings.log_key_table, settings.log_check);
    EXPECT_EQ(reading.status, adapter_log::LogReading::Status::kRead);
    return reading.text;
  }
  std::string Calls() { return CallRecord(calls_); }

  std::filesystem::path folder_;
  platform::Library sim_;
  ScriptFn script_ = nullptr;
  CallsFn calls_ = nullptr;
};

// `text` holds `line` as one logged text: after a prefix, before the writer's CR LF.
inline bool HasLine(const std::string& text, const std::string& line) {
  return text.find(":" + line + "\r\n") != std::string::npos;
}

}  // namespace adapter::test
