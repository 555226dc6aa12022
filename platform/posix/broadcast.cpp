// Broadcasts to the top-level windows of every process of the user. Each thread with a top-level
// window binds a datagram socket `<runtime_dir>/broadcast/<pid>-<tid>` that its waiter polls; a
// broadcast is one datagram to one socket of each other process (whose thread posts it to all of
// that process's top-level windows, so each window gets it once) and a direct post here.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/process_state.h"
#include "platform/debug.h"
#include "platform/window.h"
#include "posix/posix.h"

namespace platform {
namespace {

struct BroadcastDatagram {
  uint32_t message;
  uint32_t reserved;
  uint64_t wparam;
  int64_t lparam;
};

// How long a send waits for room in a receiver that has fallen behind before it gives up.
constexpr int kSendTimeoutMs = 1000;
// Datagrams taken per poll; more wait for the next pass.
constexpr size_t kDatagramsPerPass = 16;

bool ToUnixAddress(const std::string& path, sockaddr_un* out) {
  *out = sockaddr_un{};
  out->sun_family = AF_UNIX;
  if (path.size() >= sizeof out->sun_path) {
    DebugOutput(("broadcast: socket path too long: " + path).c_str());
    return false;
  }
  std::memcpy(out->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The sockets still bound at exit are removed then, whichever threads still run, or when a
// library that holds this code releases the platform's state, which comes first at its unload.
struct BoundPaths {
  ~BoundPaths();
  void RemoveAll() {
    std::lock_guard<std::mutex> hold(lock);
    for (const std::string& path : paths) unlink(path.c_str());
    paths.clear();
  }
  std::mutex lock;
  std::vector<std::string> paths;
};

// Null once released.
BoundPaths* g_bound_paths = nullptr;

BoundPaths::~BoundPaths() {
  RemoveAll();
  g_bound_paths = nullptr;
}

BoundPaths& TheBoundPaths() {
  static BoundPaths* bound = g_bound_paths = common::KeptUntilRelease(new BoundPaths);
  return *bound;
}

// Removes the bound paths when the process exits. A static's destructor, unlike an atexit
// handler, belongs to the library that holds it, so that it runs at its unload rather than later
// into code that is gone (sanitizer runtimes keep atexit handlers past an unload).
struct RemoveBoundPathsAtExit {
  ~RemoveBoundPathsAtExit() {
    if (g_bound_paths != nullptr) g_bound_paths->RemoveAll();
  }
};

struct Peer {
  long pid;
  long tid;
  std::string path;
};

// The broadcast sockets in `folder` of processes other than this one, in (pid, tid) order.
std::vector<Peer> OtherProcesses(const std::string& folder) {
  std::vector<Peer> peers;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return peers;
  const long self = getpid();
  while (const dirent* entry = readdir(dir)) {
    long pid = 0;
    long tid = 0;
    char rest = 0;
    if (std::sscanf(entry->d_name, "%ld-%ld%c", &pid, &tid, &rest) != 2 || pid == self) continue;
    peers.push_back({pid, tid, folder + "/" + entry->d_name});
  }
  closedir(dir);
  std::sort(peers.begin(), peers.end(), [](const Peer& a, const Peer& b) {
    return a.pid != b.pid ? a.pid < b.pid : a.tid < b.tid;
  });
  return peers;
}

}  // namespace

namespace posix {

std::string BroadcastSocketPath() {
  const std::string folder = RuntimeFolder("broadcast");
  if (folder.empty()) {
    DebugOutput("broadcast: no runtime folder");
    return "";
  }
  return folder + "/" + std::to_string(getpid()) + "-" + std::to_string(gettid());
}

int OpenBroadcastSocket(const std::string& path) {
  sockaddr_un address;
  if (!ToUnixAddress(path, &address)) return -1;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  unlink(path.c_str());  // left by an earlier process with the same ids
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    DebugOutput(("broadcast: cannot bind " + path + ": " + ErrnoName(errno)).c_str());
    close(fd);
    return -1;
  }
  BoundPaths& bound = TheBoundPaths();
  std::lock_guard<std::mutex> lock(bound.lock);
  static RemoveBoundPathsAtExit remove_at_exit;
  bound.paths.push_back(path);
  return fd;
}

void CloseBroadcastSocket(int fd, const std::string& path) {
  close(fd);
  unlink(path.c_str());
  BoundPaths& bound = TheBoundPaths();
  std::lock_guard<std::mutex> lock(bound.lock);
  std::erase(bound.paths, path);
}

void DeliverBroadcasts(std::unique_lock<std::mutex>& lock, int fd) {
  BroadcastDatagram received[kDatagramsPerPass];
  size_t count = 0;
  while (count < kDatagramsPerPass) {
    char buffer[sizeof(BroadcastDatagram) + 1];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (static_cast<size_t>(n) != sizeof(BroadcastDatagram)) continue;  // not one of ours
    std::memcpy(&received[count++], buffer, sizeof(BroadcastDatagram));
  }
  if (count == 0) return;
  lock.unlock();
  for (size_t i = 0; i < count; ++i) {
    common::PostToTopLevelWindows(received[i].message, static_cast<uintptr_t>(received[i].wparam),
                                  static_cast<intptr_t>(received[i].lparam));
  }
  lock.lock();
}

}  // namespace posix

bool BroadcastPost(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const timeval timeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const BroadcastDatagram datagram{message, 0, static_cast<uint64_t>(wparam),
                                   static_cast<int64_t>(lparam)};
  long reached = 0;  // the last process that got it
  for (const Peer& peer : OtherProcesses(posix::RuntimeFolder("broadcast"))) {
    sockaddr_un address;
    if (peer.pid == reached || !ToUnixAddress(peer.path, &address)) continue;
    const ssize_t n = sendto(fd, &datagram, sizeof datagram, MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (n == static_cast<ssize_t>(sizeof datagram)) {
      reached = peer.pid;
    } else if (errno == ECONNREFUSED || errno == ENOENT) {
      unlink(peer.path.c_str());  // its process or thread is gone
    } else {
      DebugOutput(("broadcast: not sent to " + peer.path + ": " + posix::ErrnoName(errno)).c_str());
    }
  }
  close(fd);
  common::PostToTopLevelWindows(message, wparam, lparam);
  return true;
}

}  // namespace platform
