// Serial ports on ttys: the device of NOXA_COM<n>, opened exclusively and non-blocking, set raw
// through termios. The reader's wait polls the tty together with an eventfd that ReleaseWait
// writes, so a release never races the start of a wait.
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "common/device_failure.h"
#include "platform/settings.h"
#include "posix/device_io.h"
#include "posix/posix.h"

namespace platform {
namespace {

struct BaudRate {
  uint32_t rate;
  speed_t speed;
};

constexpr BaudRate kBaudRates[] = {
    {110, B110},         {300, B300},         {600, B600},         {1200, B1200},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},
    {460800, B460800},   {500000, B500000},   {921600, B921600},   {1000000, B1000000},
    {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000},
};

bool SpeedOf(uint32_t rate, speed_t* speed) {
  for (const BaudRate& entry : kBaudRates) {
    if (entry.rate == rate) {
      *speed = entry.speed;
      return true;
    }
  }
  return false;
}

tcflag_t SizeFlag(uint8_t byte_size) {
  switch (byte_size) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    case 8:
      return CS8;
    default:
      return 0;
  }
}

// The line settings in raw termios terms; false for a value termios cannot express. What has no
// termios meaning is left out: the driver's queue sizes (the kernel sizes its own buffers), the
// XON and XOFF limits (the line discipline picks its own thresholds), the write time-outs (Write
// takes its own) and fBinary (a raw tty is always binary).
bool ToTermios(const SerialLineSettings& line, termios* settings) {
  speed_t speed;
  const tcflag_t size = SizeFlag(line.byte_size);
  if (!SpeedOf(line.baud_rate, &speed) || size == 0 || line.parity > 2 || line.stop_bits > 2) {
    return false;
  }
  cfmakeraw(settings);
  settings->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  settings->c_cflag |= size | CLOCAL | CREAD;
  if (line.parity != 0) settings->c_cflag |= PARENB | (line.parity == 1 ? PARODD : 0);
  // One and a half stop bits exist only with five data bits, where CSTOPB gives them.
  if (line.stop_bits != 0) settings->c_cflag |= CSTOPB;
  settings->c_iflag &= ~static_cast<tcflag_t>(INPCK | IXON | IXOFF | IXANY);
  if (line.parity != 0 && line.parity_check) settings->c_iflag |= INPCK;
  if (line.xon_xoff) settings->c_iflag |= IXON | IXOFF;
  settings->c_cc[VSTART] = static_cast<cc_t>(line.xon_char);
  settings->c_cc[VSTOP] = static_cast<cc_t>(line.xoff_char);
  settings->c_cc[VMIN] = 0;
  settings->c_cc[VTIME] = 0;
  return cfsetispeed(settings, speed) == 0 && cfsetospeed(settings, speed) == 0;
}

// A pseudo-terminal has no modem lines and refuses these ioctls; the line works without them.
void SetModemLines(int fd, int lines, bool raise) {
  (void)ioctl(fd, raise ? TIOCMBIS : TIOCMBIC, &lines);
}

}  // namespace

struct SerialPort::Impl : common::DeviceFailure {
  int fd = -1;
  // Lives as long as the object, so that ReleaseWait from any thread never meets a closed
  // descriptor; emptied at each Open.
  int release_fd = -1;
  std::atomic<bool> hung_up{false};
  std::atomic<int> wait_end{0};  // why waits end at once until the next Open; 0: they block
  // A hang-up is final until the port is opened again.
  bool HangUp() {
    hung_up = true;
    return Fail(kDeviceErrorBrokenPipe);
  }

  // Blocks until bytes wait (0) or the wait ends for good (the error).
  int WaitOnce() {
    if (hung_up) return kDeviceErrorBrokenPipe;
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {release_fd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return posix::DeviceErrorOf(errno);
      }
      if (fds[1].revents != 0) return kDeviceErrorOperationAborted;
      // Bytes that came before a hang-up are still read first.
      int waiting = 0;
      if ((fds[0].revents & POLLIN) != 0 && ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
        return 0;
      }
      if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        hung_up = true;
        return kDeviceErrorBrokenPipe;
      }
      // Readable with nothing counted: whatever came was taken meanwhile; the reader's Read
      // finds nothing and it waits again.
      if ((fds[0].revents & POLLIN) != 0) return 0;
    }
  }
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {
  impl_->release_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

SerialPort::~SerialPort() {
  Close();
  if (impl_->release_fd >= 0) close(impl_->release_fd);
}

bool SerialPort::Open(int number) {
  if (IsOpen()) return impl_->Fail(kDeviceErrorInvalidParameter);
  if (impl_->release_fd < 0) return impl_->Fail(kDeviceErrorTooManyOpenFiles);
  const Settings& settings = GetSettings();
  if (number < 1 || number > Settings::kComPortCount) {
    return impl_->Fail(kDeviceErrorFileNotFound);
  }
  const int fd = open(settings.com_ports[static_cast<size_t>(number - 1)].c_str(),
                      O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return impl_->Fail(posix::DeviceErrorOf(errno));
  int error = 0;
  if (!isatty(fd)) {
    error = kDeviceErrorNotSupported;
  } else if (ioctl(fd, TIOCEXCL) != 0) {
    error = posix::DeviceErrorOf(errno);
  }
  if (error != 0) {
    close(fd);
    return impl_->Fail(error);
  }
  uint64_t count;
  (void)!read(impl_->release_fd, &count, sizeof count);
  impl_->fd = fd;
  impl_->hung_up = false;
  impl_->wait_end = 0;
  impl_->last_error = 0;
  return true;
}

bool SerialPort::Configure(const SerialLineSettings& line) {
  if (!IsOpen()) return impl_->Fail(kDeviceErrorInvalidHandle);
  tcflush(impl_->fd, TCIOFLUSH);
  termios settings{};
  if (tcgetattr(impl_->fd, &settings) != 0) return impl_->Fail(posix::DeviceErrorOf(errno));
  if (!ToTermios(line, &settings)) return impl_->Fail(kDeviceErrorInvalidParameter);
  if (tcsetattr(impl_->fd, TCSANOW, &settings) != 0) {
    return impl_->Fail(posix::DeviceErrorOf(errno));
  }
  SetModemLines(impl_->fd, TIOCM_DTR, line.dtr_enable);
  SetModemLines(impl_->fd, TIOCM_RTS, line.rts_enable);
  return true;
}

bool SerialPort::WaitForBytes() {
  if (!IsOpen()) return impl_->Fail(kDeviceErrorInvalidHandle);
  if (impl_->wait_end == 0) impl_->wait_end = impl_->WaitOnce();
  return impl_->wait_end == 0 || impl_->Fail(impl_->wait_end);
}

int SerialPort::BytesWaiting() {
  if (!IsOpen()) return impl_->FailCount(kDeviceErrorInvalidHandle);
  if (impl_->hung_up) return impl_->FailCount(kDeviceErrorBrokenPipe);
  int waiting = 0;
  if (ioctl(impl_->fd, FIONREAD, &waiting) != 0) {
    return impl_->FailCount(posix::DeviceErrorOf(errno));
  }
  return waiting;
}

int SerialPort::Read(void* buffer, int length) {
  if (!IsOpen()) return impl_->FailCount(kDeviceErrorInvalidHandle);
  if (length < 0 || (buffer == nullptr && length > 0)) {
    return impl_->FailCount(kDeviceErrorInvalidParameter);
  }
  if (impl_->hung_up) return impl_->FailCount(kDeviceErrorBrokenPipe);
  ssize_t n;
  do {
    n = read(impl_->fd, buffer, static_cast<size_t>(length));
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<int>(n);
  if (errno == EAGAIN) return 0;
  if (errno == EIO) {
    impl_->HangUp();
    return kDeviceFailed;
  }
  return impl_->FailCount(posix::DeviceErrorOf(errno));
}

void SerialPort::ReleaseWait() {
  const uint64_t one = 1;
  (void)!write(impl_->release_fd, &one, sizeof one);
}

// A tty never raises SIGPIPE (Open takes nothing else): a hung-up line fails with EIO.
SerialPort::WriteResult SerialPort::Write(const void* data, int length, uint32_t timeout_ms) {
  if (!IsOpen()) {
    impl_->last_error = kDeviceErrorInvalidHandle;
    return WriteResult::kFailed;
  }
  if (length < 0 || (data == nullptr && length > 0)) {
    impl_->last_error = kDeviceErrorInvalidParameter;
    return WriteResult::kFailed;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint64_t deadline_ns = posix::MonotonicNs() + uint64_t{timeout_ms} * 1000000;
  int done = 0;
  while (done < length) {
    const ssize_t n = write(impl_->fd, bytes + done, static_cast<size_t>(length - done));
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      if (errno == EIO) {
        impl_->HangUp();
      } else {
        impl_->last_error = posix::DeviceErrorOf(errno);
      }
      return WriteResult::kFailed;
    }
    const uint64_t now_ns = posix::MonotonicNs();
    if (now_ns >= deadline_ns) return WriteResult::kTimedOut;
    pollfd fd{impl_->fd, POLLOUT, 0};
    const int slice_ms = static_cast<int>((deadline_ns - now_ns + 999999) / 1000000);
    if (poll(&fd, 1, slice_ms) < 0 && errno != EINTR) {
      impl_->last_error = posix::DeviceErrorOf(errno);
      return WriteResult::kFailed;
    }
    if ((fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      impl_->HangUp();
      return WriteResult::kFailed;
    }
  }
  return WriteResult::kDone;
}

void SerialPort::Purge() {
  if (IsOpen()) tcflush(impl_->fd, TCIOFLUSH);
}

void SerialPort::DropDtr() {
  if (IsOpen()) SetModemLines(impl_->fd, TIOCM_DTR, false);
}

void SerialPort::Close() {
  if (!IsOpen()) return;
  ReleaseWait();
  close(impl_->fd);
  impl_->fd = -1;
}

bool SerialPort::IsOpen() const { return impl_->fd >= 0; }

int SerialPort::LastError() const { return impl_->last_error; }

}  // namespace platform
