// The log file read to its end and followed: lines written later, a line whose end comes later,
// truncation and replacement, each step made between two looks of the follower.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "driver_log_reader/log_file.h"
#include "test_support/scratch.h"

namespace driver_log_reader {
namespace {

class LogFollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = driver::test_support::FreshTestFolder(NOXA_TEST_SCRATCH_DIR);
    path_ = (folder_ / "vcilog.txt").string();
  }

  void Append(const std::string& bytes) const {
    std::ofstream(path_, std::ios::binary | std::ios::app) << bytes;
  }

  // Each line handed on: its bytes, and "(cut)" after a line without its end.
  LineSplitter::Sink Collect() {
    return [this](const LogLine& line) { seen_.push_back(line.raw + (line.cut ? "(cut)" : "")); };
  }

  std::filesystem::path folder_;
  std::string path_;
  std::vector<std::string> seen_;
};

TEST_F(LogFollowTest, ReadsToTheEndAndKeepsACutLastLine) {
  Append("a\r\nb\n\r\nc");
  ASSERT_TRUE(ReadLogFile(path_, Collect()));
  EXPECT_EQ(seen_, (std::vector<std::string>{"a", "b", "", "c(cut)"}));
  EXPECT_FALSE(ReadLogFile((folder_ / "missing.txt").string(), Collect()));
}

TEST_F(LogFollowTest, FollowsGrowthTruncationAndReplacement) {
  Append("a\r\nb\r\n");
  // What happens between the looks, one step each; then the follower is stopped.
  const std::vector<std::function<void()>> steps = {
      [&] { Append("c\r\nd"); },
      [&] { Append(" end\r\n"); },
      [&] {
        std::filesystem::resize_file(path_, 0);
        Append("e\r\n");
      },
      [&] {
        Append("f");
        std::filesystem::rename(path_, folder_ / "vcilog.old");
        Append("g\r\n");
      },
      [] {},
  };
  size_t step = 0;
  const auto wait = [&] {
    if (step == steps.size()) return false;
    steps[step++]();
    return true;
  };
  ASSERT_TRUE(FollowLogFile(path_, Collect(), wait));
  EXPECT_EQ(seen_, (std::vector<std::string>{"a", "b", "c", "d end", "e", "f(cut)", "g"}));
  EXPECT_FALSE(FollowLogFile((folder_ / "missing.txt").string(), Collect(), wait));
}

}  // namespace
}  // namespace driver_log_reader
