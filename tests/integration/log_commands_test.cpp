// passthru log and passthru adapter-log run as a user runs them: what they print and their exit
// status, on a driver log with Korean words, a host's line and a cut last line, and on a log the
// adapter wrote.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "integration_setup.h"
#include "passthru/j2534.h"
#include "passthru_host/driver.h"
#include "platform/clock.h"

namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

struct Result {
  std::string out;
  int status = -1;
};

class LogCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = integration::RunFolder(std::string("log.") + info->name());
    std::filesystem::create_directories(folder_ / "drive_c" / "qvci");
    std::filesystem::create_directories(folder_ / "drive_c" / "trqlog");
  }

  // Runs `program` with `arguments` (shell words) and this test's drive c:.
  Result Run(const std::string& program, const std::string& arguments) const {
    const std::string command = "NOXA_DRIVE_C=" + DriveC() + " " + program + " " + arguments +
                                " > " + (folder_ / "out").string() + " 2> " +
                                (folder_ / "err").string();
    const int status = std::system(command.c_str());
    return {ReadText(folder_ / "out"), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }
  Result Passthru(const std::string& arguments) const {
    return Run(NOXA_PASSTHRU_PROGRAM, arguments);
  }

  std::string DriveC() const { return (folder_ / "drive_c").string(); }
  // c:\QVci\VciLog.txt, through the drive mapping.
  std::filesystem::path DriverLog() const { return folder_ / "drive_c" / "qvci" / "vcilog.txt"; }

  std::filesystem::path folder_;
};

// Three lines of the driver, one of the host (KovWriteErrorLog writes no fields) and a last line
// cut off inside its time stamp.
constexpr char kDriverLog[] =
    "261224/100000/NOXA32_WL/NULL/NULL/200027/20001B/PassThruConnect send error\r\n"
    "261224/100001/NOXA32_WL/NULL/NULL/300009/300005/TCP Send Error(1 Byte\xBF\xEB). Error Code "
    "= 10054\r\n"
    "host line\r\n"
    "261224/100002/NOXA32_WL/NULL/NULL/200027/20001C/PassThruConnect response timeout (7000)\r\n"
    "261224/1000";
constexpr char kConnect[] =
    "2026-12-24\t10:00:00\t200027\t20001B\tkConnectSendError\tPassThruConnect send error\n";
constexpr char kSend[] =
    "2026-12-24\t10:00:01\t300009\t300005\tkTcpSendError1Byte\t"
    "TCP Send Error(1 Byte용). Error Code = 10054\n";
constexpr char kHost[] = "-\t-\t-\t-\t-\thost line\n";
constexpr char kTimeout[] =
    "2026-12-24\t10:00:02\t200027\t20001C\tkConnectTimeout\tPassThruConnect response timeout "
    "(7000)\n";
constexpr char kCut[] = "-\t-\t-\t-\t-\t261224/1000\n";

TEST_F(LogCommandsTest, LogPrintsTheFieldsOfEveryLineAndFiltersThoseItCanJudge) {
  std::ofstream(DriverLog(), std::ios::binary) << kDriverLog;
  const std::string file = DriverLog().string();
  const std::string all = std::string(kConnect) + kSend + kHost + kTimeout + kCut;
  struct Case {
    const char* what;
    std::string arguments;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {"every line", "log " + file, all, 0},
      {"c:\\QVci\\VciLog.txt by default", "log", all, 0},
      {"the same file by its Windows name", "log 'C:\\QVci\\VciLog.txt'", all, 0},
      {"one code", "log --code 20001B " + file, std::string(kConnect) + kHost + kCut, 0},
      {"two codes", "log --code 300005,0x20001c " + file,
       std::string(kSend) + kHost + kTimeout + kCut, 0},
      {"a time window", "log --since '2026-12-24 10:00:01' --until '2026-12-24 10:00:01' " + file,
       std::string(kSend) + kHost + kCut, 0},
      {"JSON lines", "log --json --code 20001C " + file,
       "{\"line\":\"host line\",\"cut\":false}\n"
       "{\"date\":\"2026-12-24\",\"time\":\"10:00:02\",\"origin\":\"200027\",\"code\":\"20001C\","
       "\"name\":\"kConnectTimeout\",\"text\":\"PassThruConnect response timeout (7000)\","
       "\"cut\":false}\n"
       "{\"line\":\"261224/1000\",\"cut\":true}\n",
       0},
      {"no such file", "log " + (folder_ / "missing.txt").string(), "", 1},
      {"a code that is none", "log --code 20001G " + file, "", 2},
      {"a time that is none", "log --since yesterday " + file, "", 2},
      {"an unknown option", "log --tail " + file, "", 2},
  };
  for (const Case& c : cases) {
    const Result result = Passthru(c.arguments);
    EXPECT_EQ(result.out, c.out) << c.what;
    EXPECT_EQ(result.status, c.status) << c.what << ": " << ReadText(folder_ / "err");
  }
}

TEST_F(LogCommandsTest, FollowPrintsWhatIsWrittenLater) {
  std::ofstream(DriverLog(), std::ios::binary)
      << "261224/100000/NOXA32_WL/NULL/NULL/200027/20001B/PassThruConnect send error\r\n";
  const std::filesystem::path out = folder_ / "follow.out";
  const std::filesystem::path pid_file = folder_ / "follow.pid";
  // `timeout` bounds a run whose test died.
  const std::string start = "NOXA_DRIVE_C=" + DriveC() + " timeout -s INT 60 " +
                            NOXA_PASSTHRU_PROGRAM + " log --follow > " + out.string() +
                            " 2>&1 & echo $! > " + pid_file.string();
  ASSERT_EQ(std::system(start.c_str()), 0);
  const auto printed = [&](const std::string& expected) {
    const uint32_t since = platform::TickCount();
    while (ReadText(out) != expected && platform::TickCount() - since < 10000) platform::Sleep(20);
    return ReadText(out);
  };
  EXPECT_EQ(printed(kConnect), kConnect);
  // A line written in two parts, as the driver writes its text and then CR LF, shows once whole.
  std::ofstream(DriverLog(), std::ios::binary | std::ios::app)
      << "261224/100002/NOXA32_WL/NULL/NULL/200027/20001C/PassThruConnect response timeout (7000)";
  std::ofstream(DriverLog(), std::ios::binary | std::ios::app) << "\r\n";
  EXPECT_EQ(printed(std::string(kConnect) + kTimeout), std::string(kConnect) + kTimeout);
  // The log emptied and written anew is read from its start.
  std::ofstream(DriverLog(), std::ios::binary) << "host line\r\n";
  const std::string after = std::string(kConnect) + kTimeout + kHost;
  EXPECT_EQ(printed(after), after);
  const std::string stop = "kill -INT $(cat " + pid_file.string() + ")";
  std::system(stop.c_str());
}

TEST_F(LogCommandsTest, AdapterLogReadsWhatTheAdapterWroteAsTheAdapterLogProgramDoes) {
  std::filesystem::create_directories(folder_ / "passthru");
  std::ofstream(folder_ / "passthru" / "BelvraPassThru.json")
      << "{\"NAME\": \"sim\", \"FUNCTION_LIB\": \"" << NOXA_SIM_PASSTHRU_LIBRARY << "\"}";
  setenv("NOXA_DRIVE_C", DriveC().c_str(), 1);
  setenv("NOXA_PASSTHRU_DIR", (folder_ / "passthru").c_str(), 1);
  // A host's open and close of the adapter, whose unload closes its log whole.
  passthru_host::Driver adapter;
  ASSERT_TRUE(adapter.Load(NOXA_ADAPTER_LIBRARY)) << adapter.Error();
  uint32_t device = 0;
  EXPECT_EQ(adapter.Api().PassThruOpen(&device), STATUS_NOERROR);
  EXPECT_EQ(adapter.Api().PassThruClose(device), STATUS_NOERROR);
  adapter.Unload();

  std::ofstream(DriverLog(), std::ios::binary) << kDriverLog;
  const std::string adapter_log = (folder_ / "drive_c" / "trqlog" / "0.txt").string();
  struct Case {
    const char* what;
    std::string file;
    int status;
  };
  const Case cases[] = {
      {"a log the adapter wrote", adapter_log, 0},
      {"a file that is no adapter log", DriverLog().string(), 1},
      {"no such file", (folder_ / "missing.txt").string(), 1},
  };
  for (const Case& c : cases) {
    const Result program = Run(NOXA_ADAPTER_LOG_PROGRAM, c.file);
    const std::string program_errors = ReadText(folder_ / "err");
    const Result command = Passthru("adapter-log " + c.file);
    EXPECT_EQ(command.status, c.status) << c.what;
    EXPECT_EQ(command.status, program.status) << c.what;
    EXPECT_EQ(command.out, program.out) << c.what;
    EXPECT_EQ(ReadText(folder_ / "err"), program_errors) << c.what;
  }
  EXPECT_NE(Passthru("adapter-log " + adapter_log).out.find("--------End of file--------"),
            std::string::npos);
}

}  // namespace
