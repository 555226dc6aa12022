// The adapter log: the file as the reader and, independently, openssl decipher it, the numbering
// of files, the shortening rule and the settings that hold the key values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "adapter/adapter_log.h"
#include "adapter/log_format.h"
#include "adapter/settings.h"
#include "adapter_log/reader.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "platform/sim.h"
#include "test_support/scratch.h"

namespace adapter {
namespace {

class AdapterLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::Reset();
    drive_c_ = driver::test_support::FreshTestFolder(NOXA_TEST_SCRATCH_DIR);
    setenv("NOXA_DRIVE_C", drive_c_.c_str(), 1);
    platform::ReloadSettings();
    settings_ = DefaultAdapterSettings();
  }
  std::filesystem::path Folder() const { return drive_c_ / "trqlog"; }
  std::vector<uint8_t> FileBytes(const std::string& name) const {
    std::ifstream in(Folder() / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  adapter_log::LogReading Read(const std::string& name) const {
    return adapter_log::ReadLog(FileBytes(name), settings_.log_key_table, settings_.log_check);
  }

  std::filesystem::path drive_c_;
  AdapterSettings settings_{};
};

TEST_F(AdapterLogTest, NoFolderNoLog) {
  CAdapterLog log(settings_);
  EXPECT_FALSE(log.Open());
  log.WriteLine("dropped");
  log.Close();
  EXPECT_FALSE(std::filesystem::exists(Folder()));
  EXPECT_TRUE(platform::sim::TakeMessageBoxes().empty()) << "a missing folder is silent";
}

TEST_F(AdapterLogTest, TakesTheFirstFreeNumber) {
  std::filesystem::create_directories(Folder());
  std::ofstream(Folder() / "0.txt") << "x";
  std::ofstream(Folder() / "1.txt") << "x";
  CAdapterLog log(settings_);
  ASSERT_TRUE(log.Open());
  EXPECT_EQ(log.Path(), "C:\\TRQLOG\\2.txt");
  log.Close();
  EXPECT_TRUE(std::filesystem::exists(Folder() / "2.txt"));
}

// The whole file, deciphered by the reader and by openssl, which share no code with the writer.
TEST_F(AdapterLogTest, FileDeciphersToItsLinesWithTheirTimes) {
  std::filesystem::create_directories(Folder());
  {
    CAdapterLog log(settings_);
    ASSERT_TRUE(log.Open());
    platform::Sleep(12345);
    log.WriteLine("PassThruClose\r\n");
    log.WriteFormat("PassThruOpen(%d), returns: %d\r\n", 1, 0);
    log.WriteLine("caf\xC3\xA9");
    log.Close();
    log.WriteLine("after the close");
  }
  const std::string expected = std::string("00000000:TRQ Log\r\n\r\n") +
                               "00000000:-------------Date:2024,6,5-------------\r\n\r\n\r\n" +
                               "00012345:PassThruClose\r\n\r\n" +
                               "00012345:PassThruOpen(1), returns: 0\r\n\r\n" +
                               "00012345:caf\xE9\r\n" + "00012345:--------End of file--------\r\n";
  const std::vector<uint8_t> file = FileBytes("0.txt");
  ASSERT_GE(file.size(), kLogHeaderSize);
  EXPECT_EQ((file.size() - kLogHeaderSize) % kLogBlockSize, 0u);
  EXPECT_EQ(file.size(), kLogHeaderSize + (expected.size() + 7) / 8 * 8);

  const adapter_log::LogReading reading = Read("0.txt");
  ASSERT_EQ(reading.status, adapter_log::LogReading::Status::kRead);
  EXPECT_FALSE(reading.cut_short);
  EXPECT_FALSE(reading.check_differs);
  EXPECT_EQ(reading.text, expected);

  // openssl: the enciphered part alone, the key built by hand from the default table and mask.
  const std::filesystem::path body = drive_c_ / "body.bin";
  std::ofstream(body, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data() + kLogHeaderSize),
             static_cast<std::streamsize>(file.size() - kLogHeaderSize));
  std::string key_hex;
  for (const uint8_t byte : BuildLogKey(settings_.log_key_table, settings_.log_key_mask)) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    key_hex += pair;
  }
  const std::filesystem::path plain = drive_c_ / "plain.bin";
  const std::string command = "openssl enc -d -des-ede3 -nopad -K " + key_hex + " -in " +
                              body.string() + " -out " + plain.string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(plain, std::ios::binary);
  const std::string deciphered{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(deciphered, expected + std::string((8 - expected.size() % 8) % 8, '\0'))
      << "the last block is filled up with zero bytes";
}

TEST_F(AdapterLogTest, LongTextsAreShortenedPastFourMillionCharacters) {
  std::filesystem::create_directories(Folder());
  CAdapterLog log(settings_);
  ASSERT_TRUE(log.Open());
  const std::string long_text(300, 'L');
  const std::string medium_text(150, 'M');
  log.WriteLine(long_text);  // whole, while the count is low
  while (log.CharacterCount() <= kLogShortenAfter) log.WriteLine(std::string(5000, 'x'));
  const uint32_t count = log.CharacterCount();
  log.WriteLine(long_text);
  EXPECT_EQ(log.CharacterCount(), count + 44);
  log.WriteLine(medium_text);
  // A pair of units across the cut keeps its first unit (U+1F600 is 0xD83D 0xDE00).
  log.WriteLine(std::string(39, 'P') + "\xF0\x9F\x98\x80" + std::string(200, 'Q'));
  log.Close();

  const adapter_log::LogReading reading = Read("0.txt");
  ASSERT_EQ(reading.status, adapter_log::LogReading::Status::kRead);
  EXPECT_NE(reading.text.find("00000000:" + long_text + "\r\n"), std::string::npos);
  const std::string shortened =
      "\r\n" + std::string(40, 'L') + "....\r\n00000000:" + medium_text + "\r\n";
  EXPECT_NE(reading.text.find(shortened), std::string::npos)
      << "the first 40 characters and the mark without a prefix, then a shorter text whole";
  EXPECT_NE(reading.text.find("\r\n" + std::string(39, 'P') + "\x3D....\r\n"), std::string::npos);
}

TEST_F(AdapterLogTest, ReaderSaysWhenTheKeyDoesNotFitAndReadsAFileCutShort) {
  std::filesystem::create_directories(Folder());
  {
    CAdapterLog log(settings_);
    ASSERT_TRUE(log.Open());
    log.WriteLine("one line");
    log.Close();
  }
  std::vector<uint8_t> file = FileBytes("0.txt");
  LogKeyTable other = settings_.log_key_table;
  other[2] ^= 0x02;  // not the lowest bit: DES keys ignore it (the parity bit)
  EXPECT_EQ(adapter_log::ReadLog(file, other, settings_.log_check).status,
            adapter_log::LogReading::Status::kKeyDoesNotFit);
  EXPECT_EQ(adapter_log::ReadLog(std::vector<uint8_t>(file.begin(), file.begin() + 10),
                                 settings_.log_key_table, settings_.log_check)
                .status,
            adapter_log::LogReading::Status::kNotALog);

  // A crash leaves the file without its last line and perhaps inside a block.
  file.resize(file.size() - 11);
  const adapter_log::LogReading cut =
      adapter_log::ReadLog(file, settings_.log_key_table, settings_.log_check + 1);
  ASSERT_EQ(cut.status, adapter_log::LogReading::Status::kRead);
  EXPECT_TRUE(cut.cut_short);
  EXPECT_TRUE(cut.check_differs);
  EXPECT_EQ(cut.text.rfind("00000000:TRQ Log\r\n", 0), 0u);
  EXPECT_NE(cut.text.find("one line"), std::string::npos);
}

TEST(AdapterSettingsTest, GivenValuesAreTakenAndBadOnesReportedOnce) {
  struct Setting {
    const char* name;
    const char* value;
  };
  const Setting good[] = {
      {"NOXA_VE_SERIAL", "AB12CD34"},
      {"NOXA_VE_IDENTIFICATION", "01234567-89ab-CDEF-0123-456789ABCDEF"},
      {"NOXA_VE_LOG_KEY_TABLE", "000000010000000200000003000000040000000500000006"},
      {"NOXA_VE_LOG_KEY_MASK", "DEADBEEF"},
      {"NOXA_VE_LOG_CHECK", "00c0ffee"},
  };
  platform::sim::Reset();
  for (const Setting& s : good) setenv(s.name, s.value, 1);
  platform::ReloadSettings();
  AdapterSettings read = ReadAdapterSettings();
  EXPECT_EQ(std::string(read.serial.data(), read.serial.size()), "AB12CD34");
  EXPECT_EQ(std::string(read.identification.data(), read.identification.size()),
            "01234567-89ab-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(read.log_key_table, (LogKeyTable{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(read.log_key_mask, 0xDEADBEEFu);
  EXPECT_EQ(read.log_check, 0x00C0FFEEu);
  EXPECT_TRUE(platform::sim::TakeDebugOutput().empty());

  const Setting bad[] = {
      {"NOXA_VE_SERIAL", "SEVEN77"},
      {"NOXA_VE_IDENTIFICATION", "01234567-89ab-CDEF-0123_456789ABCDEF"},
      {"NOXA_VE_LOG_KEY_TABLE", "00000001"},
      {"NOXA_VE_LOG_KEY_MASK", "DEADBEEG"},
      {"NOXA_VE_LOG_CHECK", "0x00c0ff"},
  };
  for (const Setting& s : bad) setenv(s.name, s.value, 1);
  platform::ReloadSettings();
  read = ReadAdapterSettings();
  const AdapterSettings defaults = DefaultAdapterSettings();
  EXPECT_EQ(read.serial, defaults.serial);
  EXPECT_EQ(read.identification, defaults.identification);
  EXPECT_EQ(read.log_key_table, defaults.log_key_table);
  EXPECT_EQ(read.log_key_mask, defaults.log_key_mask);
  EXPECT_EQ(read.log_check, defaults.log_check);
  const std::vector<std::string> reports = platform::sim::TakeDebugOutput();
  ASSERT_EQ(reports.size(), std::size(bad));
  for (size_t i = 0; i < std::size(bad); ++i) {
    EXPECT_NE(reports[i].find(bad[i].name), std::string::npos) << reports[i];
  }
  for (const Setting& s : bad) unsetenv(s.name);
  platform::ReloadSettings();
}

}  // namespace
}  // namespace adapter
