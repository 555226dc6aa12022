// Controls of the sim backend, for tests: the virtual clock, the captured output, the world reset,
// the in-memory network's behaviour and the serial lines. Only the sim backend provides these.
//
// Virtual time moves only when every thread the sim knows of (the threads that called into the
// sim, and those started with platform::Thread) is idle: sleeping, waiting for messages, blocked
// in a cross-thread Send or a Join, or in a serial port's wait or held write. It then jumps to
// the earliest deadline or network event.
// Network deliveries happen as events at a later virtual time, never inside the call that sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/failure_point.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "platform/socket.h"

namespace platform::sim {

// The tick count of a fresh world: a few seconds before the 32-bit tick count wraps.
inline constexpr uint32_t kStartTick = 0xFFFFFFFFu - 4999u;

// Starts a fresh world: clock at kStartTick, local time at `local_time`, no windows, timers,
// sockets, socket faults, message names, running processes or captured output; the defaults of the
// controls below. Call between tests, with no platform object alive.
void Reset(const LocalTime& local_time = {2024, 6, 5, 14, 5, 9, 0, 3});

// Virtual milliseconds since the last Reset (64-bit, never wraps).
uint64_t Now();

// Sets the local date and time that LocalNow reports from now on (it advances with the clock).
void SetLocalTime(const LocalTime& local_time);

// Debug output lines and message boxes ("caption: text") captured since the last Reset or take.
std::vector<std::string> TakeDebugOutput();
std::vector<std::string> TakeMessageBoxes();

// Makes SocketStartup fail (true) or succeed (false, the default).
void SetSocketStartupFails(bool fails);

// One-way delay of the in-memory network, in virtual ms (default 1, at least 1).
void SetNetworkLatency(uint32_t ms);

// Socket calls that a test can make fail. kReceive covers Receive and ReceiveFrom, kSend covers
// Send and SendTo.
enum class SocketCall { kCreate, kListen, kAccept, kSetOption, kReceive, kSend };

// A failure of the next `count` calls of `call` that match, after `pass_first` of them have
// gone through: on sockets bound to local port `port` (for kCreate, the port asked for; an
// accepted connection has its listener's port; 0: any socket) and, for kSetOption, setting
// `option` (none: any option).
struct SocketFault {
  SocketCall call;
  int error;  // what SocketLastError then reports: a platform::SocketError value, not 0
  uint32_t count = 1;
  uint16_t port = 0;
  std::optional<AsyncSocket::Option> option = std::nullopt;
  uint32_t pass_first = 0;
};

// Adds `fault` to those in force; a call that several match uses up the oldest first. A failed
// call changes nothing: no socket is made or bound, no byte is taken or sent, and a read or
// accept notification follows again while data or a connection waits, as after a would-block.
void FailSocketCalls(const SocketFault& fault);

// Makes each stream Send take at most `bytes` of what it is given (0, the default: all). A send
// cut short is followed by a write notification once its bytes have crossed the network.
void SetStreamSendLimit(uint32_t bytes);

// The executable file names of the processes that ProcessRunning sees running from now on
// (none after Reset), compared without case.
void SetRunningProcesses(std::vector<std::string> exe_names);

// What the world holds now, for checks that a component leaves nothing behind: threads started
// with platform::Thread and not yet joined, sockets, windows (a window's timers go with it), PC
// ends of serial ports open, and files open on USB devices.
struct Holdings {
  size_t threads = 0;
  size_t sockets = 0;
  size_t windows = 0;
  size_t serial_ports = 0;
  size_t usb_files = 0;

  bool operator==(const Holdings&) const = default;
};
Holdings Held();
// Ctrl-C as the user's key gives it: a living InterruptWatch notes it (without one, nothing
// happens, where a real console would end the process).
void RaiseInterrupt();
// The width of the terminal that standard error goes to from now on; none (after Reset): not
// a terminal.
void SetErrorTerminalColumns(std::optional<uint32_t> columns);

// The event trace of this world: one line per dispatched message, timer, socket notification and
// network delivery, with its virtual time. Two runs of the same test give the same trace.
std::vector<std::string> Trace();

// ---- The call sweep ----

// The platform calls that can fail on a real system (common/failure_point.h): socket create,
// listen, accept, option, send and receive; file open, read and write; thread start (Start and
// Resume); registry open and read; library load and resolve; serial open, configure, wait, read
// and write; USB find, open, read and write.
using FailableCall = common::FailableCall;
const char* CallName(FailableCall call);

struct CallSweep {
  // The calls to fail, by their number in the order counted (1: the first).
  std::vector<uint32_t> fail = {};
  // Socket calls count only on sockets bound to one of these local ports (for a create, the
  // port asked for; an accepted connection has its listener's), so that a test's own peers are
  // left out; empty: every socket.
  std::vector<uint16_t> socket_ports = {};
  // Only calls of these kinds count; empty: every kind.
  std::vector<FailableCall> kinds = {};
};

// From now on, counts every failable call, on any thread, and fails those `sweep` names the way
// the real system's call fails: a socket call with kSocketErrorAddressInUse (create),
// kSocketErrorNoBuffers (listen, send), kSocketErrorConnectionReset (accept, receive) or
// kSocketErrorInvalidArgument (option), each as a fault of FailSocketCalls does; a file open,
// read or write with errno EACCES, EIO or ENOSPC; a thread that is not made; a registry key or
// value that cannot be read; a library that does not load ("Too many open files") or an export
// not found; a serial port open with kDeviceErrorAccessDenied, its other calls with
// kDeviceErrorUnmapped (the device not functioning); a USB device interface that cannot be read
// (kFailed), an open with kDeviceErrorAccessDenied, a read or write with kDeviceErrorUnmapped.
// Replaces a sweep in force; Reset ends it.
void StartCallSweep(CallSweep sweep);
// Ends the sweep: the calls it counted, in order.
std::vector<FailableCall> EndCallSweep();

// ---- Serial lines ----

// The VCI's end of serial port `number`: while it lives, SerialPort::Open(number) opens the PC's
// end. A line made again for the same number replaces the old one, whose controls then do
// nothing; a port open on a line that goes sees a hang-up. The line's controls may be used from
// any thread; Reset ends every line.
class SerialLine {
 public:
  explicit SerialLine(int number);
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // Sends `bytes` to the PC: they arrive at the port one network latency later, all in one
  // arrival, and wait there to be read. Bytes that arrive while the port is closed or the line
  // is dropped are lost, as on a real line.
  void Write(std::span<const uint8_t> bytes);
  // What the PC wrote that has arrived here, taken from the line.
  std::vector<uint8_t> Take();
  // Called once for each arrival of the PC's bytes, inside a pump of the thread that made this
  // line (none: no call, the default).
  void SetReadable(std::function<void()> readable);

  // Faults. The next `count` bytes this end writes never arrive.
  void LoseNextBytes(size_t count);
  // Hangs up the line: the PC's waits, reads and writes fail with kDeviceErrorBrokenPipe until it
  // closes the port; it may then open it again.
  void Drop();
  // While held, this end takes nothing, as a device that stops the flow: the PC's writes wait
  // and time out. Bytes already on their way still arrive.
  void Hold(bool held);

  // What the PC did: whether it has the port open, the settings it last applied (none before
  // its first Configure), its DTR line, and how many purges it made (Configure's included).
  bool PortOpen() const;
  std::optional<SerialLineSettings> Settings() const;
  bool Dtr() const;
  uint32_t Purges() const;

 private:
  int number_;
  uint64_t id_;
};

// ---- USB devices ----

// A USB device a test plugs in. While plugged it is present: FindDeviceInterface lists it
// under its interface class, after the devices of that class plugged before it, and DeviceFile
// opens its device path and its pipes (the device path, "\" and the pipe name). A pipe carries
// bytes one way: the device's Write to a pipe to the host reaches the host's Read one network
// latency later; what the host writes to a pipe from the host arrives one latency later for
// Take, and the readable callback then runs in a pump of the thread that made the device.
// Made, used and destroyed on that one thread; two devices of one class need different names.
// Reset forgets every device.
class UsbDevice {
 public:
  enum class Direction { kToHost, kFromHost };
  struct Pipe {
    const char* name;
    Direction direction;
  };

  // Unplugged. The default pipes are the VCI's: PIPE00 to the host, PIPE01 from it.
  UsbDevice(const char* interface_class, const char* name,
            std::initializer_list<Pipe> pipes = {{"PIPE00", Direction::kToHost},
                                                 {"PIPE01", Direction::kFromHost}});
  ~UsbDevice();  // Unplugs.
  UsbDevice(const UsbDevice&) = delete;
  UsbDevice& operator=(const UsbDevice&) = delete;

  // Present from now on, with empty pipes. Does nothing when plugged.
  void Plug();
  // Gone: a host Read blocked on it ends with kDeviceErrorBrokenPipe, and every file the host
  // opened on it fails from now on (reads kDeviceErrorBrokenPipe, writes kDeviceErrorNoData),
  // even after a new Plug; bytes under way and not yet read or taken are lost.
  void Unplug();
  bool Plugged() const;
  // "\\?\usb#<name>#<interface class>", padded to SetPathLength.
  std::string Path() const;

  // Sends `bytes` to the host on pipe `pipe`. False, sending nothing, when unplugged or when
  // the device has no such pipe to the host.
  bool Write(const char* pipe, std::span<const uint8_t> bytes);
  // Takes up to `buffer.size()` of the bytes that arrived from the host on `pipe`: their count
  // (0 for a pipe to the host).
  size_t Take(const char* pipe, std::span<uint8_t> buffer);
  // Runs `readable` with the pipe's name whenever bytes have arrived from the host and wait to be
  // taken; none: no callback.
  void SetReadable(std::function<void(const char* pipe)> readable);

  // Faults. Opening `pipe` (nullptr: the device path itself) fails with `error` (a
  // platform::DeviceError value) until set again with 0.
  void FailOpen(const char* pipe, int error);
  // FindDeviceInterface answers kFailed at this device's index while set.
  void SetPathUnreadable(bool unreadable);
  // Pads the device path to `length` characters; a length below its natural one leaves it so.
  void SetPathLength(size_t length);

 private:
  uint64_t id_;
};

}  // namespace platform::sim
