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

// CPU seconds used by this process so far, for the checks that waits block.
double ProcessCpuSeconds();

// The command line that std::system runs to start `argv` (program first) with each argument
// passed through unchanged.
std::string ShellCommand(const std::vector<std::string>& argv);

}  // namespace suite::world
