// The running processes from /proc: each numeric entry is one process, named by its executable
// file and by the first word of its command line.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <string_view>

#include "common/folded.h"

namespace platform {
namespace {

constexpr std::string_view kExeSuffix = ".exe";

std::string_view BaseName(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The first word of the command line (up to its first zero byte); empty for a kernel thread or an
// unreadable entry.
std::string FirstArgument(const std::string& folder) {
  const int fd = open((folder + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[PATH_MAX] = {};
  const ssize_t count = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  return count > 0 ? std::string(buffer) : std::string();
}

// The executable file's path; empty when the caller may not read it.
std::string ExecutablePath(const std::string& folder) {
  char buffer[PATH_MAX] = {};
  const ssize_t count = readlink((folder + "/exe").c_str(), buffer, sizeof buffer - 1);
  return count > 0 ? std::string(buffer, static_cast<size_t>(count)) : std::string();
}

bool IsProcessEntry(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (std::isdigit(static_cast<unsigned char>(*name)) == 0) return false;
  }
  return true;
}

}  // namespace

bool ProcessRunning(const char* exe_name) {
  if (exe_name == nullptr || *exe_name == '\0') return false;
  const std::string wanted = common::Folded(exe_name);
  std::string stem;
  if (wanted.size() > kExeSuffix.size() && wanted.ends_with(kExeSuffix)) {
    stem = wanted.substr(0, wanted.size() - kExeSuffix.size());
  }
  const auto matches = [&](std::string_view path) {
    if (path.empty()) return false;
    const std::string name = common::Folded(BaseName(path));
    return name == wanted || (!stem.empty() && name == stem);
  };
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(proc);
    if (entry == nullptr) break;
    if (!IsProcessEntry(entry->d_name)) continue;
    const std::string folder = std::string("/proc/") + entry->d_name;
    found = matches(ExecutablePath(folder)) || matches(FirstArgument(folder));
  }
  closedir(proc);
  return found;
}

std::string ProgramPath() { return ExecutablePath("/proc/self"); }

}  // namespace platform
