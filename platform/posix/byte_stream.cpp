// Byte streams on non-blocking descriptors: ttys, pseudo-terminals and FIFOs. The opening
// thread's waiter polls each stream for what it can notify next, with the rules of
// platform/byte_stream.h: a read notification disarms reading until Read, a short write arms
// one send notification, and a hang-up is reported once, after which the stream is not polled.
#include "platform/byte_stream.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "common/device_failure.h"
#include "common/process_state.h"
#include "posix/device_io.h"
#include "posix/posix.h"

namespace platform {

struct StreamDispatch {
  static constexpr uint32_t kReceive = ByteStream::kEventReceive;
  static constexpr uint32_t kSend = ByteStream::kEventSend;
  static constexpr uint32_t kClose = ByteStream::kEventClose;
  static void Run(ByteStream& s, uint32_t event, int error) { s.Notify(event, error); }
};

namespace {

using Guard = std::lock_guard<std::mutex>;
using StreamId = uint64_t;

struct StreamRecord {
  ByteStream* object = nullptr;
  common::ThreadQueue* owner = nullptr;  // nullptr once its thread ended
  int fd = -1;
  int far_fd = -1;              // a pseudo-terminal's far end, held open by the stream
  bool readable = false;        // reads are taken and notified
  bool writable = false;        // writes are taken
  bool host_write_end = false;  // a write to it may raise SIGPIPE
  bool read_armed = false;
  bool write_pending = false;
  bool close_reported = false;
  bool used = false;
  uint32_t generation = 0;
};

// Every stream of the process. Lock held.
posix::SlotTable<StreamRecord>& TheTable() {
  static auto* table = common::KeptUntilRelease(new posix::SlotTable<StreamRecord>);
  return *table;
}

StreamRecord* Find(StreamId id) { return TheTable().Find(id); }

void DispatchNote(uintptr_t id, uint32_t event, int error) {
  ByteStream* object = common::NotedObject<TheTable>(id);
  if (object != nullptr) StreamDispatch::Run(*object, event, error);
}

void Notify(StreamId id, const StreamRecord& record, uint32_t event, int error) {
  if (record.owner != nullptr) common::QueueNote(*record.owner, DispatchNote, id, event, error);
}

// A wait of the owner under way picks up what it should poll now.
void Rewatch(const StreamRecord& record) {
  if (record.owner != nullptr) common::QueueWaiter(*record.owner).Wake();
}

constexpr uint32_t kReceive = StreamDispatch::kReceive;
constexpr uint32_t kSend = StreamDispatch::kSend;
constexpr uint32_t kClose = StreamDispatch::kClose;

short StreamInterest(StreamId id, int* fd) {
  const StreamRecord* record = Find(id);
  if (record == nullptr || record->close_reported) return 0;
  *fd = record->fd;
  short events = 0;
  if (record->read_armed) events |= POLLIN;
  if (record->write_pending) events |= POLLOUT;
  return events;
}

void StreamReady(StreamId id, int fd, short revents) {
  StreamRecord* record = Find(id);
  if (record == nullptr || record->fd != fd || record->close_reported) return;
  if (record->read_armed && (revents & POLLIN) != 0) {
    record->read_armed = false;
    Notify(id, *record, kReceive, 0);
    return;  // bytes still waiting are read before a hang-up counts
  }
  if (record->write_pending && (revents & POLLOUT) != 0) {
    record->write_pending = false;
    Notify(id, *record, kSend, 0);
  }
  if ((revents & (POLLHUP | POLLERR)) != 0) {
    record->close_reported = true;
    Notify(id, *record, kClose, (revents & POLLERR) != 0 ? kDeviceErrorNotConnected : 0);
  }
}

void StreamForget(StreamId id) { Find(id)->owner = nullptr; }

posix::Watch WatchOf(StreamId id) { return {id, StreamInterest, StreamReady, StreamForget}; }

// Raw 115200 8N1 without flow control; reads return at once with what is waiting.
bool MakeRaw(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return false;
  cfmakeraw(&settings);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // A read of an empty line then fails with EAGAIN, as on a pseudo-terminal's near end; with a
  // minimum of 0 it would return 0, which reads as the end of the stream.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (cfsetispeed(&settings, B115200) != 0 || cfsetospeed(&settings, B115200) != 0) return false;
  return tcsetattr(fd, TCSANOW, &settings) == 0;
}

}  // namespace

struct ByteStream::Impl : common::DeviceFailure {
  StreamId id = 0;

  // Registers an open descriptor with the calling thread's waiter.
  bool Adopt(ByteStream* object, int fd, int far_fd, bool readable, bool writable,
             bool host_write_end) {
    common::ThreadQueue& owner = common::CurrentQueue();
    Guard lock(common::CoreLock());
    StreamRecord record;
    record.object = object;
    record.owner = &owner;
    record.fd = fd;
    record.far_fd = far_fd;
    record.readable = readable;
    record.writable = writable;
    record.host_write_end = host_write_end;
    record.read_armed = readable;
    id = TheTable().Add(record);
    posix::WaiterOf(owner).watched.push_back(WatchOf(id));
    return true;
  }
};

ByteStream::ByteStream() : impl_(std::make_unique<Impl>()) {}

ByteStream::~ByteStream() { Close(); }

bool ByteStream::OpenSerialLine(const char* path) {
  if (IsOpen() || path == nullptr) return impl_->Fail(kDeviceErrorInvalidParameter);
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return impl_->Fail(posix::DeviceErrorOf(errno));
  if (!isatty(fd) || !MakeRaw(fd)) {
    const int error = isatty(fd) ? errno : ENOTTY;
    close(fd);
    return impl_->Fail(posix::DeviceErrorOf(error));
  }
  return impl_->Adopt(this, fd, -1, true, true, false);
}

bool ByteStream::OpenPseudoTerminal(char* far_path, size_t far_path_size) {
  if (IsOpen() || far_path == nullptr || far_path_size == 0) {
    return impl_->Fail(kDeviceErrorInvalidParameter);
  }
  const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return impl_->Fail(posix::DeviceErrorOf(errno));
  int far_fd = -1;
  int error = 0;
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, far_path, far_path_size) != 0) {
    error = errno;
  } else if ((far_fd = open(far_path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) < 0 ||
             !MakeRaw(far_fd)) {
    error = errno;
  }
  if (error != 0) {
    if (far_fd >= 0) close(far_fd);
    close(fd);
    far_path[0] = '\0';
    return impl_->Fail(posix::DeviceErrorOf(error));
  }
  return impl_->Adopt(this, fd, far_fd, true, true, false);
}

bool ByteStream::OpenPipe(const char* path, Direction direction, PipeEnd end) {
  if (IsOpen() || path == nullptr) return impl_->Fail(kDeviceErrorInvalidParameter);
  const bool in = direction == Direction::kIn;
  // The device's end holds both sides of the FIFO, so that neither an open without a peer nor
  // the peer's close ends it.
  const int access = end == PipeEnd::kDevice ? O_RDWR : in ? O_RDONLY : O_WRONLY;
  const int fd = open(path, access | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return impl_->Fail(posix::DeviceErrorOf(errno));
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
    close(fd);
    return impl_->Fail(kDeviceErrorNotSupported);
  }
  return impl_->Adopt(this, fd, -1, in, !in, !in && end == PipeEnd::kHost);
}

int ByteStream::Read(void* buffer, int length) {
  Guard lock(common::CoreLock());
  StreamRecord* record = Find(impl_->id);
  if (record == nullptr) return impl_->FailCount(kDeviceErrorInvalidHandle);
  if (!record->readable || length < 0 || (buffer == nullptr && length > 0)) {
    return impl_->FailCount(kDeviceErrorInvalidParameter);
  }
  record->read_armed = !record->close_reported;
  Rewatch(*record);
  ssize_t n;
  do {
    n = read(record->fd, buffer, static_cast<size_t>(length));
  } while (n < 0 && errno == EINTR);
  if (n > 0) return static_cast<int>(n);
  if (n == 0 && length > 0) return impl_->FailCount(kDeviceErrorBrokenPipe);
  if (n < 0 && errno != EAGAIN) return impl_->FailCount(posix::DeviceErrorOf(errno));
  return 0;
}

int ByteStream::Write(const void* data, int length) {
  Guard lock(common::CoreLock());
  StreamRecord* record = Find(impl_->id);
  if (record == nullptr) return impl_->FailCount(kDeviceErrorInvalidHandle);
  if (!record->writable || length < 0 || (data == nullptr && length > 0)) {
    return impl_->FailCount(kDeviceErrorInvalidParameter);
  }
  ssize_t n;
  do {
    n = record->host_write_end
            ? posix::WriteWithoutSigpipe(record->fd, data, static_cast<size_t>(length))
            : write(record->fd, data, static_cast<size_t>(length));
  } while (n < 0 && errno == EINTR);
  const int error = n < 0 ? errno : 0;
  if (error == EAGAIN || (n >= 0 && n < length)) {
    record->write_pending = true;
    Rewatch(*record);
  }
  if (n < 0 && error != EAGAIN) return impl_->FailCount(posix::DeviceErrorOf(error));
  return n < 0 ? 0 : static_cast<int>(n);
}

void ByteStream::Close() {
  int fd;
  int far_fd;
  {
    Guard lock(common::CoreLock());
    const StreamId id = std::exchange(impl_->id, 0);
    const StreamRecord* record = Find(id);
    if (record == nullptr) return;
    fd = record->fd;
    far_fd = record->far_fd;
    // A wait of the owner under way holds the descriptor until it returns.
    Rewatch(*record);
    if (record->owner != nullptr) {
      std::erase(posix::WaiterOf(*record->owner).watched, WatchOf(id));
    }
    TheTable().Remove(id);
  }
  close(fd);
  if (far_fd >= 0) close(far_fd);
}

bool ByteStream::IsOpen() const {
  Guard lock(common::CoreLock());
  return Find(impl_->id) != nullptr;
}

int ByteStream::LastError() const { return impl_->last_error; }

void ByteStream::Notify(uint32_t event, int error) {
  switch (event) {
    case kEventReceive:
      OnReceive(error);
      break;
    case kEventSend:
      OnSend(error);
      break;
    case kEventClose:
      OnClose(error);
      break;
    default:
      break;
  }
}

void ByteStream::OnReceive(int) {}
void ByteStream::OnSend(int) {}
void ByteStream::OnClose(int) {}

}  // namespace platform
