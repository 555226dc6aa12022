// The Linux form of the pass-thru device registry: the description files and their faults.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/settings.h"
#include "suite.h"

namespace suite {
namespace {

using platform::RegistryKey;

class RegistryFileTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    folder_ = platform::GetSettings().passthru_dir;
    std::filesystem::remove_all(folder_);
    ASSERT_TRUE(software_.OpenLocalMachine("SOFTWARE"));
  }
  void Write(const std::string& device, const std::string& text) {
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / (device + ".json"), std::ios::trunc) << text;
  }

  std::filesystem::path folder_;
  RegistryKey software_, support_, device_;
};

TEST_F(RegistryFileTest, AMissingFolderIsAMissingSupportKey) {
  EXPECT_FALSE(support_.Open(software_, "PassThruSupport.04.04"));
  std::filesystem::create_directories(folder_);
  EXPECT_TRUE(support_.Open(software_, "PassThruSupport.04.04"));
  EXPECT_FALSE(support_.Open(software_, "OtherKey")) << "no other key below SOFTWARE";
}

TEST_F(RegistryFileTest, FilesThatDoNotDescribeADeviceAreMissingKeysOrValues) {
  struct Case {
    const char* text;
    bool key_opens;
  };
  const Case cases[] = {
      {"{\"FUNCTION_LIB\": \"/opt/lib.so\"", false},   // cut short
      {"[\"FUNCTION_LIB\", \"/opt/lib.so\"]", false},  // not an object
      {"", false},
      {"{\"FUNCTION_LIB\": 7}", true},  // the value is no string
      {"{\"NAME\": \"no library\"}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Write("Device", c.text);
    ASSERT_TRUE(support_.Open(software_, "PassThruSupport.04.04"));
    EXPECT_EQ(device_.Open(support_, "Device"), c.key_opens);
    std::string text;
    EXPECT_FALSE(device_.ReadString("FunctionLibrary", 99, text));
  }
}

TEST_F(RegistryFileTest, ADeviceNameNamesOneFileOfTheFolder) {
  Write("Device", "{\"FUNCTION_LIB\": \"/opt/lib.so\"}");
  std::filesystem::create_directories(folder_ / "sub");
  std::ofstream(folder_ / "sub" / "Device.json") << "{\"FUNCTION_LIB\": \"/opt/lib.so\"}";
  ASSERT_TRUE(support_.Open(software_, "PassThruSupport.04.04"));
  EXPECT_TRUE(device_.Open(support_, "Device"));
  EXPECT_FALSE(device_.Open(support_, "sub/Device"));
  EXPECT_FALSE(device_.Open(support_, "../passthru/Device"));
  EXPECT_FALSE(device_.Open(support_, ""));
}

TEST_F(RegistryFileTest, NameAndVendorAreMembersAndOnlyDescriptionFilesAreDevices) {
  Write("Device", R"({"NAME": "A device", "VENDOR": "A maker", "FUNCTION_LIB": "/opt/lib.so"})");
  std::filesystem::create_directories(folder_ / "Folder.json");
  std::ofstream(folder_ / "Notes.txt") << "{}";
  std::ofstream(folder_ / ".json") << "{}";
  ASSERT_TRUE(support_.Open(software_, "PassThruSupport.04.04"));
  std::filesystem::create_symlink(folder_ / "Device.json", folder_ / "Linked.json");
  EXPECT_EQ(support_.SubkeyNames(), (std::vector<std::string>{"Device", "Linked"}));
  ASSERT_TRUE(device_.Open(support_, "Device"));
  std::string text;
  EXPECT_TRUE(device_.ReadString("Name", 99, text));
  EXPECT_EQ(text, "A device");
  EXPECT_TRUE(device_.ReadString("VENDOR", 99, text));
  EXPECT_EQ(text, "A maker");
  EXPECT_FALSE(device_.ReadString("NAME_LIB", 99, text));
  EXPECT_TRUE(software_.SubkeyNames().empty());
}

TEST_F(RegistryFileTest, OurOwnKeyIsAFolderOfItsOwnInTheSameForm) {
  const std::filesystem::path own = platform::GetSettings().device_dir;
  std::filesystem::remove_all(own);
  RegistryKey key, device;
  EXPECT_FALSE(key.OpenLocalMachine("SOFTWARE\\Noxa\\PassThru")) << "no folder yet";
  EXPECT_TRUE(key.OpenLocalMachine("software\\noxa")) << "a key on the way";
  ASSERT_TRUE(key.CreateLocalMachine("SOFTWARE\\Noxa\\PassThru"));
  ASSERT_TRUE(device.Create(key, "NOXA32_WL"));
  ASSERT_TRUE(device.WriteString("FunctionLibrary", "/opt/lib.so"));
  ASSERT_TRUE(device.WriteDword("ISO15765", 1));
  ASSERT_TRUE(device.WriteDword("SCI_A_ENGINE", 0));
  ASSERT_TRUE(device.WriteString("ConfigApplication", "/usr/bin/passthru"));
  std::ifstream file(own / "NOXA32_WL.json");
  const nlohmann::json written = nlohmann::json::parse(file);
  EXPECT_EQ(written, (nlohmann::json{{"FUNCTION_LIB", "/opt/lib.so"},
                                     {"ISO15765", true},
                                     {"SCI_A_ENGINE", false},
                                     {"CONFIG_APP", "/usr/bin/passthru"}}));
  EXPECT_FALSE(std::filesystem::exists(folder_)) << "nothing where 04.04 hosts look";
  EXPECT_FALSE(device.Create(key, "../Escaped"));
  EXPECT_FALSE(key.DeleteSubkey("../Escaped"));
  EXPECT_TRUE(key.DeleteSubkey("NOXA32_WL"));
  EXPECT_FALSE(std::filesystem::exists(own / "NOXA32_WL.json"));
  EXPECT_FALSE(key.Create(software_, "Noxa\\Other")) << "no other key below SOFTWARE";
}

TEST_F(RegistryFileTest, ADamagedDescriptionIsWrittenAnewByTheFirstValue) {
  Write("Device", "{\"FUNCTION_LIB\": ");
  RegistryKey device;
  ASSERT_TRUE(support_.CreateLocalMachine("SOFTWARE\\PassThruSupport.04.04"));
  ASSERT_TRUE(device.Create(support_, "Device"));
  ASSERT_TRUE(device.WriteString("Name", "Mended"));
  std::ifstream file(folder_ / "Device.json");
  EXPECT_EQ(nlohmann::json::parse(file), (nlohmann::json{{"NAME", "Mended"}}));
  EXPECT_EQ(support_.SubkeyNames(), (std::vector<std::string>{"Device"})) << "no file left beside";
}

}  // namespace
}  // namespace suite
