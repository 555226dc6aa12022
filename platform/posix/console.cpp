// Ctrl-C is SIGINT, noted by a handler in a lock-free flag; the terminal is asked for its size.
#include "platform/console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace {

// Set by the signal handler, which may touch nothing but a lock-free atomic.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
struct sigaction g_previous {};

void OnInterrupt(int) { g_interrupted.store(true); }

constexpr uint32_t kDefaultColumns = 80;

}  // namespace

InterruptWatch::InterruptWatch() {
  g_interrupted.store(false);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait in progress returns early, and its caller looks at the flag sooner.
  sigaction(SIGINT, &action, &g_previous);
}

InterruptWatch::~InterruptWatch() { sigaction(SIGINT, &g_previous, nullptr); }

bool InterruptWatch::Requested() const { return g_interrupted.load(); }

std::optional<uint32_t> ErrorTerminalColumns() {
  if (isatty(STDERR_FILENO) == 0) return std::nullopt;
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultColumns;
  return size.ws_col;
}

}  // namespace platform
