// The posix backend: real time, a second process through /bin/sh.
#include <ctime>
#include <filesystem>

#include "suite.h"
#include "world.h"

namespace suite::world {

void Reset() {}
bool VirtualTime() { return false; }
bool SecondProcess() { return true; }

std::string RunningExecutableName() {
  return std::filesystem::path(SelfPath()).filename().string();
}
bool ExeSuffixOptional() { return true; }

// std::clock counts the CPU time of the whole process here.
double ProcessCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Each argument in single quotes, a quote inside closed, escaped and reopened.
std::string ShellCommand(const std::vector<std::string>& argv) {
  std::string command;
  for (const std::string& arg : argv) {
    if (!command.empty()) command += ' ';
    command += '\'';
    for (const char c : arg) {
      if (c == '\'') {
        command += "'\\''";
      } else {
        command += c;
      }
    }
    command += '\'';
  }
  return command;
}

}  // namespace suite::world
