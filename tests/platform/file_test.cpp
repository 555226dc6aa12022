// Files on drive c:, create with and without truncation, share modes, and the named mutex.
#include "platform/file.h"

#include <cctype>
#include <filesystem>
#include <string>

#include "suite.h"

namespace suite {
namespace {

using platform::File;

class FileTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    folder_ = "c:\\QVci\\" + UniqueName("Suite");
    std::error_code error;
    std::filesystem::create_directories(platform::NativePath(folder_.c_str()), error);
    ASSERT_FALSE(error) << error.message();
  }
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(platform::NativePath(folder_.c_str()), error);
  }

  std::string Path(const std::string& name) const { return folder_ + "\\" + name; }

  static std::string ReadAll(const std::string& path) {
    File file;
    if (!file.Open(path.c_str(), File::kRead, File::Share::kReadWrite)) return "<cannot open>";
    std::string text;
    char buffer[64];
    while (const size_t n = file.Read(buffer, sizeof buffer)) text.append(buffer, n);
    return text;
  }

  static bool WriteNew(const std::string& path, const std::string& text) {
    File file;
    return file.Open(path.c_str(), File::kWrite | File::kCreate, File::Share::kRead) &&
           file.Write(text.data(), text.size()) && file.Flush();
  }

  std::string folder_;
};

// Other spellings of `path`: the folder and the name in other letter cases.
std::string Respelled(std::string path, bool upper) {
  for (size_t i = 3; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    path[i] = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
  }
  return path;
}

TEST_F(FileTest, SpellingsThatDifferInCaseNameOneFile) {
  const std::string written = Path("VciLog.txt");
  const std::string lower = Respelled(written, false);
  const std::string upper = Respelled(written, true);
  ASSERT_TRUE(WriteNew(written, "one file"));
  EXPECT_TRUE(platform::FileExists(lower.c_str()));
  EXPECT_TRUE(platform::FileExists(upper.c_str()));
  EXPECT_EQ(ReadAll(upper), "one file");
  EXPECT_TRUE(std::filesystem::exists(platform::NativePath(upper.c_str())))
      << "NativePath names another file than the one written";

  EXPECT_TRUE(platform::RemoveFile(lower.c_str()));
  EXPECT_FALSE(platform::FileExists(written.c_str()));
  EXPECT_FALSE(platform::RemoveFile(upper.c_str()));
}

TEST_F(FileTest, CreateKeepsContentsAndSeekToEndAppends) {
  const std::string path = Path("append.txt");
  ASSERT_TRUE(WriteNew(path, "abc"));
  {
    File file;
    ASSERT_TRUE(file.Open(path.c_str(), File::kWrite | File::kCreate, File::Share::kRead));
    EXPECT_TRUE(file.IsOpen());
    ASSERT_TRUE(file.SeekToEnd());
    ASSERT_TRUE(file.Write("def", 3));
  }
  EXPECT_EQ(ReadAll(path), "abcdef");

  File file;
  EXPECT_FALSE(file.Open(Path("missing.txt").c_str(), File::kRead, File::Share::kReadWrite));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.Open(Path("no folder\\x.txt").c_str(), File::kWrite | File::kCreate,
                         File::Share::kReadWrite));
  EXPECT_FALSE(platform::FileExists(Path("missing.txt").c_str()));
}

// A truncating open empties the file, but not while another handle's share mode forbids writing.
TEST_F(FileTest, TruncateEmptiesTheFileOnlyWhenTheShareModesAllow) {
  const std::string path = Path("capture.bin");
  ASSERT_TRUE(WriteNew(path, "old contents"));
  {
    File reader;
    ASSERT_TRUE(reader.Open(path.c_str(), File::kRead, File::Share::kRead));
    File file;
    EXPECT_FALSE(file.Open(path.c_str(), File::kWrite | File::kCreate | File::kTruncate,
                           File::Share::kRead));
  }
  EXPECT_EQ(ReadAll(path), "old contents");
  {
    File file;
    ASSERT_TRUE(file.Open(path.c_str(), File::kWrite | File::kCreate | File::kTruncate,
                          File::Share::kRead));
    ASSERT_TRUE(file.Write("new", 3));
  }
  EXPECT_EQ(ReadAll(path), "new");
}

// A reader that follows a log sees its size grow and tells the file at the path from another.
TEST_F(FileTest, StatusGivesTheSizeAndTellsFilesApart) {
  const std::string path = Path("status.txt");
  ASSERT_TRUE(WriteNew(path, "abc"));
  File writer;
  ASSERT_TRUE(writer.Open(path.c_str(), File::kWrite, File::Share::kRead));
  File reader;
  ASSERT_TRUE(reader.Open(path.c_str(), File::kRead, File::Share::kReadWrite));
  platform::FileStatus before;
  ASSERT_TRUE(reader.Status(before));
  EXPECT_EQ(before.size, 3u);
  ASSERT_TRUE(writer.SeekToEnd() && writer.Write("defg", 4) && writer.Flush());
  platform::FileStatus after;
  ASSERT_TRUE(reader.Status(after));
  EXPECT_EQ(after.size, 7u);
  EXPECT_TRUE(after.SameFile(before));

  const std::string other_path = Path("other.txt");
  ASSERT_TRUE(WriteNew(other_path, "abc"));
  File other;
  ASSERT_TRUE(other.Open(other_path.c_str(), File::kRead, File::Share::kReadWrite));
  platform::FileStatus other_status;
  ASSERT_TRUE(other.Status(other_status));
  EXPECT_FALSE(other_status.SameFile(before));

  reader.Close();
  EXPECT_FALSE(reader.Status(after));
}

struct ShareCase {
  uint32_t first_mode;
  File::Share first_share;
  uint32_t second_mode;
  File::Share second_share;
  bool second_opens;
};

TEST_F(FileTest, ShareModesDecideWhetherASecondHandleOpens) {
  constexpr uint32_t kR = File::kRead;
  constexpr uint32_t kW = File::kWrite;
  using S = File::Share;
  const ShareCase cases[] = {
      {kR, S::kExclusive, kR, S::kReadWrite, false},
      {kW, S::kRead, kR, S::kReadWrite, true},
      {kW, S::kRead, kW, S::kReadWrite, false},
      {kR, S::kRead, kR, S::kRead, true},
      {kR, S::kRead, kW, S::kReadWrite, false},
      {kR, S::kReadWrite, kW, S::kReadWrite, true},
      // The second handle's share must allow the first handle's writing too.
      {kW, S::kReadWrite, kR, S::kRead, false},
  };
  const std::string path = Path("shared.txt");
  ASSERT_TRUE(WriteNew(path, "x"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ShareCase& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    File first;
    ASSERT_TRUE(first.Open(path.c_str(), c.first_mode, c.first_share));
    File second;
    EXPECT_EQ(second.Open(path.c_str(), c.second_mode, c.second_share), c.second_opens);
    first.Close();
    second.Close();
    EXPECT_TRUE(second.Open(path.c_str(), c.second_mode, c.second_share)) << "after the close";
  }
}

using NamedMutexTest = PlatformTest;

TEST_F(NamedMutexTest, ExistsWhileAnyHandleIsOpen) {
  const std::string name = UniqueName("NoxaMutex");
  EXPECT_FALSE(platform::NamedMutex::Exists(name.c_str()));
  {
    platform::NamedMutex first;
    bool existed = true;
    ASSERT_TRUE(first.Create(name.c_str(), true, &existed));
    EXPECT_FALSE(existed);
    EXPECT_TRUE(platform::NamedMutex::Exists(name.c_str()));
    {
      platform::NamedMutex second;
      ASSERT_TRUE(second.Create(name.c_str(), false, &existed));
      EXPECT_TRUE(existed);
    }
    first.Release();
    EXPECT_TRUE(platform::NamedMutex::Exists(name.c_str())) << "gone with the second handle";
  }
  EXPECT_FALSE(platform::NamedMutex::Exists(name.c_str()));
}

}  // namespace
}  // namespace suite
