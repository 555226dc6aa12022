// Serial ports as the driver uses them: a port opened by its number with full line settings, a
// reader thread that blocks until bytes arrive and takes what is waiting, writes that complete or
// give up within a time-out, and a close that releases the reader.
//
// Port numbers name devices as the system does: "COM1" to "COM9", "\\.\COM10" on. win32: that
// COM device with overlapped I/O; posix: the device of the setting NOXA_COM<n> (default
// /dev/ttyS<n-1>), with termios; sim: the in-memory line that a test made for that number
// (platform/sim.h), whose other end is the test's.
//
// One thread opens, configures, writes and closes; one reader thread may meanwhile wait, look at
// what is waiting and read. Close only after the reader has left its wait (ReleaseWait, then the
// reader's end), so that the reader never works on a closed port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/device_error.h"

namespace platform {

// The line settings, in the terms of the Windows device control block and time-outs.
struct SerialLineSettings {
  uint32_t baud_rate = 115200;
  uint8_t byte_size = 8;
  uint8_t parity = 0;        // 0 none, 1 odd, 2 even
  uint8_t stop_bits = 0;     // 0 one, 1 one and a half, 2 two
  bool parity_check = true;  // the parity-check switch (fParity)
  bool binary = true;
  bool dtr_enable = true;  // DTR on, no DSR flow control
  bool rts_enable = true;  // RTS on, no CTS flow control
  bool xon_xoff = false;   // in and out
  char xon_char = 0x11;
  char xoff_char = 0x13;
  uint16_t xon_limit = 100;
  uint16_t xoff_limit = 100;
  uint32_t in_queue = 16384;  // the driver's queue sizes
  uint32_t out_queue = 16384;
  // Time-outs: reads return at once with what is queued (interval MAXDWORD, totals 0).
  uint32_t write_total_multiplier = 230400;
  uint32_t write_total_constant = 0;
};

class SerialPort {
 public:
  enum class WriteResult { kDone, kFailed, kTimedOut };

  SerialPort();
  ~SerialPort();  // Closes the port.
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // The device name of port `number` (1 to 255) as the system spells it: "COM9", "\\.\COM10".
  // Writes at most `size` bytes with the terminating zero.
  static void DeviceName(int number, char* name, size_t size);

  // Opens port `number` for reading and writing, not shared. False on failure, with LastError
  // (a Windows system error number: 2 for a port that does not exist). Not while open.
  bool Open(int number);
  // Applies `settings`: the event mask of received bytes, the queue sizes, a purge of both
  // directions, the time-outs and the line settings, in that order. False when the line
  // settings could not be applied (LastError); the port stays open.
  bool Configure(const SerialLineSettings& settings);

  // Reader thread: blocks until at least one byte is waiting (true), or until ReleaseWait or a
  // failure of the line (false). Never spins. False means: stop reading. It is final until the
  // port is opened again: every later wait returns false at once, with LastError
  // kDeviceErrorOperationAborted after a release, kDeviceErrorBrokenPipe after a hang-up (the
  // line's reads and writes then fail too), or the error of another failure.
  bool WaitForBytes();
  // The number of bytes waiting, or kDeviceFailed. Also clears the line's error
  // state, as the Windows ClearCommError does.
  int BytesWaiting();
  // Takes up to `length` of the bytes that are waiting, without blocking: their count, 0 when
  // none wait, or kDeviceFailed.
  int Read(void* buffer, int length);
  // Ends a WaitForBytes of the reader thread, now and until the port is opened again. Any
  // thread.
  void ReleaseWait();

  // Writes all `length` bytes, waiting at most `timeout_ms` for the line to take them: kDone,
  // kFailed at once (LastError), or kTimedOut (what was not taken by then is dropped).
  WriteResult Write(const void* data, int length, uint32_t timeout_ms);
  // Discards what is queued in both directions.
  void Purge();
  // Drops the DTR line.
  void DropDtr();

  // Closes the port; does nothing when not open. Releases a wait first.
  void Close();
  bool IsOpen() const;
  int LastError() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
