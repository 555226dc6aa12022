// The Linux adapter as a host loads it: by path, the registered library found through a device
// description file; dlclose must really unload it, closing its log, and the next load starts a
// fresh adapter with a log file of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "integration_setup.h"
#include "passthru/j2534.h"

namespace {

TEST(AdapterUnload, TheAdapterOpensThroughTheRegistryAndLeavesWithItsLogClosed) {
  const std::filesystem::path folder = integration::RunFolder("adapter_unload");
  std::filesystem::create_directories(folder / "drive_c" / "trqlog");
  std::filesystem::create_directories(folder / "passthru");
  std::ofstream(folder / "passthru" / "BelvraPassThru.json")
      << "{\"NAME\": \"sim\", \"FUNCTION_LIB\": \"" << NOXA_SIM_PASSTHRU_LIBRARY << "\"}";
  setenv("NOXA_DRIVE_C", (folder / "drive_c").c_str(), 1);
  setenv("NOXA_PASSTHRU_DIR", (folder / "passthru").c_str(), 1);

  using Open = uint32_t (*)(uint32_t*);
  using Close = uint32_t (*)(uint32_t);
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    void* adapter = dlopen(NOXA_ADAPTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(adapter, nullptr) << dlerror();
    const auto open = reinterpret_cast<Open>(dlsym(adapter, "PassThruOpen"));
    const auto close = reinterpret_cast<Close>(dlsym(adapter, "PassThruClose"));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(close, nullptr);
    uint32_t device = 0;
    EXPECT_EQ(open(&device), STATUS_NOERROR);
    EXPECT_EQ(device, 1u);
    if (load == 0) {
      EXPECT_EQ(close(device), STATUS_NOERROR);
    }
    // The second load leaves the device open: the unload unloads the registered library too.
    ASSERT_EQ(dlclose(adapter), 0);
    void* still_loaded = dlopen(NOXA_ADAPTER_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still_loaded, nullptr) << "the adapter stayed loaded after its unload";
    if (still_loaded != nullptr) dlclose(still_loaded);
    void* library_loaded = dlopen(NOXA_SIM_PASSTHRU_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(library_loaded, nullptr) << "the registered library stayed loaded";
    if (library_loaded != nullptr) dlclose(library_loaded);

    // The closed log is whole: 16 bytes of header, then whole blocks.
    const std::filesystem::path log =
        folder / "drive_c" / "trqlog" / (std::to_string(load) + ".txt");
    ASSERT_TRUE(std::filesystem::exists(log));
    const auto size = std::filesystem::file_size(log);
    EXPECT_GT(size, 16u);
    EXPECT_EQ((size - 16) % 8, 0u);
    // The reader says the key fits and prints the last line.
    const std::string command = std::string(NOXA_ADAPTER_LOG_PROGRAM) + " " + log.string() +
                                " | grep -q -- '--------End of file--------'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
}

}  // namespace
