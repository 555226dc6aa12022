// The sim's USB devices (platform/sim.h) and the host's side of them (platform/usb.h). Bytes move
// as scheduled events one network latency later, never inside the call that sent them. A host
// Read blocks in its thread's waiter under the core lock, so a reader thread counts as idle and
// virtual time moves on.
#include "platform/usb.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <utility>

#include "common/device_failure.h"
#include "common/failure_point.h"
#include "common/folded.h"
#include "common/queue.h"
#include "platform/sim.h"
#include "sim/world.h"

namespace platform {
namespace {

using Guard = std::lock_guard<std::mutex>;
using Direction = sim::UsbDevice::Direction;

struct SimPipe {
  std::string name;
  Direction direction = Direction::kToHost;
  std::deque<uint8_t> bytes;  // arrived and not yet read (to the host) or taken (from it)
  int open_error = 0;
};

struct SimDevice {
  std::string interface_class;  // folded
  std::string name;
  std::string path;
  common::ThreadQueue* owner = nullptr;  // runs the readable callback; nullptr once it ended
  std::vector<SimPipe> pipes;
  bool plugged = false;
  uint64_t plug_order = 0;
  // Counts the pluggings; a file belongs to the one it was opened in.
  uint32_t arrival = 0;
  int open_error = 0;
  bool path_unreadable = false;
  size_t path_length = 0;
  std::function<void(const char*)> readable;
};

struct UsbWorld {
  std::map<uint64_t, SimDevice> devices;
  uint64_t next_id = 1;
  uint64_t next_plug_order = 0;
  std::vector<DeviceFile::Impl*> blocked_reads;
  size_t open_files = 0;
};

UsbWorld& TheUsb() {
  static auto* usb = new UsbWorld;
  return *usb;
}

SimDevice* FindDevice(uint64_t id) {
  auto& devices = TheUsb().devices;
  const auto it = devices.find(id);
  return it == devices.end() ? nullptr : &it->second;
}

SimPipe* FindPipe(SimDevice& device, const char* name) {
  if (name == nullptr) return nullptr;
  for (SimPipe& pipe : device.pipes) {
    if (common::Folded(pipe.name) == common::Folded(name)) return &pipe;
  }
  return nullptr;
}

void UpdatePath(SimDevice& device) {
  std::string name = device.name;
  const size_t natural = 8 + name.size() + 1 + device.interface_class.size();
  if (device.path_length > natural) name.append(device.path_length - natural, '_');
  device.path = "\\\\?\\usb#" + name + "#" + device.interface_class;
}

// The present devices of `interface_class` (folded) in plugging order. Lock held.
std::vector<const SimDevice*> PresentDevices(const std::string& interface_class) {
  std::vector<const SimDevice*> present;
  for (const auto& [id, device] : TheUsb().devices) {
    if (device.plugged && device.interface_class == interface_class) present.push_back(&device);
  }
  std::sort(present.begin(), present.end(),
            [](const SimDevice* a, const SimDevice* b) { return a->plug_order < b->plug_order; });
  return present;
}

void WakeBlockedReads(uint64_t device);

void DispatchReadable(uintptr_t id, uint32_t pipe_index, int) {
  std::function<void(const char*)> readable;
  std::string pipe_name;
  {
    Guard lock(common::CoreLock());
    SimDevice* device = FindDevice(id);
    if (device == nullptr || !device->readable || pipe_index >= device->pipes.size() ||
        device->pipes[pipe_index].bytes.empty()) {
      return;  // gone, or taken meanwhile
    }
    readable = device->readable;
    pipe_name = device->pipes[pipe_index].name;
  }
  readable(pipe_name.c_str());
}

void Trace(const SimDevice& device, const std::string& what) {
  sim::TraceLine("usb " + device.name + " " + what);
}

}  // namespace

struct DeviceFile::Impl : common::DeviceFailure {
  uint64_t device = 0;  // 0: not open
  uint32_t arrival = 0;
  int pipe = -1;  // -1: the device itself
  bool readable = false;
  bool writable = false;
  bool cancelled = false;
  common::ThreadQueue* reader = nullptr;  // the thread blocked in Read

  // The device while it is still the one this file was opened on. Lock held.
  SimDevice* Live() const {
    SimDevice* found = FindDevice(device);
    return found != nullptr && found->plugged && found->arrival == arrival ? found : nullptr;
  }
};

namespace {

void WakeBlockedReads(uint64_t device) {
  for (DeviceFile::Impl* read : TheUsb().blocked_reads) {
    if (read->device == device) common::QueueWaiter(*read->reader).Wake();
  }
}

}  // namespace

namespace sim {

size_t OpenUsbFiles() { return TheUsb().open_files; }

void ResetUsb() {
  UsbWorld& usb = TheUsb();
  usb.devices.clear();
  usb.next_id = 1;
  usb.next_plug_order = 0;
  usb.blocked_reads.clear();
}

void ForgetUsbDevicesOf(const common::ThreadQueue& queue) {
  for (auto& [id, device] : TheUsb().devices) {
    if (device.owner == &queue) device.owner = nullptr;
  }
}

UsbDevice::UsbDevice(const char* interface_class, const char* name,
                     std::initializer_list<Pipe> pipes) {
  common::ThreadQueue& owner = common::CurrentQueue();
  Guard lock(common::CoreLock());
  id_ = TheUsb().next_id++;
  SimDevice& device = TheUsb().devices[id_];
  device.interface_class = common::Folded(interface_class != nullptr ? interface_class : "");
  device.name = name != nullptr ? name : "";
  device.owner = &owner;
  for (const Pipe& pipe : pipes) device.pipes.push_back({pipe.name, pipe.direction, {}, 0});
  UpdatePath(device);
}

UsbDevice::~UsbDevice() {
  Unplug();
  Guard lock(common::CoreLock());
  TheUsb().devices.erase(id_);
}

void UsbDevice::Plug() {
  Guard lock(common::CoreLock());
  SimDevice* device = FindDevice(id_);
  if (device == nullptr || device->plugged) return;
  device->plugged = true;
  device->plug_order = TheUsb().next_plug_order++;
  ++device->arrival;
  for (SimPipe& pipe : device->pipes) pipe.bytes.clear();
  Trace(*device, "plugged");
}

void UsbDevice::Unplug() {
  Guard lock(common::CoreLock());
  SimDevice* device = FindDevice(id_);
  if (device == nullptr || !device->plugged) return;
  device->plugged = false;
  for (SimPipe& pipe : device->pipes) pipe.bytes.clear();
  Trace(*device, "unplugged");
  WakeBlockedReads(id_);
}

bool UsbDevice::Plugged() const {
  Guard lock(common::CoreLock());
  const SimDevice* device = FindDevice(id_);
  return device != nullptr && device->plugged;
}

std::string UsbDevice::Path() const {
  Guard lock(common::CoreLock());
  const SimDevice* device = FindDevice(id_);
  return device != nullptr ? device->path : std::string();
}

bool UsbDevice::Write(const char* pipe_name, std::span<const uint8_t> bytes) {
  Guard lock(common::CoreLock());
  SimDevice* device = FindDevice(id_);
  if (device == nullptr || !device->plugged) return false;
  SimPipe* pipe = FindPipe(*device, pipe_name);
  if (pipe == nullptr || pipe->direction != Direction::kToHost) return false;
  const size_t index = static_cast<size_t>(pipe - device->pipes.data());
  sim::Schedule(
      sim::TheWorld().latency_ms, [id = id_, arrival = device->arrival, index,
                                   payload = std::vector<uint8_t>(bytes.begin(), bytes.end())] {
        SimDevice* target = FindDevice(id);
        if (target == nullptr || !target->plugged || target->arrival != arrival) return;
        SimPipe& to_host = target->pipes[index];
        to_host.bytes.insert(to_host.bytes.end(), payload.begin(), payload.end());
        Trace(*target, std::to_string(payload.size()) + " bytes " + to_host.name + " -> host");
        WakeBlockedReads(id);
      });
  return true;
}

size_t UsbDevice::Take(const char* pipe_name, std::span<uint8_t> buffer) {
  Guard lock(common::CoreLock());
  SimDevice* device = FindDevice(id_);
  SimPipe* pipe = device != nullptr ? FindPipe(*device, pipe_name) : nullptr;
  if (pipe == nullptr || pipe->direction != Direction::kFromHost) return 0;
  const size_t count = std::min(pipe->bytes.size(), buffer.size());
  std::copy_n(pipe->bytes.begin(), count, buffer.begin());
  pipe->bytes.erase(pipe->bytes.begin(), pipe->bytes.begin() + static_cast<long>(count));
  return count;
}

void UsbDevice::SetReadable(std::function<void(const char* pipe)> readable) {
  Guard lock(common::CoreLock());
  SimDevice* device = FindDevice(id_);
  if (device != nullptr) device->readable = std::move(readable);
}

void UsbDevice::FailOpen(const char* pipe_name, int error) {
  Guard lock(common::CoreLock());
  SimDevice* device = FindDevice(id_);
  if (device == nullptr) return;
  if (pipe_name == nullptr) {
    device->open_error = error;
  } else if (SimPipe* pipe = FindPipe(*device, pipe_name)) {
    pipe->open_error = error;
  }
}

void UsbDevice::SetPathUnreadable(bool unreadable) {
  Guard lock(common::CoreLock());
  SimDevice* device = FindDevice(id_);
  if (device != nullptr) device->path_unreadable = unreadable;
}

void UsbDevice::SetPathLength(size_t length) {
  Guard lock(common::CoreLock());
  SimDevice* device = FindDevice(id_);
  if (device == nullptr) return;
  device->path_length = length;
  UpdatePath(*device);
}

}  // namespace sim

InterfaceLookup FindDeviceInterface(const char* interface_class, uint32_t index,
                                    std::string* path) {
  if (interface_class == nullptr || path == nullptr) return InterfaceLookup::kNoMore;
  if (common::CallFails(common::FailableCall::kUsbFind)) return InterfaceLookup::kFailed;
  Guard lock(common::CoreLock());
  const auto present = PresentDevices(common::Folded(interface_class));
  if (index >= present.size()) return InterfaceLookup::kNoMore;
  if (present[index]->path_unreadable) return InterfaceLookup::kFailed;
  *path = present[index]->path;
  return InterfaceLookup::kFound;
}

DeviceFile::DeviceFile() : impl_(std::make_unique<Impl>()) {}

DeviceFile::~DeviceFile() { Close(); }

// A pipe to the host opens with kRead, one from the host with kWrite; the other access is
// refused with kDeviceErrorAccessDenied. Every read can be cancelled.
bool DeviceFile::Open(const char* path, uint32_t access, bool) {
  if (IsOpen() || path == nullptr || (access & (kRead | kWrite)) == 0) {
    return impl_->Fail(kDeviceErrorInvalidParameter);
  }
  if (common::CallFails(common::FailableCall::kUsbOpen)) {
    return impl_->Fail(kDeviceErrorAccessDenied);
  }
  Guard lock(common::CoreLock());
  const std::string wanted = common::Folded(path);
  const size_t pipe_at = wanted.rfind('\\');
  for (auto& [id, device] : TheUsb().devices) {
    if (!device.plugged) continue;
    const std::string device_path = common::Folded(device.path);
    int pipe_index = -1;
    int error = device.open_error;
    if (wanted != device_path) {
      if (pipe_at == std::string::npos || wanted.compare(0, pipe_at, device_path) != 0) continue;
      const SimPipe* pipe = FindPipe(device, path + pipe_at + 1);
      if (pipe == nullptr) return impl_->Fail(kDeviceErrorFileNotFound);
      const bool allowed = (access & (pipe->direction == Direction::kToHost ? kRead : kWrite)) != 0;
      error = pipe->open_error != 0 ? pipe->open_error : allowed ? 0 : kDeviceErrorAccessDenied;
      pipe_index = static_cast<int>(pipe - device.pipes.data());
    }
    if (error != 0) return impl_->Fail(error);
    *impl_ = Impl{};
    impl_->device = id;
    impl_->arrival = device.arrival;
    impl_->pipe = pipe_index;
    impl_->readable = pipe_index >= 0 && device.pipes[pipe_index].direction == Direction::kToHost;
    impl_->writable = pipe_index >= 0 && !impl_->readable;
    ++TheUsb().open_files;
    return true;
  }
  return impl_->Fail(kDeviceErrorFileNotFound);
}

int DeviceFile::Read(void* buffer, int length) {
  common::ThreadQueue& me = common::OwnQueue();
  std::unique_lock<std::mutex> lock(common::CoreLock());
  if (impl_->device == 0) return impl_->FailCount(kDeviceErrorInvalidHandle);
  if (!impl_->readable) return impl_->FailCount(kDeviceErrorAccessDenied);
  if (length < 0 || (buffer == nullptr && length > 0)) {
    return impl_->FailCount(kDeviceErrorInvalidParameter);
  }
  if (common::CallFails(common::FailableCall::kUsbRead)) {
    return impl_->FailCount(kDeviceErrorUnmapped);
  }
  for (;;) {
    if (impl_->cancelled) return impl_->FailCount(kDeviceErrorOperationAborted);
    SimDevice* device = impl_->Live();
    if (device == nullptr) return impl_->FailCount(kDeviceErrorBrokenPipe);
    std::deque<uint8_t>& bytes = device->pipes[static_cast<size_t>(impl_->pipe)].bytes;
    if (!bytes.empty() || length == 0) {
      const size_t count = std::min(bytes.size(), static_cast<size_t>(length));
      std::copy_n(bytes.begin(), count, static_cast<uint8_t*>(buffer));
      bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(count));
      return static_cast<int>(count);
    }
    impl_->reader = &me;
    TheUsb().blocked_reads.push_back(impl_.get());
    common::QueueWaiter(me).Wait(lock, common::kForever);
    std::erase(TheUsb().blocked_reads, impl_.get());
    impl_->reader = nullptr;
  }
}

int DeviceFile::Write(const void* data, int length) {
  Guard lock(common::CoreLock());
  if (impl_->device == 0) return impl_->FailCount(kDeviceErrorInvalidHandle);
  if (!impl_->writable) return impl_->FailCount(kDeviceErrorAccessDenied);
  if (length < 0 || (data == nullptr && length > 0)) {
    return impl_->FailCount(kDeviceErrorInvalidParameter);
  }
  if (common::CallFails(common::FailableCall::kUsbWrite)) {
    return impl_->FailCount(kDeviceErrorUnmapped);
  }
  SimDevice* device = impl_->Live();
  if (device == nullptr) return impl_->FailCount(kDeviceErrorNoData);
  const auto* bytes = static_cast<const uint8_t*>(data);
  sim::Schedule(
      sim::TheWorld().latency_ms,
      [id = impl_->device, arrival = impl_->arrival, index = static_cast<uint32_t>(impl_->pipe),
       payload = std::vector<uint8_t>(bytes, bytes + length)] {
        SimDevice* target = FindDevice(id);
        if (target == nullptr || !target->plugged || target->arrival != arrival) return;
        SimPipe& from_host = target->pipes[index];
        from_host.bytes.insert(from_host.bytes.end(), payload.begin(), payload.end());
        Trace(*target, std::to_string(payload.size()) + " bytes host -> " + from_host.name);
        if (target->owner != nullptr)
          common::QueueNote(*target->owner, DispatchReadable, id, index, 0);
      });
  return length;
}

void DeviceFile::CancelIo() {
  Guard lock(common::CoreLock());
  if (impl_->device == 0) return;
  impl_->cancelled = true;
  if (impl_->reader != nullptr) common::QueueWaiter(*impl_->reader).Wake();
}

void DeviceFile::Close() {
  Guard lock(common::CoreLock());
  if (impl_->device != 0) --TheUsb().open_files;
  *impl_ = Impl{};
}

bool DeviceFile::IsOpen() const {
  Guard lock(common::CoreLock());
  return impl_->device != 0;
}

int DeviceFile::LastError() const { return impl_->last_error; }

}  // namespace platform
