// The per-user runtime folder that holds the named mutexes, the message names and the broadcast
// sockets shared by the system's processes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/settings.h"
#include "posix/posix.h"

namespace platform::posix {

std::string RuntimeFolder(const char* name) {
  std::string path = GetSettings().runtime_dir;
  if (path.empty()) path = "/tmp/noxa-" + std::to_string(getuid());
  if (name != nullptr) path = path + "/" + name;
  for (size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '/') continue;
    const std::string part = path.substr(0, end);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return "";
  }
  return path;
}

}  // namespace platform::posix
