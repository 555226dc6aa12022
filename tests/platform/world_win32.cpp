// The win32 backend (under Wine): real time, a second process through cmd.exe.
#include <cstdlib>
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

}  // namespace suite::world

namespace suite::world {

// Through reg.exe, which writes the prefix's registry as any program would.
bool RegisterPassThruDevice(const std::string& device, const std::string& function_library) {
  const std::string key = "HKLM\\SOFTWARE\\PassThruSupport.04.04\\" + device;
  return std::system(ShellCommand({"reg", "add", key, "/v", "FunctionLibrary", "/t", "REG_SZ", "/d",
                                   function_library, "/f"})
                         .c_str()) == 0;
}

void UnregisterPassThruDevice(const std::string& device) {
  const std::string key = "HKLM\\SOFTWARE\\PassThruSupport.04.04\\" + device;
  std::system(ShellCommand({"reg", "delete", key, "/f"}).c_str());
}

}  // namespace suite::world
