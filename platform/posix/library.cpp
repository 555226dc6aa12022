// Libraries through the dynamic linker. Also compiled into the sim backend: a library loaded by a
// component test is real code, whatever the clock.
#include "platform/library.h"

#include <dlfcn.h>

#include <string>

#include "common/failure_point.h"

namespace platform {

struct Library::Impl {
  void* handle = nullptr;
  std::string error;
};

Library::Library() : impl_(std::make_unique<Impl>()) {}

Library::~Library() { Unload(); }

bool Library::Load(const char* path) {
  if (impl_->handle != nullptr) {
    impl_->error = "a library is loaded already";
    return false;
  }
  if (common::CallFails(common::FailableCall::kLibraryLoad)) {
    impl_->error = std::string(path) + ": cannot open shared object file: Too many open files";
    return false;
  }
  // RTLD_LOCAL: the library's symbols stay its own, as on Windows.
  impl_->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (impl_->handle == nullptr) {
    const char* text = dlerror();
    impl_->error = text != nullptr ? text : "dlopen failed";
    return false;
  }
  return true;
}

Library::Symbol Library::Resolve(const char* name) {
  if (impl_->handle == nullptr) {
    impl_->error = "no library is loaded";
    return nullptr;
  }
  if (common::CallFails(common::FailableCall::kLibraryResolve)) {
    impl_->error = std::string("undefined symbol: ") + name;
    return nullptr;
  }
  dlerror();
  void* address = dlsym(impl_->handle, name);
  if (address == nullptr) {
    const char* text = dlerror();
    impl_->error = text != nullptr ? text : std::string("no export ") + name;
    return nullptr;
  }
  return reinterpret_cast<Symbol>(address);
}

void Library::Unload() {
  if (impl_->handle == nullptr) return;
  dlclose(impl_->handle);
  impl_->handle = nullptr;
}

bool Library::IsLoaded() const { return impl_->handle != nullptr; }

const std::string& Library::Error() const { return impl_->error; }

}  // namespace platform
