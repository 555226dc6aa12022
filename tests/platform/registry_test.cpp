// The registry of pass-thru devices: the keys down to a device, its FunctionLibrary value, and
// the failures on the way.
#include "platform/registry.h"

#include <algorithm>
#include <cstdint>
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

TEST_F(RegistryTest, ADeviceKeyIsCreatedWrittenReadBackAndDeleted) {
  device_ = UniqueName("Written");
  RegistryKey support, device, again;
  ASSERT_TRUE(support.CreateLocalMachine("SOFTWARE\\PassThruSupport.04.04"));
  ASSERT_TRUE(device.Create(support, device_.c_str()));
  EXPECT_TRUE(device.WriteString("FunctionLibrary", "C:\\NOXA\\bin\\Library 1.dll"));
  EXPECT_TRUE(device.WriteString("FunctionLibrary", "C:\\NOXA\\bin\\Library 2.dll"));
  EXPECT_TRUE(device.WriteString("APIVersion", "04.04"));
  struct Dword {
    const char* name;
    uint32_t value;
  };
  const Dword dwords[] = {{"CAN", 1}, {"J1850VPW", 0}, {"Count", 70000}};
  for (const Dword& d : dwords) EXPECT_TRUE(device.WriteDword(d.name, d.value)) << d.name;

  ASSERT_TRUE(again.Open(support, device_.c_str()));
  std::string text;
  EXPECT_TRUE(again.ReadString("FunctionLibrary", 99, text));
  EXPECT_EQ(text, "C:\\NOXA\\bin\\Library 2.dll") << "the last write holds";
  EXPECT_TRUE(again.ReadString("APIVersion", 99, text));
  EXPECT_EQ(text, "04.04");
  for (const Dword& d : dwords) {
    uint32_t value = 99;
    EXPECT_TRUE(again.ReadDword(d.name, value)) << d.name;
    EXPECT_EQ(value, d.value) << d.name;
  }
  uint32_t value = 99;
  EXPECT_FALSE(again.ReadDword("APIVersion", value)) << "a string is no DWORD";
  EXPECT_EQ(value, 0u);
  EXPECT_FALSE(again.ReadString("CAN", 99, text)) << "a DWORD is no string";
  EXPECT_FALSE(again.WriteString("Name", "read only")) << "opened for reading";

  EXPECT_TRUE(support.DeleteSubkey(device_.c_str()));
  EXPECT_FALSE(RegistryKey().Open(support, device_.c_str()));
  EXPECT_TRUE(support.DeleteSubkey(device_.c_str())) << "a key that is gone stays gone";
  EXPECT_FALSE(RegistryKey().DeleteSubkey(device_.c_str())) << "no key, nothing below it";
  device_.clear();
}

TEST_F(RegistryTest, WithOneViewEveryViewNamesIt) {
  if (platform::RegistryHas64BitView()) GTEST_SKIP() << "this machine keeps two views";
  device_ = UniqueName("Viewed");
  RegistryKey support, device, again;
  ASSERT_TRUE(
      support.CreateLocalMachine("SOFTWARE\\PassThruSupport.04.04", platform::RegistryView::k64));
  ASSERT_TRUE(device.Create(support, device_.c_str()));
  ASSERT_TRUE(device.WriteString("FunctionLibrary", "lib64"));
  ASSERT_TRUE(again.OpenLocalMachine(("SOFTWARE\\PassThruSupport.04.04\\" + device_).c_str(),
                                     platform::RegistryView::k32));
  std::string text;
  EXPECT_TRUE(again.ReadString("FunctionLibrary", 99, text));
  EXPECT_EQ(text, "lib64");
}

}  // namespace
}  // namespace suite
