// Byte-stream devices: serial lines (a tty, or the far end of a pseudo-terminal pair) and the
// pipes of a USB device interface (usb.h), with notifications in the manner of the asynchronous
// sockets (socket.h).
//
// A stream is non-blocking. Its notifications (OnReceive, OnSend, OnClose) are delivered on the
// thread that opened it, inside that thread's PumpMessages, with the error code of the event (0
// when none). A read notification is not repeated until Read ran again, a send notification
// comes once after a Write that could not take everything, and a close notification comes once;
// after it the stream notifies nothing more and waits for Close.
//
// Backends: posix, on file descriptors that the opening thread's wait polls together with its
// sockets. The win32 and sim backends do not offer it yet; nothing that links them uses it (the
// simulator's serial and USB links live in their own files, which only its posix program links).
//
// The driver's serial port and USB pipes do not use these streams: they are read by threads of
// their own that block (serial_port.h, usb.h). These streams serve programs with a message loop,
// such as the simulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/device_error.h"

namespace platform {

class ByteStream {
 public:
  enum class Direction { kIn, kOut };
  // Which end of a pipe this is. The device's own end keeps the pipe alive while hosts open and
  // close theirs: the other side closing is not the end of the stream, and what is written
  // waits in the pipe until someone reads it. A host's end sees the device go: its reads end
  // with a close notification and kDeviceErrorBrokenPipe, its writes fail with
  // kDeviceErrorNoData.
  enum class PipeEnd { kDevice, kHost };

  ByteStream();
  virtual ~ByteStream();  // Closes the stream.
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  // Opens the serial line at `path` (a tty device or a pseudo-terminal's path) for reading and
  // writing, raw, 115200 baud, 8 data bits, no parity, 1 stop bit, no flow control, for the
  // calling thread. False on failure (LastError): kDeviceErrorNotSupported when `path` is no
  // serial line. Does not block.
  bool OpenSerialLine(const char* path);

  // Makes a new pseudo-terminal pair, raw like a serial line above, and opens this stream on its
  // near end for the calling thread. Another program opens the far end as a serial line at the
  // path written to `far_path` (at most `far_path_size` bytes with the terminating zero). The
  // stream holds the far end open itself while it lives, so the pair survives that program
  // opening and closing it; bytes written before anyone reads wait in the line's queue. False
  // on failure (LastError).
  bool OpenPseudoTerminal(char* far_path, size_t far_path_size);

  // Opens the FIFO at `path` in one direction, as the given end, for the calling thread. False
  // on failure (LastError): kDeviceErrorNotConnected for a host's output end that no device
  // reads.
  bool OpenPipe(const char* path, Direction direction, PipeEnd end);

  // Takes up to `length` bytes that are waiting. Returns their count, 0 when none are waiting,
  // or kDeviceFailed (kDeviceErrorBrokenPipe at the end of the stream). Re-enables the read
  // notification. Owner thread.
  int Read(void* buffer, int length);
  // Writes what the device takes now: returns the count (fewer than `length`, even 0, when it
  // is full; OnSend follows once it has room) or kDeviceFailed. Owner thread.
  int Write(const void* data, int length);

  void Close();  // No notification follows. Does nothing when not open. Owner thread.
  bool IsOpen() const;
  // The error of this stream's last failed operation.
  int LastError() const;

 protected:
  virtual void OnReceive(int error);  // bytes are waiting
  virtual void OnSend(int error);     // room again after a short write
  virtual void OnClose(int error);    // the line hung up or the other end of the pipe went

 public:
  struct Impl;

 private:
  friend struct StreamDispatch;
  enum Event : uint32_t { kEventReceive = 1, kEventSend = 2, kEventClose = 4 };
  // Runs the handler of one notification; the backends deliver every notification through this.
  void Notify(uint32_t event, int error);

  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
