// A host that unloads the driver and loads it again: the library must really leave the process,
// its loaded marker file with it, and the next load must start a fresh driver that opens again.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "integration_setup.h"

namespace {

using Unload = integration::DriverTest;

TEST_F(Unload, TheLibraryLeavesWithItsMarkerAndLoadsAgainFresh) {
  const std::filesystem::path marker = settings_.MarkerFolder() + "/communication.ing";
  ASSERT_TRUE(sim_->Start(settings_.Tcp(), "link reconnect-delay 200\n"));
  // The fixture loaded the driver once already.
  const std::string fresh_error = LastError();
  for (int load = 1; load <= 2; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    if (load > 1) {
      ASSERT_TRUE(driver_.Load(NOXA_DRIVER_LIBRARY)) << driver_.Error();
    }
    EXPECT_TRUE(std::filesystem::exists(marker));
    // The second load's driver starts with no trace of the first one's last error.
    EXPECT_EQ(LastError(), fresh_error);

    ASSERT_EQ(Api().KovSetVCICommType(2), 2u);
    uint32_t device = 0;
    ASSERT_EQ(Api().PassThruOpen(&device), STATUS_NOERROR) << LastError();
    EXPECT_EQ(Api().PassThruClose(device), STATUS_NOERROR);
    // A read without an open device leaves a last error that a fresh driver does not have.
    PASSTHRU_MSG message;
    uint32_t count = 1;
    EXPECT_NE(Api().PassThruReadMsgs(0, &message, &count, 0), STATUS_NOERROR);
    EXPECT_NE(LastError(), fresh_error);

    driver_.Unload();
    // RTLD_NOLOAD finds a library only while it is still in the process.
    void* still_loaded = dlopen(NOXA_DRIVER_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still_loaded, nullptr) << "the library stayed loaded after its unload";
    if (still_loaded != nullptr) dlclose(still_loaded);
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

}  // namespace
