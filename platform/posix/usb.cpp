// The device's side of a USB device interface: a folder with one FIFO per pipe.
#include "platform/usb.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/settings.h"

namespace platform {
namespace {

bool MakeFolders(const std::string& path) {
  for (size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '/') continue;
    if (mkdir(path.substr(0, end).c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool Fail(std::string* error, const std::string& what, int errno_value) {
  if (error != nullptr) *error = what + ": " + std::strerror(errno_value);
  return false;
}

}  // namespace

UsbDeviceInterface::UsbDeviceInterface() = default;

UsbDeviceInterface::~UsbDeviceInterface() { Remove(); }

bool UsbDeviceInterface::Create(const std::string& root, const char* interface_class,
                                const char* device, std::initializer_list<const char*> pipes,
                                std::string* error) {
  if (!path_.empty() || interface_class == nullptr || device == nullptr) {
    return Fail(error, "no device interface to create", EINVAL);
  }
  const std::string class_path =
      (root.empty() ? GetSettings().usb_root : root) + "/" + interface_class;
  const std::string path = class_path + "/" + device;
  if (!MakeFolders(class_path)) return Fail(error, "cannot make " + class_path, errno);
  if (mkdir(path.c_str(), 0755) != 0) {
    const int mkdir_error = errno;
    if (mkdir_error == EEXIST) {
      if (error != nullptr) *error = path + " exists already: another device of that name";
      return false;
    }
    return Fail(error, "cannot make " + path, mkdir_error);
  }
  path_ = path;
  class_path_ = class_path;
  for (const char* pipe : pipes) {
    const std::string pipe_path = PipePath(pipe);
    if (mkfifo(pipe_path.c_str(), 0600) != 0) {
      const int fifo_error = errno;
      Remove();
      return Fail(error, "cannot make the FIFO " + pipe_path, fifo_error);
    }
    pipes_.emplace_back(pipe);
  }
  return true;
}

void UsbDeviceInterface::Remove() {
  if (path_.empty()) return;
  for (const std::string& pipe : pipes_) unlink(PipePath(pipe.c_str()).c_str());
  rmdir(path_.c_str());
  rmdir(class_path_.c_str());  // fails, as it should, while other devices are in it
  pipes_.clear();
  path_.clear();
  class_path_.clear();
}

}  // namespace platform
