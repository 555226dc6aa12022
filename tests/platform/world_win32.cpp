// The win32 backend (under Wine): real time, a second process through cmd.exe.
#include <ctime>
#include <filesystem>

#include "suite.h"
#include "world.h"

namespace suite::world {

void Reset() {}
bool VirtualTime() { return false; }
bool SecondProcess() { return true; }

// The snapshot names the file with its suffix, whether or not the command line gave it.
std::string RunningExecutableName() {
  std::filesystem::path name = std::filesystem::path(SelfPath()).filename();
  if (name.extension().empty()) name += ".exe";
  return name.string();
}
bool ExeSuffixOptional() { return false; }

// The runtime's std::clock counts wall time on this platform; the process CPU clock does not.
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Arguments in double quotes; cmd.exe strips the outermost pair of quotes around the whole line.
std::string ShellCommand(const std::vector<std::string>& argv) {
  std::string command = "\"";
  for (const std::string& arg : argv) {
    if (command.size() > 1) command += ' ';
    command += '"' + arg + '"';
  }
  return command + '"';
}

bool UsbTestDevices() { return false; }
std::unique_ptr<UsbTestDevice> MakeUsbDevice(const char*, const char*) { return nullptr; }

}  // namespace suite::world
