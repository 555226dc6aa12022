// The sim backend: a fresh world per test, virtual time, no second process.
#include <ctime>

#include "platform/sim.h"
#include "world.h"

namespace suite::world {

void Reset() { platform::sim::Reset(); }
bool VirtualTime() { return true; }
bool SecondProcess() { return false; }

std::string RunningExecutableName() {
  constexpr char kName[] = "Suite-Sim.exe";
  platform::sim::SetRunningProcesses({"other.exe", kName});
  return kName;
}
bool ExeSuffixOptional() { return false; }
double ProcessCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }
std::string ShellCommand(const std::vector<std::string>&) { return {}; }

}  // namespace suite::world
