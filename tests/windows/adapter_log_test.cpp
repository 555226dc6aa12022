// NOXA32_WL_VE.dll loaded at run time with the log folder present: its log is made at load,
// FreeLibrary closes it whole (it deciphers to its last line), and the next load writes the next
// numbered file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "adapter/settings.h"
#include "adapter_log/reader.h"
#include "passthru/j2534.h"
#include "platform/library.h"

namespace {

const std::filesystem::path kFolder = "c:\\TRQLOG";

TEST(AdapterLogUnderWine, EachLoadWritesAWholeLogOfItsOwn) {
  std::filesystem::remove_all(kFolder);
  std::filesystem::create_directories(kFolder);
  const adapter::AdapterSettings settings = adapter::DefaultAdapterSettings();
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    platform::Library dll;
    ASSERT_TRUE(dll.Load("NOXA32_WL_VE.dll")) << dll.Error();
    using Version = void(PASSTHRU_CALL*)(float*);
    const auto version = reinterpret_cast<Version>(dll.Resolve("KovDllVersion"));
    ASSERT_NE(version, nullptr);
    float value = 0;
    version(&value);
    EXPECT_FLOAT_EQ(value, 2.1f);
    dll.Unload();

    std::ifstream in(kFolder / (std::to_string(load) + ".txt"), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const adapter_log::LogReading reading =
        adapter_log::ReadLog(bytes, settings.log_key_table, settings.log_check);
    ASSERT_EQ(reading.status, adapter_log::LogReading::Status::kRead);
    EXPECT_FALSE(reading.cut_short);
    EXPECT_EQ(reading.text.rfind("00000000:TRQ Log\r\n\r\n", 0), 0u) << reading.text;
    EXPECT_NE(reading.text.find(":KovDllVersion\r\n\r\n"), std::string::npos) << reading.text;
    EXPECT_NE(reading.text.find(":--------End of file--------\r\n"), std::string::npos);
  }
  std::filesystem::remove_all(kFolder);
}

}  // namespace
