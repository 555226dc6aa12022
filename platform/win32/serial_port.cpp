// Serial ports on COM devices with overlapped I/O. The reader's wait is an overlapped read of one
// byte, which the port's time-outs end as soon as a byte is there; the byte is held for the next
// Read. It is waited for together with a manual-reset release event, so a release that comes
// before the wait starts still ends it. (A WaitCommEvent would do the same, but under Wine each
// pending one runs a helper thread that ends without leaving the loader's thread list, which
// corrupts that list: a later load of a library with thread-local data then crashes or hangs.)
#include "platform/serial_port.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/device_failure.h"

namespace platform {
namespace {

HANDLE ManualResetEvent() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

void CloseEvent(HANDLE& event) {
  if (event != nullptr) CloseHandle(event);
  event = nullptr;
}

// No byte is held.
constexpr int kNoByte = -1;
// How long the wait's read lasts before it is made again; any time below MAXDWORD, which the
// system refuses there.
constexpr DWORD kWaitReadTimeoutMs = 60000;

}  // namespace

struct SerialPort::Impl : common::DeviceFailure {
  HANDLE port = INVALID_HANDLE_VALUE;
  // Made with the object, so that ReleaseWait from any thread never meets a closed handle.
  HANDLE release = ManualResetEvent();
  HANDLE wait_done = ManualResetEvent();
  HANDLE read_done = ManualResetEvent();
  HANDLE write_done = ManualResetEvent();
  // The byte the wait read, until Read takes it or Purge drops it.
  std::atomic<int> held{kNoByte};
  std::atomic<int> wait_end{0};  // why waits end at once until the next Open; 0: they block
  int Waiting() {
    COMSTAT status{};
    DWORD errors = 0;
    if (!ClearCommError(port, &errors, &status)) return -1;
    return static_cast<int>(status.cbInQue) + (held.load() != kNoByte ? 1 : 0);
  }
  // Blocks until bytes wait (0) or the wait ends for good (the error).
  int WaitOnce();
};

int SerialPort::Impl::WaitOnce() {
  for (;;) {
    if (WaitForSingleObject(release, 0) == WAIT_OBJECT_0) return ERROR_OPERATION_ABORTED;
    const int before = Waiting();
    if (before < 0) return static_cast<int>(GetLastError());
    if (before > 0) return 0;
    uint8_t byte = 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = wait_done;
    ResetEvent(wait_done);
    DWORD count = 0;
    BOOL read = ReadFile(port, &byte, 1, &count, &overlapped);
    DWORD error = read ? ERROR_SUCCESS : GetLastError();
    // With the port's time-outs a live line keeps an empty read waiting: one that ends empty at
    // once finds the line gone, and waiting again would spin.
    if (read && count == 0) return ERROR_BROKEN_PIPE;
    if (!read && error == ERROR_IO_PENDING) {
      const HANDLE both[] = {release, wait_done};
      // This thread started the read, so CancelIo ends it; the block lives until it has.
      if (WaitForMultipleObjects(2, both, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
        CancelIo(port);
      }
      read = GetOverlappedResult(port, &overlapped, &count, TRUE);
      error = read ? ERROR_SUCCESS : GetLastError();
    }
    if (read && count == 1) {
      held = byte;
      return 0;
    }
    // A pending read that ended empty (its time-out, or a purge by another thread) is made
    // again; a release is seen at the top.
    if (read || error == ERROR_OPERATION_ABORTED) continue;
    Waiting();  // clears the line's error state
    return static_cast<int>(error);
  }
}

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() {
  Close();
  CloseEvent(impl_->release);
  CloseEvent(impl_->wait_done);
  CloseEvent(impl_->read_done);
  CloseEvent(impl_->write_done);
}

bool SerialPort::Open(int number) {
  if (IsOpen()) return impl_->Fail(ERROR_INVALID_PARAMETER);
  if (impl_->release == nullptr || impl_->wait_done == nullptr || impl_->read_done == nullptr ||
      impl_->write_done == nullptr) {
    return impl_->Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  char name[16];
  DeviceName(number, name, sizeof name);
  const HANDLE port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) return impl_->Fail(static_cast<int>(GetLastError()));
  ResetEvent(impl_->release);
  impl_->port = port;
  impl_->wait_end = 0;
  impl_->held = kNoByte;
  impl_->last_error = 0;
  return true;
}

bool SerialPort::Configure(const SerialLineSettings& settings) {
  if (!IsOpen()) return impl_->Fail(ERROR_INVALID_HANDLE);
  const HANDLE port = impl_->port;
  SetupComm(port, settings.in_queue, settings.out_queue);
  PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  // A read returns at once with what is queued, or, when nothing is, with the first byte that
  // comes (the wait's read); its time-out only makes the wait read again.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = kWaitReadTimeoutMs;
  timeouts.WriteTotalTimeoutMultiplier = settings.write_total_multiplier;
  timeouts.WriteTotalTimeoutConstant = settings.write_total_constant;
  SetCommTimeouts(port, &timeouts);

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port, &dcb)) return impl_->Fail(static_cast<int>(GetLastError()));
  dcb.BaudRate = settings.baud_rate;
  dcb.ByteSize = settings.byte_size;
  dcb.Parity = settings.parity;
  dcb.StopBits = settings.stop_bits;
  dcb.fParity = settings.parity_check ? 1 : 0;
  dcb.fBinary = settings.binary ? 1 : 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = settings.dtr_enable ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  dcb.fOutxCtsFlow = 0;
  dcb.fRtsControl = settings.rts_enable ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
  dcb.fInX = dcb.fOutX = settings.xon_xoff ? 1 : 0;
  dcb.XonChar = settings.xon_char;
  dcb.XoffChar = settings.xoff_char;
  dcb.XonLim = settings.xon_limit;
  dcb.XoffLim = settings.xoff_limit;
  if (!SetCommState(port, &dcb)) return impl_->Fail(static_cast<int>(GetLastError()));
  return true;
}

bool SerialPort::WaitForBytes() {
  if (!IsOpen()) return impl_->Fail(ERROR_INVALID_HANDLE);
  if (impl_->wait_end == 0) impl_->wait_end = impl_->WaitOnce();
  return impl_->wait_end == 0 || impl_->Fail(impl_->wait_end);
}

int SerialPort::BytesWaiting() {
  if (!IsOpen()) return impl_->FailCount(ERROR_INVALID_HANDLE);
  const int waiting = impl_->Waiting();
  return waiting >= 0 ? waiting : impl_->FailCount(static_cast<int>(GetLastError()));
}

int SerialPort::Read(void* buffer, int length) {
  if (!IsOpen()) return impl_->FailCount(ERROR_INVALID_HANDLE);
  if (length < 0 || (buffer == nullptr && length > 0)) {
    return impl_->FailCount(ERROR_INVALID_PARAMETER);
  }
  if (length == 0) return 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  int taken = 0;
  if (const int held = impl_->held.exchange(kNoByte); held != kNoByte) {
    bytes[taken++] = static_cast<uint8_t>(held);
  }
  // Only what is queued, so that the read never waits.
  const int waiting = impl_->Waiting();
  if (waiting < 0) {
    return taken > 0 ? taken : impl_->FailCount(static_cast<int>(GetLastError()));
  }
  const int wanted = waiting < length - taken ? waiting : length - taken;
  if (wanted == 0) return taken;
  OVERLAPPED overlapped{};
  overlapped.hEvent = impl_->read_done;
  ResetEvent(impl_->read_done);
  DWORD count = 0;
  if (!ReadFile(impl_->port, bytes + taken, static_cast<DWORD>(wanted), &count, &overlapped) &&
      (GetLastError() != ERROR_IO_PENDING ||
       !GetOverlappedResult(impl_->port, &overlapped, &count, TRUE))) {
    const int error = static_cast<int>(GetLastError());
    impl_->Waiting();  // clears the line's error state
    // The held byte is the caller's all the same; the failure shows at the next call.
    return taken > 0 ? taken : impl_->FailCount(error);
  }
  return taken + static_cast<int>(count);
}

void SerialPort::ReleaseWait() {
  if (impl_->release != nullptr) SetEvent(impl_->release);
}

SerialPort::WriteResult SerialPort::Write(const void* data, int length, uint32_t timeout_ms) {
  if (!IsOpen()) {
    impl_->last_error = ERROR_INVALID_HANDLE;
    return WriteResult::kFailed;
  }
  if (length < 0 || (data == nullptr && length > 0)) {
    impl_->last_error = ERROR_INVALID_PARAMETER;
    return WriteResult::kFailed;
  }
  OVERLAPPED overlapped{};
  overlapped.hEvent = impl_->write_done;
  ResetEvent(impl_->write_done);
  DWORD written = 0;
  if (WriteFile(impl_->port, data, static_cast<DWORD>(length), &written, &overlapped)) {
    return WriteResult::kDone;
  }
  if (GetLastError() != ERROR_IO_PENDING) {
    impl_->last_error = static_cast<int>(GetLastError());
    impl_->Waiting();
    return WriteResult::kFailed;
  }
  if (WaitForSingleObject(impl_->write_done, timeout_ms) != WAIT_OBJECT_0) {
    // This thread started the write, so CancelIo ends it; the block lives until it has.
    CancelIo(impl_->port);
    GetOverlappedResult(impl_->port, &overlapped, &written, TRUE);
    return WriteResult::kTimedOut;
  }
  if (!GetOverlappedResult(impl_->port, &overlapped, &written, FALSE)) {
    impl_->last_error = static_cast<int>(GetLastError());
    impl_->Waiting();
    return WriteResult::kFailed;
  }
  return WriteResult::kDone;
}

void SerialPort::Purge() {
  if (IsOpen()) {
    PurgeComm(impl_->port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    impl_->held = kNoByte;
  }
}

void SerialPort::DropDtr() {
  if (IsOpen()) EscapeCommFunction(impl_->port, CLRDTR);
}

void SerialPort::Close() {
  if (!IsOpen()) return;
  ReleaseWait();
  CloseHandle(impl_->port);
  impl_->port = INVALID_HANDLE_VALUE;
}

bool SerialPort::IsOpen() const { return impl_->port != INVALID_HANDLE_VALUE; }

int SerialPort::LastError() const { return impl_->last_error; }

}  // namespace platform
