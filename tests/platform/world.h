// What differs between the backends under test. Each suite binary links exactly one
// world_<backend>.cpp, so the tests themselves read the same for every backend.
#pragma once

#include <string>
#include <vector>

namespace suite::world {

// Brings the backend to a known state; runs before every test.
void Reset();

// True when the platform clock is virtual (moves only when every thread waits).
bool VirtualTime();

// True when a test may start a second process of the suite binary.
bool SecondProcess();

// The executable file name that ProcessRunning sees for this suite binary while it runs (on the
// sim, a name that the world is told runs).
std::string RunningExecutableName();

// True when ProcessRunning takes a name ending in ".exe" to match a process named without that
// suffix as well (Linux, where executables carry none).
bool ExeSuffixOptional();

// CPU seconds used by this process so far, for the checks that waits block.
double ProcessCpuSeconds();

// The command line that std::system runs to start `argv` (program first) with each argument
// passed through unchanged.
std::string ShellCommand(const std::vector<std::string>& argv);

// Registers the pass-thru device `device` with the value FunctionLibrary `function_library`
// (on Linux, its description file; on Windows, its registry key). True when that worked.
bool RegisterPassThruDevice(const std::string& device, const std::string& function_library);
void UnregisterPassThruDevice(const std::string& device);

}  // namespace suite::world
