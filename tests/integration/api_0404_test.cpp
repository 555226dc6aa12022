// The Linux 04.04 library as a 04.04 host loads it, by path, against the vci-sim program over
// real loopback TCP: opened with NULL, ISO 15765 at 500000 with its flow-control filter, the
// engine speed asked with a functional request and read, closed; then unloaded and loaded again,
// and the fresh library opens again.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "integration_setup.h"
#include "passthru/registered.h"
#include "platform/library.h"

namespace {

namespace reg = passthru::registered;

// The 04.04 calls the test makes, resolved by name.
struct Api0404 {
  reg::PassThruOpenFn open = nullptr;
  reg::PassThruCloseFn close = nullptr;
  reg::PassThruConnectFn connect = nullptr;
  reg::PassThruStartMsgFilterFn start_filter = nullptr;
  reg::PassThruWriteMsgsFn write = nullptr;
  reg::PassThruReadMsgsFn read = nullptr;
  reg::PassThruReadVersionFn read_version = nullptr;

  bool Resolve(platform::Library& library) {
    const auto get = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(library.Resolve(name));
      return fn != nullptr;
    };
    return get(open, "PassThruOpen") && get(close, "PassThruClose") &&
           get(connect, "PassThruConnect") && get(start_filter, "PassThruStartMsgFilter") &&
           get(write, "PassThruWriteMsgs") && get(read, "PassThruReadMsgs") &&
           get(read_version, "PassThruReadVersion");
  }
};

PASSTHRU_MSG Id(uint16_t can_id) {
  PASSTHRU_MSG m;
  std::memset(&m, 0, sizeof m);
  m.ProtocolID = ISO15765;
  m.Data[2] = static_cast<uint8_t>(can_id >> 8);
  m.Data[3] = static_cast<uint8_t>(can_id);
  m.DataSize = 4;
  return m;
}

class Library0404 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto settings = integration::MakeTestSettings(
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(settings) << "no free ports";
    settings_ = *settings;
    // No registration of the user's own reaches the library: without one it takes the default
    // transport, TCP here.
    setenv("NOXA_PASSTHRU_DIR", (settings_.folder + "/passthru").c_str(), 1);
    sim_ = std::make_unique<integration::SimProcess>(settings_.folder);
  }
  void TearDown() override {
    sim_->Stop();
    if (HasFailure()) std::printf("--- vci-sim transcript ---\n%s", sim_->Log().c_str());
  }

  integration::TestSettings settings_;
  std::unique_ptr<integration::SimProcess> sim_;
};

TEST_F(Library0404, AHostReadsTheEngineSpeedThenUnloadsAndLoadsAgain) {
  ASSERT_TRUE(sim_->Start(settings_.Tcp(), integration::kVehicle));
  const integration::Request& rpm = integration::kRequests[0];
  for (int load = 1; load <= 2; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    platform::Library library;
    ASSERT_TRUE(library.Load(NOXA_DRIVER_0404_LIBRARY)) << library.Error();
    Api0404 api;
    ASSERT_TRUE(api.Resolve(library)) << library.Error();

    uint32_t device = 0;
    ASSERT_EQ(api.open(nullptr, &device), STATUS_NOERROR);
    char firmware[80] = {}, dll[80] = {}, version[80] = {};
    ASSERT_EQ(api.read_version(device, firmware, dll, version), STATUS_NOERROR);
    EXPECT_STREQ(version, "04.04");
    uint32_t channel = 0;
    ASSERT_EQ(api.connect(device, ISO15765, 0, 500000, &channel), STATUS_NOERROR);
    PASSTHRU_MSG mask = Id(0xFFFF), pattern = Id(0x7E8), flow_control = Id(0x7E0);
    std::memset(mask.Data, 0xFF, 4);
    uint32_t filter = 0;
    ASSERT_EQ(
        api.start_filter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow_control, &filter),
        STATUS_NOERROR);
    PASSTHRU_MSG request = integration::RequestRecord(rpm);
    uint32_t count = 1;
    ASSERT_EQ(api.write(channel, &request, &count, 1000), STATUS_NOERROR);
    PASSTHRU_MSG answer;
    count = 1;
    ASSERT_EQ(api.read(channel, &answer, &count, 2000), STATUS_NOERROR);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(integration::Hex(answer.Data, answer.DataSize), integration::AnswerText(rpm));
    EXPECT_EQ(api.close(device), STATUS_NOERROR);

    library.Unload();
    // RTLD_NOLOAD finds a library only while it is still in the process.
    void* still_loaded = dlopen(NOXA_DRIVER_0404_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still_loaded, nullptr) << "the library stayed loaded after its unload";
    if (still_loaded != nullptr) dlclose(still_loaded);
  }
}

}  // namespace
