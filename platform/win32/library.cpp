// Libraries through the Windows loader.
#include "platform/library.h"

#include <windows.h>

#include "win32/text.h"

namespace platform {

namespace {

std::string Describe(const char* what, DWORD code) {
  return std::string(what) + " failed with error " + std::to_string(code);
}

}  // namespace

struct Library::Impl {
  HMODULE module = nullptr;
  std::string error;
};

Library::Library() : impl_(std::make_unique<Impl>()) {}

Library::~Library() { Unload(); }

bool Library::Load(const char* path) {
  if (impl_->module != nullptr) {
    impl_->error = "a library is loaded already";
    return false;
  }
  impl_->module = LoadLibraryW(win32::Widen(path).c_str());
  if (impl_->module == nullptr) {
    impl_->error = Describe("LoadLibrary", GetLastError());
    return false;
  }
  return true;
}

Library::Symbol Library::Resolve(const char* name) {
  if (impl_->module == nullptr) {
    impl_->error = "no library is loaded";
    return nullptr;
  }
  const FARPROC address = GetProcAddress(impl_->module, name);
  if (address == nullptr) {
    impl_->error = Describe("GetProcAddress", GetLastError());
    return nullptr;
  }
  return reinterpret_cast<Symbol>(address);
}

void Library::Unload() {
  if (impl_->module == nullptr) return;
  FreeLibrary(impl_->module);
  impl_->module = nullptr;
}

bool Library::IsLoaded() const { return impl_->module != nullptr; }

const std::string& Library::Error() const { return impl_->error; }

}  // namespace platform
