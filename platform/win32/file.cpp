// Files and named mutexes on kernel32. Paths stand as the system names them.
#include "platform/file.h"

#include <windows.h>

namespace platform {

std::string NativePath(const char* path) { return path != nullptr ? path : ""; }

bool FileExists(const char* path) {
  return path != nullptr && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool RemoveFile(const char* path) { return path != nullptr && DeleteFileA(path) != 0; }

struct File::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

File::File() : impl_(std::make_unique<Impl>()) {}

File::~File() { Close(); }

bool File::Open(const char* path, uint32_t mode, Share share) {
  if (IsOpen() || path == nullptr || (mode & (kRead | kWrite)) == 0) return false;
  const DWORD access =
      ((mode & kRead) != 0 ? GENERIC_READ : 0) | ((mode & kWrite) != 0 ? GENERIC_WRITE : 0);
  DWORD share_mode = 0;
  switch (share) {
    case Share::kExclusive:
      break;
    case Share::kRead:
      share_mode = FILE_SHARE_READ;
      break;
    case Share::kReadWrite:
      share_mode = FILE_SHARE_READ | FILE_SHARE_WRITE;
      break;
  }
  // OPEN_ALWAYS, not CREATE_ALWAYS: an existing file keeps its contents.
  const DWORD disposition = (mode & kCreate) != 0 ? OPEN_ALWAYS : OPEN_EXISTING;
  impl_->handle =
      CreateFileA(path, access, share_mode, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  // At position 0 after the open: the end set there empties the file.
  if (IsOpen() && (mode & (kWrite | kTruncate)) == (kWrite | kTruncate) &&
      !SetEndOfFile(impl_->handle)) {
    Close();
  }
  return IsOpen();
}

bool File::SeekToEnd() {
  return IsOpen() && SetFilePointerEx(impl_->handle, {}, nullptr, FILE_END) != 0;
}

bool File::Write(const void* data, size_t length) {
  if (!IsOpen() || (data == nullptr && length > 0)) return false;
  const auto* bytes = static_cast<const char*>(data);
  while (length > 0) {
    DWORD written = 0;
    if (!WriteFile(impl_->handle, bytes, static_cast<DWORD>(length), &written, nullptr) ||
        written == 0) {
      return false;
    }
    bytes += written;
    length -= written;
  }
  return true;
}

size_t File::Read(void* buffer, size_t length) {
  if (!IsOpen() || buffer == nullptr) return 0;
  DWORD read = 0;
  if (!ReadFile(impl_->handle, buffer, static_cast<DWORD>(length), &read, nullptr)) return 0;
  return read;
}

bool File::Flush() { return IsOpen() && FlushFileBuffers(impl_->handle) != 0; }

void File::Close() {
  if (!IsOpen()) return;
  CloseHandle(impl_->handle);
  impl_->handle = INVALID_HANDLE_VALUE;
}

bool File::IsOpen() const { return impl_->handle != INVALID_HANDLE_VALUE; }

bool File::Status(FileStatus& status) const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!IsOpen() || !GetFileInformationByHandle(impl_->handle, &info)) return false;
  status.size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  status.volume = info.dwVolumeSerialNumber;
  status.index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  return true;
}

struct NamedMutex::Impl {
  HANDLE handle = nullptr;
};

NamedMutex::NamedMutex() : impl_(std::make_unique<Impl>()) {}

NamedMutex::~NamedMutex() {
  if (impl_->handle != nullptr) CloseHandle(impl_->handle);
}

bool NamedMutex::Create(const char* name, bool initially_owned, bool* already_existed) {
  if (impl_->handle != nullptr || name == nullptr) return false;
  // An existing mutex is opened as it is: Windows ignores the initial owner then.
  impl_->handle = CreateMutexA(nullptr, initially_owned, name);
  if (impl_->handle == nullptr) return false;
  if (already_existed != nullptr) *already_existed = GetLastError() == ERROR_ALREADY_EXISTS;
  return true;
}

void NamedMutex::Release() {
  if (impl_->handle != nullptr) ReleaseMutex(impl_->handle);
}

bool NamedMutex::Exists(const char* name) {
  if (name == nullptr) return false;
  const HANDLE handle = OpenMutexA(SYNCHRONIZE, FALSE, name);
  if (handle == nullptr) return false;
  CloseHandle(handle);
  return true;
}

}  // namespace platform
