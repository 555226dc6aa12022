// The error log file on the sim backend: virtual local time, real files below a drive c: folder
// of each test's own.
#include "driver/log/error_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "driver/log/catalogue.h"
#include "platform/file.h"
#include "platform/settings.h"
#include "platform/sim.h"
#include "platform/thread.h"
#include "test_support/scratch.h"

namespace driver::log {
namespace {

constexpr char kLogPath[] = "c:\\QVci\\VciLog.txt";
constexpr char kStamp[] = "240605/140509/NOXA32_WL/NULL/NULL/";
constexpr char kConnectLine[] =
    "240605/140509/NOXA32_WL/NULL/NULL/200027/20001B/PassThruConnect send error\r\n";

class ErrorLogTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::sim::Reset({2024, 6, 5, 14, 5, 9, 0, 3});
    drive_c_ = test_support::FreshTestFolder(NOXA_TEST_SCRATCH_DIR);
    std::filesystem::create_directories(drive_c_ / "qvci");
    setenv("NOXA_DRIVE_C", drive_c_.c_str(), 1);
    platform::ReloadSettings();
    trace_.SetFlag(1);
    log_.emplace(trace_);
  }

  void RemoveLogFolder() { std::filesystem::remove_all(drive_c_ / "qvci"); }

  static std::string FileContents() {
    std::ifstream in(platform::NativePath(kLogPath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static std::string WriteErrorTrace(const std::string& line) {
    return "LOG Write Error : " + line + " \r\n";
  }

  std::filesystem::path drive_c_;
  TraceOutput trace_;
  std::optional<CErrorLog> log_;
};

TEST_F(ErrorLogTest, AppendsTheTimeStampedLineToWhatTheFileHolds) {
  std::ofstream(platform::NativePath(kLogPath), std::ios::binary) << "earlier\r\n";
  ASSERT_EQ(log_->OpenLog(), 1);
  log_->Log(kConnectSendError);
  platform::sim::SetLocalTime({2025, 1, 2, 3, 4, 5, 0, 4});
  log_->Log(kTcpReceiveError, 10054);
  log_->CloseLog();

  const std::string contents = FileContents();
  const std::string second = "250102/030405/NOXA32_WL/NULL/NULL/30001e/30001B/TCP Receive Error.";
  EXPECT_EQ(contents.substr(0, 9 + sizeof kConnectLine - 1),
            std::string("earlier\r\n") + kConnectLine);
  EXPECT_EQ(contents.substr(9 + sizeof kConnectLine - 1, second.size()), second);
  EXPECT_EQ(contents.substr(contents.size() - 20), "Error Code = 10054\r\n");
  EXPECT_TRUE(platform::sim::TakeDebugOutput().empty());
}

// Each line goes out with its line end in one write, so that a write the system fails loses
// that line whole and never leaves an empty line or joins two lines.
TEST_F(ErrorLogTest, AFailedWriteLosesItsLineWholeAndLeavesTheOthersIntact) {
  ASSERT_EQ(log_->OpenLog(), 1);
  for (const uint32_t failing : {1u, 2u}) {
    SCOPED_TRACE(failing);
    ASSERT_TRUE(platform::RemoveFile(kLogPath));
    log_->CloseLog();
    ASSERT_EQ(log_->OpenLog(), 1);
    platform::sim::StartCallSweep(
        {.fail = {failing}, .kinds = {platform::sim::FailableCall::kFileWrite}});
    log_->Log(kConnectSendError);
    log_->Log(kConnectSendError);
    log_->Log(kConnectSendError);
    platform::sim::EndCallSweep();
    EXPECT_EQ(FileContents(), std::string(kConnectLine) + kConnectLine);
  }
}

TEST_F(ErrorLogTest, FirstLineWhileClosedIsTracedThenOpensAndKeepsTheFile) {
  log_->Log(kConnectSendError);
  log_->Log(kConnectSendError);

  const std::string line(kConnectLine, sizeof kConnectLine - 3);
  EXPECT_EQ(platform::sim::TakeDebugOutput(), std::vector<std::string>{WriteErrorTrace(line)});
  EXPECT_EQ(FileContents(), std::string(kConnectLine) + kConnectLine);
  platform::File other;
  EXPECT_FALSE(other.Open(kLogPath, platform::File::kWrite, platform::File::Share::kReadWrite));
}

TEST_F(ErrorLogTest, WithoutItsFolderEveryLineIsLostAndTraced) {
  RemoveLogFolder();
  log_->Log(kConnectSendError);
  log_->Log(kConnectSendError);
  const std::string line(kConnectLine, sizeof kConnectLine - 3);
  EXPECT_EQ(platform::sim::TakeDebugOutput(),
            (std::vector<std::string>{WriteErrorTrace(line), WriteErrorTrace(line)}));
  EXPECT_FALSE(std::filesystem::exists(drive_c_ / "qvci"));

  // Each later line tries again.
  std::filesystem::create_directories(drive_c_ / "qvci");
  log_->Log(kConnectSendError);
  EXPECT_EQ(FileContents(), kConnectLine);
}

TEST_F(ErrorLogTest, WriteErrorTraceCarriesTheWholeLongestLine) {
  const std::string text(kLogTextSize - 1, 't');
  log_->WriteLogLine(text.c_str());
  EXPECT_EQ(platform::sim::TakeDebugOutput(),
            std::vector<std::string>{WriteErrorTrace(kStamp + text)});
  EXPECT_EQ(FileContents(), kStamp + text + "\r\n");
}

TEST_F(ErrorLogTest, TraceFlagOffKeepsTheWriteErrorTraceOut) {
  trace_.SetFlag(0);
  log_->Log(kConnectSendError);
  log_->CloseLog();
  RemoveLogFolder();
  log_->Log(kConnectSendError);
  EXPECT_TRUE(platform::sim::TakeDebugOutput().empty());
}

TEST_F(ErrorLogTest, WriteLogTextAppendsTheTextAndCrLfOnly) {
  log_->WriteLogText("abc");
  log_->WriteLogText("");
  log_->WriteLogText(nullptr);
  EXPECT_EQ(FileContents(), "abc\r\n\r\n");

  log_->CloseLog();
  RemoveLogFolder();
  log_->WriteLogText("abc");
  EXPECT_FALSE(std::filesystem::exists(drive_c_ / "qvci"));
  EXPECT_TRUE(platform::sim::TakeDebugOutput().empty());
}

TEST_F(ErrorLogTest, OthersMayReadButNotWriteUntilClose) {
  ASSERT_EQ(log_->OpenLog(), 1);
  EXPECT_EQ(log_->OpenLog(), 1);
  platform::File reader;
  EXPECT_TRUE(reader.Open(kLogPath, platform::File::kRead, platform::File::Share::kReadWrite));
  platform::File writer;
  EXPECT_FALSE(writer.Open(kLogPath, platform::File::kWrite, platform::File::Share::kReadWrite));

  log_->CloseLog();
  EXPECT_TRUE(writer.Open(kLogPath, platform::File::kWrite, platform::File::Share::kReadWrite));
  writer.Close();
  log_->Log(kConnectSendError);
  EXPECT_FALSE(writer.Open(kLogPath, platform::File::kWrite, platform::File::Share::kReadWrite));
}

TEST_F(ErrorLogTest, LinesFromTwoThreadsReachTheFileWhole) {
  constexpr int kLinesEach = 300;
  // The first lines race to open the file as well.
  platform::Thread reader_thread;
  platform::Thread caller_thread;
  ASSERT_TRUE(reader_thread.Start([&] {
    for (int i = 0; i < kLinesEach; ++i) log_->Log(kBulkInReadError, i);
  }));
  ASSERT_TRUE(caller_thread.Start([&] {
    for (int i = 0; i < kLinesEach; ++i) log_->Log(kIoctlTimeout, i);
  }));
  reader_thread.Join();
  caller_thread.Join();

  const std::string contents = FileContents();
  int next_reader = 0;
  int next_caller = 0;
  size_t at = 0;
  while (at < contents.size()) {
    const size_t end = contents.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = contents.substr(at, end - at);
    at = end + 2;
    const std::string reader_line =
        std::string(kStamp) +
        "700018/700002/usb BulkInThread. ReadFile Error Code : " + std::to_string(next_reader);
    const std::string caller_line = std::string(kStamp) +
                                    "200018/200011/PassThruIoctl response timeout " +
                                    std::to_string(next_caller);
    if (line == reader_line) {
      ++next_reader;
    } else {
      ASSERT_EQ(line, caller_line);
      ++next_caller;
    }
  }
  EXPECT_EQ(next_reader, kLinesEach);
  EXPECT_EQ(next_caller, kLinesEach);
  EXPECT_EQ(platform::sim::TakeDebugOutput().size(), 1u);
}

}  // namespace
}  // namespace driver::log
