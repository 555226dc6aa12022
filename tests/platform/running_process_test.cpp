// The names of running processes: the suite binary itself is found by its executable file name in
// any case, a name nothing runs under is not, and on Linux a name with ".exe" also finds the
// process named without it.
#include <algorithm>
#include <cctype>
#include <string>

#include "platform/process.h"
#include "suite.h"
#include "world.h"

namespace suite {
namespace {

using RunningProcessTest = PlatformTest;

std::string Cased(std::string name, int (*convert)(int)) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [&](unsigned char c) { return static_cast<char>(convert(c)); });
  return name;
}

TEST_F(RunningProcessTest, FindsARunningExecutableWithoutRegardToCase) {
  const std::string self = world::RunningExecutableName();
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(platform::ProcessRunning(self.c_str()));
  EXPECT_TRUE(platform::ProcessRunning(Cased(self, ::toupper).c_str()));
  EXPECT_TRUE(platform::ProcessRunning(Cased(self, ::tolower).c_str()));

  const std::string absent = UniqueName("absent") + ".exe";
  EXPECT_FALSE(platform::ProcessRunning(absent.c_str()));
  EXPECT_FALSE(platform::ProcessRunning((self + "x").c_str())) << "a whole name, not a prefix";
  EXPECT_FALSE(platform::ProcessRunning(self.substr(1).c_str())) << "a whole name, not a suffix";
  EXPECT_FALSE(platform::ProcessRunning(""));
  EXPECT_FALSE(platform::ProcessRunning(nullptr));
}

TEST_F(RunningProcessTest, AnExeSuffixMatchesAnExecutableWithoutOne) {
  const std::string self = world::RunningExecutableName();
  if (!self.ends_with(".exe") && world::ExeSuffixOptional()) {
    EXPECT_TRUE(platform::ProcessRunning((self + ".EXE").c_str()));
  } else {
    EXPECT_FALSE(platform::ProcessRunning((self + ".EXE").c_str()));
  }
  EXPECT_FALSE(platform::ProcessRunning(".EXE")) << "the suffix alone names nothing";
}

}  // namespace
}  // namespace suite
