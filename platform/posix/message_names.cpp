// Registered message names shared by the user's processes: the file `<runtime_dir>/messages`
// lists one name per line, and a name's id is 0xC000 + its line index. The file is read and
// extended under an exclusive flock(), so two processes never give one name two ids.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "common/folded.h"
#include "common/process_state.h"
#include "platform/settings.h"
#include "platform/window.h"
#include "posix/io.h"
#include "posix/posix.h"

namespace platform {
namespace {

constexpr uint32_t kFirstId = 0xC000;
constexpr uint32_t kLastId = 0xFFFF;

// The ids this process has looked up, for the runtime folder they came from.
struct NameCache {
  std::mutex lock;
  std::string runtime_dir;
  std::map<std::string, uint32_t> ids;
};

NameCache& TheCache() {
  static NameCache* cache = common::KeptUntilRelease(new NameCache);
  return *cache;
}

bool ReadAll(int fd, std::string* text) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buffer, static_cast<size_t>(n));
  }
}

// The id of `name` in the registry file, added at its end when missing; 0 on failure. A line
// cut short by a process that died while writing still counts as a line, so every reader
// numbers the lines alike.
uint32_t LookUp(const std::string& folder, const std::string& name, const std::string& folded) {
  const int fd =
      open((folder + "/messages").c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  int locked;
  do {
    locked = flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  std::string text;
  uint32_t id = 0;
  if (locked == 0 && ReadAll(fd, &text)) {
    uint32_t index = 0;
    size_t start = 0;
    while (start < text.size() && id == 0) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (common::Folded(text.substr(start, end - start)) == folded) id = kFirstId + index;
      ++index;
      start = end + 1;
    }
    if (id == 0 && kFirstId + index <= kLastId) {
      const std::string line = (text.empty() || text.back() == '\n' ? "" : "\n") + name + "\n";
      if (posix::WriteAll(fd, line.data(), line.size())) id = kFirstId + index;
    }
  }
  close(fd);  // releases the lock
  return id;
}

}  // namespace

uint32_t RegisterMessageName(const char* name) {
  if (name == nullptr || *name == '\0' || std::strpbrk(name, "\r\n") != nullptr) return 0;
  const std::string folded = common::Folded(name);
  NameCache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.lock);
  const std::string& runtime_dir = GetSettings().runtime_dir;
  if (cache.runtime_dir != runtime_dir) {
    cache.ids.clear();
    cache.runtime_dir = runtime_dir;
  }
  const auto cached = cache.ids.find(folded);
  if (cached != cache.ids.end()) return cached->second;
  const std::string folder = posix::RuntimeFolder(nullptr);
  if (folder.empty()) return 0;
  const uint32_t id = LookUp(folder, name, folded);
  if (id != 0) cache.ids.emplace(folded, id);
  return id;
}

}  // namespace platform
