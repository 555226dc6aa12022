// USB device interfaces through SetupAPI, and their device and pipe files on kernel32. A
// cancellable file is overlapped: each Read waits for its own overlapped result, which CancelIoEx
// from another thread ends.
#include <windows.h>
// After windows.h, which it needs.
#include <setupapi.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "common/device_failure.h"
#include "platform/usb.h"

namespace platform {
namespace {

int SystemError() { return static_cast<int>(GetLastError()); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hex digits in either case.
bool ParseGuid(const char* text, GUID* guid) {
  constexpr size_t kLength = 38;
  if (std::strlen(text) != kLength || text[0] != '{' || text[kLength - 1] != '}') return false;
  uint8_t bytes[16];
  size_t count = 0;
  for (size_t i = 1; i < kLength - 1;) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i++] != '-') return false;
      continue;
    }
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0 || count == sizeof bytes) return false;
    bytes[count++] = static_cast<uint8_t>(high << 4 | low);
    i += 2;
  }
  if (count != sizeof bytes) return false;
  guid->Data1 =
      static_cast<unsigned long>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  guid->Data2 = static_cast<unsigned short>(bytes[4] << 8 | bytes[5]);
  guid->Data3 = static_cast<unsigned short>(bytes[6] << 8 | bytes[7]);
  std::memcpy(guid->Data4, bytes + 8, 8);
  return true;
}

// The path of interface `index` of `set`; false when its detail cannot be read.
bool InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data, std::string* path) {
  DWORD size = 0;
  SetupDiGetDeviceInterfaceDetailA(set, data, nullptr, 0, &size, nullptr);
  if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return false;
  // DWORD units keep the detail record aligned.
  std::vector<DWORD> buffer((size + sizeof(DWORD) - 1) / sizeof(DWORD));
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!SetupDiGetDeviceInterfaceDetailA(set, data, detail, size, nullptr, nullptr)) return false;
  *path = detail->DevicePath;
  return true;
}

}  // namespace

InterfaceLookup FindDeviceInterface(const char* interface_class, uint32_t index,
                                    std::string* path) {
  GUID guid;
  if (interface_class == nullptr || path == nullptr || !ParseGuid(interface_class, &guid)) {
    return InterfaceLookup::kNoMore;
  }
  HDEVINFO set =
      SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  // Without a set there is nothing to go on with.
  if (set == INVALID_HANDLE_VALUE) return InterfaceLookup::kNoMore;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  InterfaceLookup result = InterfaceLookup::kFound;
  if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) {
    result =
        GetLastError() == ERROR_NO_MORE_ITEMS ? InterfaceLookup::kNoMore : InterfaceLookup::kFailed;
  } else if (!InterfacePath(set, &data, path)) {
    result = InterfaceLookup::kFailed;
  }
  SetupDiDestroyDeviceInfoList(set);
  return result;
}

struct DeviceFile::Impl : common::DeviceFailure {
  HANDLE handle = INVALID_HANDLE_VALUE;
  // The manual-reset events of the overlapped reads and writes of a cancellable file.
  HANDLE read_event = nullptr;
  HANDLE write_event = nullptr;
  std::atomic<bool> cancelled{false};
  // One transfer: overlapped with `event` and waited for, or synchronous without one.
  int Transfer(bool read, void* buffer, int length, HANDLE event) {
    DWORD done = 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    OVERLAPPED* with = event != nullptr ? &overlapped : nullptr;
    if (event != nullptr) ResetEvent(event);
    const BOOL finished = read ? ReadFile(handle, buffer, static_cast<DWORD>(length), &done, with)
                               : WriteFile(handle, buffer, static_cast<DWORD>(length), &done, with);
    if (with == nullptr) return finished ? static_cast<int>(done) : FailCount(SystemError());
    if (!finished && GetLastError() != ERROR_IO_PENDING) return FailCount(SystemError());
    // A cancel that came before the transfer was under way did not reach it.
    if (!finished && cancelled) CancelIoEx(handle, &overlapped);
    if (!GetOverlappedResult(handle, &overlapped, &done, TRUE)) return FailCount(SystemError());
    return static_cast<int>(done);
  }
};

DeviceFile::DeviceFile() : impl_(std::make_unique<Impl>()) {}

DeviceFile::~DeviceFile() { Close(); }

bool DeviceFile::Open(const char* path, uint32_t access, bool cancellable) {
  if (IsOpen() || path == nullptr || (access & (kRead | kWrite)) == 0) {
    return impl_->Fail(ERROR_INVALID_PARAMETER);
  }
  const DWORD desired =
      ((access & kRead) != 0 ? GENERIC_READ : 0) | ((access & kWrite) != 0 ? GENERIC_WRITE : 0);
  const DWORD share = ((access & kRead) != 0 ? FILE_SHARE_READ : 0) |
                      ((access & kWrite) != 0 ? FILE_SHARE_WRITE : 0);
  HANDLE handle = CreateFileA(path, desired, share, nullptr, OPEN_EXISTING,
                              cancellable ? FILE_FLAG_OVERLAPPED : 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return impl_->Fail(SystemError());
  if (cancellable) {
    impl_->read_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    impl_->write_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  impl_->handle = handle;
  if (cancellable && (impl_->read_event == nullptr || impl_->write_event == nullptr)) {
    const int error = SystemError();
    Close();
    return impl_->Fail(error);
  }
  impl_->cancelled = false;
  impl_->last_error = 0;
  return true;
}

int DeviceFile::Read(void* buffer, int length) {
  if (!IsOpen()) return impl_->FailCount(ERROR_INVALID_HANDLE);
  if (length < 0 || (buffer == nullptr && length > 0)) {
    return impl_->FailCount(ERROR_INVALID_PARAMETER);
  }
  if (impl_->cancelled) return impl_->FailCount(ERROR_OPERATION_ABORTED);
  return impl_->Transfer(true, buffer, length, impl_->read_event);
}

int DeviceFile::Write(const void* data, int length) {
  if (!IsOpen()) return impl_->FailCount(ERROR_INVALID_HANDLE);
  if (length < 0 || (data == nullptr && length > 0)) {
    return impl_->FailCount(ERROR_INVALID_PARAMETER);
  }
  return impl_->Transfer(false, const_cast<void*>(data), length, impl_->write_event);
}

void DeviceFile::CancelIo() {
  if (!IsOpen()) return;
  impl_->cancelled = true;
  CancelIoEx(impl_->handle, nullptr);
}

void DeviceFile::Close() {
  for (HANDLE* event : {&impl_->read_event, &impl_->write_event}) {
    if (*event != nullptr) CloseHandle(*event);
    *event = nullptr;
  }
  if (impl_->handle != INVALID_HANDLE_VALUE) CloseHandle(impl_->handle);
  impl_->handle = INVALID_HANDLE_VALUE;
}

bool DeviceFile::IsOpen() const { return impl_->handle != INVALID_HANDLE_VALUE; }

int DeviceFile::LastError() const { return impl_->last_error; }

}  // namespace platform
