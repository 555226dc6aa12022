// USB device interfaces as the posix backend maps them (NOXA_USB_ROOT): the folder
// `<root>/<interface class>/<device>/` is one device interface, its path is the device path, and
// one FIFO inside it stands for each pipe; the device opens its ends with ByteStream::OpenPipe
// (byte_stream.h), the host its own with DeviceFile.
//
// The host's side (FindDeviceInterface, DeviceFile) is on every backend: win32 through SetupAPI
// and the pipe files, posix on that folder of FIFOs, sim on the devices a test plugs in
// (platform/sim.h). The device's side (UsbDeviceInterface), with which a simulated device appears
// and disappears, is posix only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_error.h"

namespace platform {

enum class InterfaceLookup { kFound, kNoMore, kFailed };

// The device path of interface `index` (0 on) among the present device interfaces of
// `interface_class` (a GUID text, "{8E120C45-...}"), in enumeration order: win32 SetupAPI's,
// posix the device folders of `<NOXA_USB_ROOT>/<class>/` in name order, sim the order of
// plugging. kFound with the path; kNoMore past the last one; kFailed for an interface whose path
// could not be read (a later index may still be found).
InterfaceLookup FindDeviceInterface(const char* interface_class, uint32_t index, std::string* path);

// A device or one of its pipes, opened by path.
class DeviceFile {
 public:
  enum Access : uint32_t { kRead = 1, kWrite = 2 };

  DeviceFile();
  ~DeviceFile();  // Closes the file.
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;

  // Opens `path` for `access`, shared for the same access, an existing object only. A path is a
  // device path (the presence probe opens it) or a device path, "\" and a pipe name (posix: the
  // FIFO of that name in the device's folder; a FIFO carries one way, so a pipe opened with
  // kWrite is its write end, else its read end). `cancellable`: reads that CancelIo ends (the
  // overlapped handle of Windows; on posix and sim every read is). False on failure, with
  // LastError (a Windows system error number): kDeviceErrorFileNotFound or PathNotFound for a
  // path that does not exist; posix kDeviceErrorNotConnected for a write end that no device
  // reads. Does not block. Not while open.
  bool Open(const char* path, uint32_t access, bool cancellable);
  // Reads up to `length` bytes, blocking until some arrive: their count; 0 for a read that
  // brought nothing; kDeviceFailed with LastError: kDeviceErrorBrokenPipe once the device is
  // gone, kDeviceErrorOperationAborted after CancelIo, kDeviceErrorAccessDenied on a file that is
  // no pipe opened for reading. One reader thread; never spins.
  int Read(void* buffer, int length);
  // Writes synchronously, blocking until the device has taken all (posix: a full FIFO waits for
  // the device to read; CancelIo ends that wait too): the count written, or kDeviceFailed with
  // LastError: kDeviceErrorNoData once the device is gone (posix, sim), kDeviceErrorAccessDenied
  // on a file that is no pipe opened for writing.
  int Write(const void* data, int length);
  // Ends a Read blocked in another thread, and makes the reads that follow fail, until Close.
  // Any thread.
  void CancelIo();
  // Closes the file; does nothing when not open. Not while another thread is inside Read: cancel
  // and let the reader leave first.
  void Close();
  bool IsOpen() const;
  int LastError() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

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
