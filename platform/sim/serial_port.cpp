// In-memory serial lines: the PC's SerialPort on one end, a test's sim::SerialLine (the VCI) on
// the other. Bytes cross as scheduled events one network latency later. A thread blocked in a
// wait or a held write blocks in its own queue's waiter, so it counts as idle and virtual time
// moves on.
#include "platform/serial_port.h"

#include <algorithm>
#include <deque>
#include <map>
#include <utility>

#include "common/device_failure.h"
#include "common/failure_point.h"
#include "common/queue.h"
#include "platform/sim.h"
#include "sim/world.h"

namespace platform {
namespace {

using Guard = std::lock_guard<std::mutex>;
using Bytes = std::vector<uint8_t>;

struct Line {
  uint64_t id = 0;                       // of the SerialLine that made it
  common::ThreadQueue* owner = nullptr;  // runs the readable callback; none once it ended
  std::function<void()> readable;
  std::deque<uint8_t> to_pc;    // arrived at the port, not yet read
  std::deque<uint8_t> from_pc;  // arrived at the VCI's end, not yet taken
  size_t lose = 0;
  bool held = false;
  // The PC's end.
  bool open = false;
  bool released = false;  // by ReleaseWait or Close, until the next Open
  bool dropped = false;   // until the next Open
  std::optional<SerialLineSettings> settings;
  bool dtr = false;
  uint32_t purges = 0;
  common::ThreadQueue* reader = nullptr;  // blocked in WaitForBytes
  common::ThreadQueue* writer = nullptr;  // blocked in a held Write
};

struct Lines {
  std::map<int, Line> by_number;
  uint64_t next_id = 1;
};

Lines& TheLines() {
  static Lines* lines = new Lines;
  return *lines;
}

// The line of `number` while it is still the one made as `id`. Lock held.
Line* Find(int number, uint64_t id) {
  auto& lines = TheLines().by_number;
  const auto it = lines.find(number);
  return it != lines.end() && it->second.id == id ? &it->second : nullptr;
}

void WakeBlocked(Line& line) {
  if (line.reader != nullptr) common::QueueWaiter(*line.reader).Wake();
  if (line.writer != nullptr) common::QueueWaiter(*line.writer).Wake();
}

void TraceSerial(int number, const std::string& what) {
  sim::TraceLine("serial " + std::to_string(number) + " " + what);
}

void DispatchReadable(uintptr_t number, uint32_t id_low, int id_high) {
  std::function<void()> readable;
  {
    Guard lock(common::CoreLock());
    const uint64_t id = (uint64_t{static_cast<uint32_t>(id_high)} << 32) | id_low;
    const Line* line = Find(static_cast<int>(number), id);
    if (line == nullptr) return;
    readable = line->readable;
  }
  if (readable) readable();
}

}  // namespace

namespace sim {

size_t OpenSerialPorts() {
  return static_cast<size_t>(std::count_if(TheLines().by_number.begin(), TheLines().by_number.end(),
                                           [](const auto& entry) { return entry.second.open; }));
}

void ResetSerialLines() {
  TheLines().by_number.clear();
  TheLines().next_id = 1;
}

void ForgetSerialLinesOf(const common::ThreadQueue& queue) {
  for (auto& [number, line] : TheLines().by_number) {
    if (line.owner == &queue) line.owner = nullptr;
  }
}

SerialLine::SerialLine(int number) : number_(number) {
  common::ThreadQueue& owner = common::CurrentQueue();
  Guard lock(common::CoreLock());
  Line& line = TheLines().by_number[number];
  WakeBlocked(line);  // a port open on the line it replaces sees it go
  line = Line{};
  line.id = id_ = TheLines().next_id++;
  line.owner = &owner;
}

SerialLine::~SerialLine() {
  Guard lock(common::CoreLock());
  Line* line = Find(number_, id_);
  if (line == nullptr) return;
  WakeBlocked(*line);
  TheLines().by_number.erase(number_);
}

void SerialLine::Write(std::span<const uint8_t> bytes) {
  Guard lock(common::CoreLock());
  Line* line = Find(number_, id_);
  if (line == nullptr || bytes.empty()) return;
  const size_t lost = std::min(line->lose, bytes.size());
  line->lose -= lost;
  if (lost > 0) TraceSerial(number_, std::to_string(lost) + " bytes lost");
  if (lost == bytes.size()) return;
  Schedule(TheWorld().latency_ms,
           [number = number_, id = id_,
            payload = Bytes(bytes.begin() + static_cast<long>(lost), bytes.end())] {
             Line* target = Find(number, id);
             if (target == nullptr) return;
             if (!target->open || target->dropped) {
               TraceSerial(number, std::to_string(payload.size()) + " bytes -> closed port, lost");
               return;
             }
             TraceSerial(number, std::to_string(payload.size()) + " bytes -> port");
             target->to_pc.insert(target->to_pc.end(), payload.begin(), payload.end());
             if (target->reader != nullptr) common::QueueWaiter(*target->reader).Wake();
           });
}

std::vector<uint8_t> SerialLine::Take() {
  Guard lock(common::CoreLock());
  Line* line = Find(number_, id_);
  if (line == nullptr) return {};
  Bytes taken(line->from_pc.begin(), line->from_pc.end());
  line->from_pc.clear();
  return taken;
}

void SerialLine::SetReadable(std::function<void()> readable) {
  Guard lock(common::CoreLock());
  Line* line = Find(number_, id_);
  if (line != nullptr) line->readable = std::move(readable);
}

void SerialLine::LoseNextBytes(size_t count) {
  Guard lock(common::CoreLock());
  Line* line = Find(number_, id_);
  if (line != nullptr) line->lose += count;
}

void SerialLine::Drop() {
  Guard lock(common::CoreLock());
  Line* line = Find(number_, id_);
  if (line == nullptr || !line->open) return;
  TraceSerial(number_, "dropped");
  line->dropped = true;
  line->to_pc.clear();
  WakeBlocked(*line);
}

void SerialLine::Hold(bool held) {
  Guard lock(common::CoreLock());
  Line* line = Find(number_, id_);
  if (line == nullptr) return;
  line->held = held;
  if (line->writer != nullptr) common::QueueWaiter(*line->writer).Wake();
}

bool SerialLine::PortOpen() const {
  Guard lock(common::CoreLock());
  const Line* line = Find(number_, id_);
  return line != nullptr && line->open;
}

std::optional<SerialLineSettings> SerialLine::Settings() const {
  Guard lock(common::CoreLock());
  const Line* line = Find(number_, id_);
  return line != nullptr ? line->settings : std::nullopt;
}

bool SerialLine::Dtr() const {
  Guard lock(common::CoreLock());
  const Line* line = Find(number_, id_);
  return line != nullptr && line->dtr;
}

uint32_t SerialLine::Purges() const {
  Guard lock(common::CoreLock());
  const Line* line = Find(number_, id_);
  return line != nullptr ? line->purges : 0;
}

}  // namespace sim

struct SerialPort::Impl : common::DeviceFailure {
  int number = 0;
  uint64_t line_id = 0;  // 0: not open
  // The open line, or none with LastError set: a port not open, or a line gone or dropped.
  Line* Usable() {
    if (line_id == 0) return Fail(kDeviceErrorInvalidHandle), nullptr;
    Line* line = Find(number, line_id);
    if (line == nullptr || line->dropped) return Fail(kDeviceErrorBrokenPipe), nullptr;
    return line;
  }
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(int number) {
  Guard lock(common::CoreLock());
  if (impl_->line_id != 0) return impl_->Fail(kDeviceErrorInvalidParameter);
  if (common::CallFails(common::FailableCall::kSerialOpen)) {
    return impl_->Fail(kDeviceErrorAccessDenied);
  }
  const auto it = TheLines().by_number.find(number);
  if (it == TheLines().by_number.end()) return impl_->Fail(kDeviceErrorFileNotFound);
  Line& line = it->second;
  // Windows refuses a second opening of a port that is not shared so.
  if (line.open) return impl_->Fail(kDeviceErrorAccessDenied);
  line.open = true;
  line.released = line.dropped = false;
  line.to_pc.clear();
  line.dtr = false;
  impl_->number = number;
  impl_->line_id = line.id;
  impl_->last_error = 0;
  TraceSerial(number, "opened");
  return true;
}

bool SerialPort::Configure(const SerialLineSettings& settings) {
  Guard lock(common::CoreLock());
  Line* line = impl_->Usable();
  if (line == nullptr) return false;
  if (common::CallFails(common::FailableCall::kSerialConfigure)) {
    return impl_->Fail(kDeviceErrorUnmapped);
  }
  ++line->purges;
  line->to_pc.clear();
  // What SetCommState refuses.
  if (settings.baud_rate == 0 || settings.byte_size < 5 || settings.byte_size > 8 ||
      settings.parity > 4 || settings.stop_bits > 2) {
    return impl_->Fail(kDeviceErrorInvalidParameter);
  }
  line->settings = settings;
  line->dtr = settings.dtr_enable;
  return true;
}

bool SerialPort::WaitForBytes() {
  common::ThreadQueue& me = common::OwnQueue();
  std::unique_lock<std::mutex> lock(common::CoreLock());
  if (common::CallFails(common::FailableCall::kSerialWait)) {
    return impl_->Fail(kDeviceErrorUnmapped);
  }
  for (;;) {
    Line* line = impl_->Usable();
    if (line == nullptr) return false;
    if (line->released) return impl_->Fail(kDeviceErrorOperationAborted);
    if (!line->to_pc.empty()) return true;
    line->reader = &me;
    common::QueueWaiter(me).Wait(lock, common::kForever);
    // The line may have gone meanwhile.
    line = Find(impl_->number, impl_->line_id);
    if (line != nullptr && line->reader == &me) line->reader = nullptr;
  }
}

int SerialPort::BytesWaiting() {
  Guard lock(common::CoreLock());
  const Line* line = impl_->Usable();
  return line != nullptr ? static_cast<int>(line->to_pc.size()) : kDeviceFailed;
}

int SerialPort::Read(void* buffer, int length) {
  Guard lock(common::CoreLock());
  Line* line = impl_->Usable();
  if (line == nullptr) return kDeviceFailed;
  if (length < 0 || (buffer == nullptr && length > 0)) {
    return impl_->FailCount(kDeviceErrorInvalidParameter);
  }
  if (common::CallFails(common::FailableCall::kSerialRead)) {
    return impl_->FailCount(kDeviceErrorUnmapped);
  }
  const size_t count = std::min(line->to_pc.size(), static_cast<size_t>(length));
  std::copy_n(line->to_pc.begin(), count, static_cast<uint8_t*>(buffer));
  line->to_pc.erase(line->to_pc.begin(), line->to_pc.begin() + static_cast<long>(count));
  return static_cast<int>(count);
}

void SerialPort::ReleaseWait() {
  Guard lock(common::CoreLock());
  Line* line = impl_->line_id != 0 ? Find(impl_->number, impl_->line_id) : nullptr;
  if (line == nullptr) return;
  line->released = true;
  if (line->reader != nullptr) common::QueueWaiter(*line->reader).Wake();
}

SerialPort::WriteResult SerialPort::Write(const void* data, int length, uint32_t timeout_ms) {
  common::ThreadQueue& me = common::OwnQueue();
  std::unique_lock<std::mutex> lock(common::CoreLock());
  if (impl_->Usable() == nullptr) return WriteResult::kFailed;
  if (length < 0 || (data == nullptr && length > 0)) {
    impl_->last_error = kDeviceErrorInvalidParameter;
    return WriteResult::kFailed;
  }
  if (common::CallFails(common::FailableCall::kSerialWrite)) {
    impl_->last_error = kDeviceErrorUnmapped;
    return WriteResult::kFailed;
  }
  const uint64_t deadline = common::NowMs() + timeout_ms;
  Line* line;
  while ((line = impl_->Usable()) != nullptr && line->held) {
    if (common::NowMs() >= deadline) {
      TraceSerial(impl_->number, std::to_string(length) + " bytes timed out");
      return WriteResult::kTimedOut;
    }
    line->writer = &me;
    common::QueueWaiter(me).Wait(lock, deadline);
    line = Find(impl_->number, impl_->line_id);
    if (line != nullptr && line->writer == &me) line->writer = nullptr;
  }
  if (line == nullptr) return WriteResult::kFailed;
  if (length == 0) return WriteResult::kDone;
  const auto* bytes = static_cast<const uint8_t*>(data);
  sim::Schedule(sim::TheWorld().latency_ms, [number = impl_->number, id = impl_->line_id,
                                             payload = Bytes(bytes, bytes + length)] {
    Line* target = Find(number, id);
    if (target == nullptr) return;
    TraceSerial(number, std::to_string(payload.size()) + " bytes -> line");
    target->from_pc.insert(target->from_pc.end(), payload.begin(), payload.end());
    if (target->owner != nullptr && target->readable) {
      common::QueueNote(*target->owner, DispatchReadable, static_cast<uintptr_t>(number),
                        static_cast<uint32_t>(id), static_cast<int>(id >> 32));
    }
  });
  return WriteResult::kDone;
}

void SerialPort::Purge() {
  Guard lock(common::CoreLock());
  Line* line = impl_->line_id != 0 ? Find(impl_->number, impl_->line_id) : nullptr;
  if (line == nullptr) return;
  ++line->purges;
  line->to_pc.clear();
}

void SerialPort::DropDtr() {
  Guard lock(common::CoreLock());
  Line* line = impl_->line_id != 0 ? Find(impl_->number, impl_->line_id) : nullptr;
  if (line != nullptr) line->dtr = false;
}

void SerialPort::Close() {
  Guard lock(common::CoreLock());
  if (impl_->line_id == 0) return;
  Line* line = Find(impl_->number, impl_->line_id);
  impl_->line_id = 0;
  if (line == nullptr) return;
  line->open = false;
  line->released = true;
  line->to_pc.clear();
  WakeBlocked(*line);
  TraceSerial(impl_->number, "closed");
}

bool SerialPort::IsOpen() const {
  Guard lock(common::CoreLock());
  return impl_->line_id != 0;
}

int SerialPort::LastError() const {
  Guard lock(common::CoreLock());
  return impl_->last_error;
}

}  // namespace platform
