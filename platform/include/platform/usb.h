// USB device interfaces as the posix backend maps them (NOXA_USB_ROOT): the folder
// `<root>/<interface class>/<device>/` is one device interface, its path is the device path, and
// one FIFO inside it stands for each pipe, opened with ByteStream::OpenPipe (byte_stream.h).
//
// This file holds the device's side, with which a simulated device appears and disappears. The
// driver's USB object will add the host's side here: enumerating the device interfaces of a
// class in name order, and opening a device path as the presence probe. Posix backend only.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace platform {

class UsbDeviceInterface {
 public:
  UsbDeviceInterface();
  ~UsbDeviceInterface();  // Removes the interface when it was created.
  UsbDeviceInterface(const UsbDeviceInterface&) = delete;
  UsbDeviceInterface& operator=(const UsbDeviceInterface&) = delete;

  // Creates `<root>/<interface_class>/<device>/` with one FIFO per name in `pipes`, making the
  // missing folders above it. `root` empty: the NOXA_USB_ROOT setting. False, leaving nothing
  // behind, when the device folder exists already (another device of that name is present) or
  // cannot be made; `error` (optional) then tells why in words. Not while one is created.
  bool Create(const std::string& root, const char* interface_class, const char* device,
              std::initializer_list<const char*> pipes, std::string* error = nullptr);

  // Removes the FIFOs and the device folder, and the class folder when that is then empty.
  // Streams that are open on the FIFOs keep working until closed. Does nothing when nothing
  // was created.
  void Remove();

  // The device path; empty when not created.
  const std::string& Path() const { return path_; }
  // The path of pipe `name` inside it.
  std::string PipePath(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string class_path_;
  std::vector<std::string> pipes_;
};

}  // namespace platform
