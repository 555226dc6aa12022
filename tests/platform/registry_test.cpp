// The registry of pass-thru devices: the keys down to a device, its FunctionLibrary value, and
// the failures on the way.
#include "platform/registry.h"

#include <algorithm>
#include <string>
#include <vector>

#include "suite.h"
#include "world.h"

namespace suite {
namespace {

using platform::RegistryKey;

class RegistryTest : public PlatformTest {
 protected:
  void TearDown() override {
    if (!device_.empty()) world::UnregisterPassThruDevice(device_);
  }
  // Registers a device of a name of its own with `value`, and opens the keys down to it.
  void OpenDevice(const std::string& value) {
    device_ = UniqueName("Device");
    ASSERT_TRUE(world::RegisterPassThruDevice(device_, value));
    ASSERT_TRUE(software_.OpenLocalMachine("SOFTWARE"));
    ASSERT_TRUE(support_.Open(software_, "PassThruSupport.04.04"));
    ASSERT_TRUE(device_key_.Open(support_, device_.c_str()));
  }

  std::string device_;
  RegistryKey software_, support_, device_key_;
};

TEST_F(RegistryTest, ReadsTheFunctionLibraryOfARegisteredDevice) {
  const std::string path = "C:\\Program Files\\Pass Thru\\Library 1.dll";
  OpenDevice(path);
  std::string text = "stale";
  ASSERT_TRUE(device_key_.ReadString("FunctionLibrary", 99, text));
  EXPECT_EQ(text, path);
  ASSERT_TRUE(device_key_.ReadString("functionlibrary", 99, text)) << "names without case";
  EXPECT_EQ(text, path);

  EXPECT_FALSE(device_key_.ReadString("NoSuchValue", 99, text));
  EXPECT_TRUE(text.empty());
  device_key_.Close();
  EXPECT_FALSE(device_key_.IsOpen());
  EXPECT_FALSE(device_key_.ReadString("FunctionLibrary", 99, text));
}

TEST_F(RegistryTest, AValueLongerThanTheBufferIsNotRead) {
  // 99 characters fit a buffer of 100 UTF-16 units with the terminator; 100 do not.
  OpenDevice(std::string(99, 'a'));
  std::string text;
  EXPECT_TRUE(device_key_.ReadString("FunctionLibrary", 99, text));
  EXPECT_EQ(text.size(), 99u);
  EXPECT_FALSE(device_key_.ReadString("FunctionLibrary", 98, text));
  EXPECT_TRUE(text.empty());
}

TEST_F(RegistryTest, TheDeviceKeysAreListedInNameOrder) {
  OpenDevice("x");
  const std::string second = device_ + "b";
  ASSERT_TRUE(world::RegisterPassThruDevice(second, "y"));
  const std::vector<std::string> names = support_.SubkeyNames();
  world::UnregisterPassThruDevice(second);
  const auto first_at = std::find(names.begin(), names.end(), device_);
  ASSERT_NE(first_at, names.end());
  ASSERT_NE(first_at + 1, names.end());
  EXPECT_EQ(first_at[1], second);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_TRUE(RegistryKey().SubkeyNames().empty()) << "no key, no names";
}

TEST_F(RegistryTest, KeysThatAreNotThereDoNotOpen) {
  OpenDevice("x");
  RegistryKey device, orphan;
  EXPECT_FALSE(orphan.OpenLocalMachine("NoSuchKeyOfTheSuite"));
  EXPECT_FALSE(device.Open(support_, UniqueName("Missing").c_str()));
  EXPECT_FALSE(device.Open(orphan, "PassThruSupport.04.04")) << "a parent that is not open";
  EXPECT_TRUE(device.Open(support_, device_.c_str()));
}

}  // namespace
}  // namespace suite
