// Two processes: the suite binary starts itself again in a child mode (`--child MODE ...`) and
// the two sides compare what they see of registered names, broadcasts and named mutexes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/pump.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "suite.h"
#include "world.h"

namespace suite {
namespace {

namespace fs = std::filesystem;

// How long a child waits for its parent, and a parent for its child's start (Wine takes a while).
constexpr uint32_t kChildPatienceMs = 15000;

bool WaitForFile(const std::string& path, uint32_t timeout_ms) {
  const uint32_t start = platform::TickCount();
  while (!fs::exists(path)) {
    if (MsSince(start) >= timeout_ms) return false;
    platform::Sleep(10);
  }
  return true;
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Child: names OUT NAME...: registers each name and writes the ids, one per line.
int RegisterNames(const std::vector<std::string>& args) {
  std::string ids;
  for (size_t i = 1; i < args.size(); ++i) {
    ids += std::to_string(platform::RegisterMessageName(args[i].c_str())) + "\n";
  }
  WriteFile(args[0], ids);
  return 0;
}

// Child: broadcast NAME READY OUT: a hidden top-level window that waits for the broadcast of
// NAME and writes its parameters.
int AwaitBroadcast(const std::vector<std::string>& args) {
  RecordingWindow window;
  const uint32_t message = platform::RegisterMessageName(args[0].c_str());
  if (message == 0 || !window.CreateTopLevel()) return 2;
  WriteFile(args[1], "ready");
  if (!PumpUntil([&] { return window.Count(Delivery::kMessage, message) > 0; }, kChildPatienceMs)) {
    return 3;
  }
  for (const Delivery& d : window.Log()) {
    if (d.kind == Delivery::kMessage && d.message == message) {
      WriteFile(args[2], std::to_string(d.wparam) + " " + std::to_string(d.lparam));
    }
  }
  return 0;
}

// Child: mutex NAME READY RELEASE: holds the named mutex until the file RELEASE appears.
int HoldMutex(const std::vector<std::string>& args) {
  platform::NamedMutex mutex;
  if (!mutex.Create(args[0].c_str(), true)) return 2;
  WriteFile(args[1], "ready");
  return WaitForFile(args[2], kChildPatienceMs) ? 0 : 3;
}

// Child: columns: prints the terminal width of its standard error, or "none".
int PrintErrorColumns() {
  const std::optional<uint32_t> columns = platform::ErrorTerminalColumns();
  std::printf("%s", columns ? std::to_string(*columns).c_str() : "none");
  return 0;
}

// A child process of the suite binary, run through std::system on a thread of its own.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> args) {
    args.insert(args.begin(), {SelfPath(), "--child"});
    command_ = world::ShellCommand(args);
  }
  bool Start() {
    return thread_.Start([this] { status_ = std::system(command_.c_str()); });
  }
  int Finish() {
    thread_.Join();
    return status_;
  }

 private:
  std::string command_;
  int status_ = -1;
  platform::Thread thread_;
};

class ProcessTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    if (!world::SecondProcess()) GTEST_SKIP() << "this backend has no second process";
    folder_ = fs::temp_directory_path() / UniqueName("noxa-suite");
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code error;
    if (!folder_.empty()) fs::remove_all(folder_, error);
  }
  std::string File(const char* name) const { return (folder_ / name).string(); }

  fs::path folder_;
};

TEST_F(ProcessTest, StandardErrorToAFileIsNoTerminal) {
  const std::string command =
      world::WithOutputTo(world::ShellCommand({SelfPath(), "--child", "columns"}), File("columns"));
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(ReadFile(File("columns")), "none");
}

TEST_F(ProcessTest, RegisteredNamesGiveTheSameIdsInAnotherProcess) {
  // Two names registered here first, one registered there first.
  const std::string a = UniqueName("noxa-a");
  const std::string b = UniqueName("noxa-b");
  const std::string c = UniqueName("noxa-c");
  const uint32_t id_a = platform::RegisterMessageName(a.c_str());
  const uint32_t id_b = platform::RegisterMessageName(b.c_str());
  ChildProcess child({"names", File("ids"), b, a, c});
  ASSERT_TRUE(child.Start());
  child.Finish();
  const uint32_t id_c = platform::RegisterMessageName(c.c_str());
  EXPECT_EQ(ReadFile(File("ids")), std::to_string(id_b) + "\n" + std::to_string(id_a) + "\n" +
                                       std::to_string(id_c) + "\n");
  EXPECT_NE(id_c, id_a);
}

TEST_F(ProcessTest, BroadcastReachesAHiddenWindowOfAnotherProcess) {
  const std::string name = UniqueName("noxa-broadcast");
  ChildProcess child({"broadcast", name, File("ready"), File("out")});
  ASSERT_TRUE(child.Start());
  const bool ready = WaitForFile(File("ready"), kChildPatienceMs);
  if (ready) {
    EXPECT_TRUE(platform::BroadcastPost(platform::RegisterMessageName(name.c_str()), 31, 47));
  }
  const int status = child.Finish();
  ASSERT_TRUE(ready) << "the child did not start: " << status;
  EXPECT_EQ(ReadFile(File("out")), "31 47") << "child status " << status;
}

TEST_F(ProcessTest, NamedMutexOfAnotherProcessExistsUntilItEnds) {
  const std::string name = UniqueName("NoxaMutex");
  ChildProcess child({"mutex", name, File("ready"), File("release")});
  ASSERT_TRUE(child.Start());
  const bool ready = WaitForFile(File("ready"), kChildPatienceMs);
  EXPECT_TRUE(ready);
  EXPECT_EQ(platform::NamedMutex::Exists(name.c_str()), ready);
  {
    platform::NamedMutex mine;
    bool existed = false;
    EXPECT_TRUE(mine.Create(name.c_str(), true, &existed));
    EXPECT_EQ(existed, ready);
  }
  WriteFile(File("release"), "go");
  child.Finish();
  EXPECT_FALSE(platform::NamedMutex::Exists(name.c_str())) << "outlived its process";
}

}  // namespace

int RunChild(const std::vector<std::string>& args) {
  if (args.empty()) return 1;
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "names" && !rest.empty()) return RegisterNames(rest);
  if (args[0] == "broadcast" && rest.size() == 3) return AwaitBroadcast(rest);
  if (args[0] == "mutex" && rest.size() == 3) return HoldMutex(rest);
  if (args[0] == "columns") return PrintErrorColumns();
  return 1;
}

}  // namespace suite
