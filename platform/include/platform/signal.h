// The operating system's requests to end a program (Ctrl-C, a service manager's stop), turned
// into a window message so that a program's message loop ends cleanly. Posix backend only.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

class Window;

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();  // Stops watching; the requests then end the process again.
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // From now on SIGINT and SIGTERM no longer end the process: each posts `message` to `window`
  // (wparam the signal number). Call on the main thread before any other thread starts, since
  // only threads started afterwards leave the requests to the watcher. `window` must outlive
  // this object. False when the watcher cannot start.
  bool Start(Window& window, uint32_t message);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
