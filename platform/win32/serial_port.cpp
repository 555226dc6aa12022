// Serial ports on COM devices with overlapped I/O. The reader's wait is an overlapped
// WaitCommEvent on an event of its own, waited together with a manual-reset release event, so a
// release that comes before the wait starts still ends it.
#include "platform/serial_port.h"

#include <windows.h>

#include <atomic>
#include <memory>

#include "common/device_failure.h"
#include "common/process_state.h"

namespace platform {
namespace {

HANDLE ManualResetEvent() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

void CloseEvent(HANDLE& event) {
  if (event != nullptr) CloseHandle(event);
  event = nullptr;
}

}  // namespace

struct SerialPort::Impl : common::DeviceFailure {
  HANDLE port = INVALID_HANDLE_VALUE;
  // Made with the object, so that ReleaseWait from any thread never meets a closed handle.
  HANDLE release = ManualResetEvent();
  // What a pending WaitCommEvent writes to when it ends, kept off the stack so that a wait given
  // up can keep it (see EndPendingWait).
  struct WaitBlock {
    WaitBlock() = default;
    ~WaitBlock() { CloseEvent(done); }
    WaitBlock(const WaitBlock&) = delete;
    WaitBlock& operator=(const WaitBlock&) = delete;
    OVERLAPPED overlapped{};
    DWORD mask = 0;
    HANDLE done = ManualResetEvent();
  };
  std::unique_ptr<WaitBlock> wait_block = std::make_unique<WaitBlock>();
  HANDLE read_done = ManualResetEvent();
  HANDLE write_done = ManualResetEvent();
  std::atomic<int> wait_end{0};  // why waits end at once until the next Open; 0: they block
  int Waiting() {
    COMSTAT status{};
    DWORD errors = 0;
    return ClearCommError(port, &errors, &status) ? static_cast<int>(status.cbInQue) : -1;
  }
  // Blocks until bytes wait (0) or the wait ends for good (the error).
  int WaitOnce();
  // Ends the pending WaitCommEvent of the wait block.
  bool EndPendingWait();
};

// A new event mask ends a pending wait (Wine's wait does not heed CancelIo). Wine's wait takes
// the mask it compares with when it begins, which may come after the change when the system is
// busy, so the mask is changed again until the wait has ended, each time after a short wait for
// it. While the loader unloads the library that may never happen: Wine's wait may need a thread
// that cannot start until the loader lets go (a backtrace of a hung unload showed the reader in
// this wait and the unloading thread waiting for the reader). There the wait is given up after a
// few changes and its block left to it for good (a small leak per such unload, never memory the
// system may still write to), so that the reader can park. False when it was given up.
bool SerialPort::Impl::EndPendingWait() {
  constexpr DWORD kEndWaitSliceMs = 20;
  constexpr int kSlicesUnderTheLoader = 10;
  DWORD next_mask = 0;
  for (int slice = 0;; ++slice) {
    SetCommMask(port, next_mask);
    next_mask = next_mask == 0 ? EV_RXCHAR : 0;
    if (WaitForSingleObject(wait_block->done, kEndWaitSliceMs) != WAIT_TIMEOUT) break;
    if (slice >= kSlicesUnderTheLoader && common::InsideLoader()) {
      wait_block.release();  // the pending wait may still write to it
      return false;
    }
  }
  DWORD unused;
  GetOverlappedResult(port, &wait_block->overlapped, &unused, TRUE);
  SetCommMask(port, EV_RXCHAR);
  return true;
}

int SerialPort::Impl::WaitOnce() {
  if (WaitForSingleObject(release, 0) == WAIT_OBJECT_0) return ERROR_OPERATION_ABORTED;
  // The event is raised by bytes that come after the wait starts; those already here count too.
  const int before = Waiting();
  if (before < 0) return static_cast<int>(GetLastError());
  if (before > 0) return 0;
  if (wait_block == nullptr) wait_block = std::make_unique<WaitBlock>();
  if (wait_block->done == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  WaitBlock& block = *wait_block;
  block.overlapped = OVERLAPPED{};
  block.overlapped.hEvent = block.done;
  ResetEvent(block.done);
  block.mask = 0;
  if (!WaitCommEvent(port, &block.mask, &block.overlapped)) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return static_cast<int>(error);
    // Bytes that came between the look above and the start of the wait end it at once.
    const bool came_meanwhile = Waiting() > 0;
    const HANDLE both[] = {release, block.done};
    const DWORD woken =
        came_meanwhile ? WAIT_TIMEOUT : WaitForMultipleObjects(2, both, FALSE, INFINITE);
    DWORD unused;
    if (woken != WAIT_OBJECT_0 + 1) {
      const int wait_error = static_cast<int>(GetLastError());
      if (!EndPendingWait()) return ERROR_OPERATION_ABORTED;
      if (came_meanwhile) return 0;
      return woken == WAIT_OBJECT_0 ? ERROR_OPERATION_ABORTED : wait_error;
    }
    if (!GetOverlappedResult(port, &block.overlapped, &unused, FALSE)) {
      return static_cast<int>(GetLastError());
    }
  }
  // A mask of 0: the event mask was changed (SetCommMask(0) at a close), which ends the wait.
  return (block.mask & EV_RXCHAR) != 0 ? 0 : ERROR_OPERATION_ABORTED;
}

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() {
  Close();
  CloseEvent(impl_->release);
  CloseEvent(impl_->read_done);
  CloseEvent(impl_->write_done);
}

bool SerialPort::Open(int number) {
  if (IsOpen()) return impl_->Fail(ERROR_INVALID_PARAMETER);
  if (impl_->release == nullptr || impl_->read_done == nullptr || impl_->write_done == nullptr) {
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
  impl_->last_error = 0;
  return true;
}

bool SerialPort::Configure(const SerialLineSettings& settings) {
  if (!IsOpen()) return impl_->Fail(ERROR_INVALID_HANDLE);
  const HANDLE port = impl_->port;
  SetCommMask(port, EV_RXCHAR);
  SetupComm(port, settings.in_queue, settings.out_queue);
  PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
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
  // Only what is queued: Wine leaves a read of an empty queue pending despite the time-outs.
  const int waiting = impl_->Waiting();
  if (waiting < 0) return impl_->FailCount(static_cast<int>(GetLastError()));
  const int wanted = waiting < length ? waiting : length;
  if (wanted == 0) return 0;
  OVERLAPPED overlapped{};
  overlapped.hEvent = impl_->read_done;
  ResetEvent(impl_->read_done);
  DWORD count = 0;
  // With the read time-outs of Configure this completes at once.
  if (!ReadFile(impl_->port, buffer, static_cast<DWORD>(wanted), &count, &overlapped) &&
      (GetLastError() != ERROR_IO_PENDING ||
       !GetOverlappedResult(impl_->port, &overlapped, &count, TRUE))) {
    const int error = static_cast<int>(GetLastError());
    impl_->Waiting();  // clears the line's error state
    return impl_->FailCount(error);
  }
  return static_cast<int>(count);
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
  }
}

void SerialPort::DropDtr() {
  if (IsOpen()) EscapeCommFunction(impl_->port, CLRDTR);
}

void SerialPort::Close() {
  if (!IsOpen()) return;
  ReleaseWait();
  SetCommMask(impl_->port, 0);
  CloseHandle(impl_->port);
  impl_->port = INVALID_HANDLE_VALUE;
}

bool SerialPort::IsOpen() const { return impl_->port != INVALID_HANDLE_VALUE; }

int SerialPort::LastError() const { return impl_->last_error; }

}  // namespace platform
