// The console of a command-line program: Ctrl-C taken as a request that the program looks at,
// and the width of the terminal that standard error goes to (for a progress line).
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// While one lives, Ctrl-C (SIGINT on Linux; the console's Ctrl-C and Ctrl-Break on Windows) no
// longer ends the process: it is noted, and Requested() says so. At most one lives at a time;
// the main thread makes and destroys it. Destroying it gives Ctrl-C its default action back.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Whether Ctrl-C came since this watch began. Any thread; never blocks.
  bool Requested() const;
};

// The columns of the terminal that standard error writes to, or none when standard error is
// not a terminal (a file, a pipe); 80 for a terminal that does not tell its width. Any thread;
// never blocks.
std::optional<uint32_t> ErrorTerminalColumns();

}  // namespace platform
