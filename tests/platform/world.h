// What differs between the backends under test. Each suite binary links exactly one
// world_<backend>.cpp, so the tests themselves read the same for every backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace suite::world {

// Brings the backend to a known state; runs before every test.
void Reset();

// What the suite's main returns for the tests' `status`: on Windows once no thread of the process
// is still in its start-up (test_support/threads_started.h).
int Finish(int status);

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

// The command line that std::system runs to start `argv` (program first) with each argument
// passed through unchanged.
std::string ShellCommand(const std::vector<std::string>& argv);

// `command` (from ShellCommand) with its standard output and standard error going to the file
// `path`, whose name holds no blank.
std::string WithOutputTo(const std::string& command, const std::string& path);

// ---- the console ----

// Ctrl-C for this process, as the user's key gives it; false, with `why`, when this run cannot
// give it (win32 without a console).
bool RaiseInterrupt(std::string* why);
// Makes standard error a terminal of `columns` (none: not a terminal); false when the backend
// cannot (only the sim can).
bool SetErrorTerminal(std::optional<uint32_t> columns);

// The far end of the serial port that the serial tests use: the VCI's side of the line. Used
// by the test's main thread.
class SerialPeer {
 public:
  virtual ~SerialPeer() = default;
  // Sends all of `bytes` to the port; false when the line did not take them in time.
  virtual bool Send(const std::string& bytes) = 0;
  // What the port sent, once `count` bytes have come or the patience ran out.
  virtual std::string Receive(size_t count) = 0;
  // From now on this end takes nothing, so that a write of kStallBytes times out.
  virtual void Stall() = 0;
  // Hangs up the line; false when this backend's line cannot.
  virtual bool HangUp() = 0;
};

// More than the buffers between the two ends hold.
inline constexpr size_t kStallBytes = 1 << 20;

// The number of the serial port under test and its far end; null, with `why`, when this run has
// no such line (a test run without the mapping that scripts/test sets up).
std::unique_ptr<SerialPeer> MakeSerialPeer(int* port, std::string* why);
// ---- USB devices ----

// A USB device interface that a test makes appear and go, with the pipes PIPE00 (to the host)
// and PIPE01 (from the host): posix, a folder of FIFOs below NOXA_USB_ROOT whose device ends the
// test's thread holds; sim, a plugged sim::UsbDevice. Used on the thread that made it.
class UsbTestDevice {
 public:
  virtual ~UsbTestDevice() = default;
  virtual std::string Path() const = 0;
  // Sends to the host on PIPE00.
  virtual bool Send(const std::string& bytes) = 0;
  // What the host wrote on PIPE01 and has arrived since the last call.
  virtual std::string Received() = 0;
  // The device goes away.
  virtual void Remove() = 0;
};

// Whether the backend lets a test make USB devices (not win32).
bool UsbTestDevices();
// A device named `name` of `interface_class`; fails the test and answers nullptr when it cannot
// be made.
std::unique_ptr<UsbTestDevice> MakeUsbDevice(const char* interface_class, const char* name);

// Registers the pass-thru device `device` with the value FunctionLibrary `function_library`
// (on Linux, its description file; on Windows, its registry key). True when that worked.
bool RegisterPassThruDevice(const std::string& device, const std::string& function_library);
void UnregisterPassThruDevice(const std::string& device);

}  // namespace suite::world
