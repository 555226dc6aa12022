// The USB transport: the device object CVciUsb (finding the VCI's device interface, its pipes, the
// block write), the reader thread BulkInThread that hands received bytes to the link window, and
// the transport that the link selects with code 4, with its presence poll and start-up timers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "driver/transport/transport.h"
#include "platform/thread.h"
#include "platform/usb.h"

namespace driver::transport {

// The device interface class of the VCI's USB device.
inline constexpr char GUID_VCI_USB_INTERFACE[] = "{8E120C45-4968-4188-BA19-9A82361C8FA8}";

// Timers of the link window that drive the USB start-up.
inline constexpr uint32_t ID_TIMER_USB_POLL = 10;
inline constexpr uint32_t ID_TIMER_USB_OPEN = 981;
inline constexpr uint32_t ID_TIMER_USB_READY = 982;

class CVciUsb {
 public:
  CVciUsb(log::CErrorLog& log, log::TraceOutput& trace) : log_(log), trace_(trace) {}

  // Opens the first present device of the class into `device` (the presence probe): true when
  // one opened. Fills m_DevicePath; an interface whose path does not fit it is skipped.
  bool OpenVciDevice(platform::DeviceFile& device);
  // Open the pipe `name` of the device found now into `pipe`, with their log lines on failure:
  // the read pipe cancellable, the write pipe for reading and writing, which then becomes
  // m_hDevice.
  bool open_fileRead(const char* name, platform::DeviceFile& pipe);
  bool open_fileWrite(const char* name, platform::DeviceFile& pipe);
  // Writes the block to m_hDevice: 1 when all of it was written, else 0 (with its log line when a
  // write was made).
  int WriteCommBlock(const uint8_t* data, int count);

  // The output pipe, which WriteCommBlock writes to; none when closed.
  platform::DeviceFile* m_hDevice = nullptr;
  // The USB link is up: set by the link's ready timer, cleared by DestroyUSB.
  uint32_t m_UsbConnected = 0;
  char m_DevicePath[256] = {};
  // The most device interfaces of the class that the probe looks at.
  static constexpr uint32_t kMaxInterfaces = 256;
  // A transport write is in progress: the reader starts no read meanwhile.
  std::atomic<uint32_t> m_UsbWriting{0};

 private:
  // The path of pipe `name` of the device found now: false, without a log line, when there is
  // no device.
  static constexpr size_t kPipePathSize = sizeof m_DevicePath + 1 + 32;  // "\\" and a name
  bool PipePath(const char* name, std::span<char, kPipePathSize> path);

  log::CErrorLog& log_;
  log::TraceOutput& trace_;
};

class UsbTransport final : public Transport {
 public:
  UsbTransport(LinkSide& link, log::CErrorLog& log, log::TraceOutput& trace)
      : Transport(link, log, trace), m_VciUsb(log, trace) {}
  ~UsbTransport() override { DestroyUSB(); }

  // Starts the presence poll; the link connects after the device opened.
  int Open() override;
  void Close() override { DestroyUSB(); }
  int Write(const uint8_t* data, int count, bool single_byte) override;
  uint32_t ConnectionMark() const override { return m_VciUsb.m_UsbConnected; }
  const log::LogEntry<>& OpenErrorLine() const override { return log::kOpenErrorUsb; }
  bool AcknowledgesPackets() const override { return true; }

  // Whether the device is present: opened and closed again at once.
  bool DevicePresent();
  // The link window's timers 10, 981 and 982; another id does nothing.
  void OnTimer(uint32_t id);
  // Handler of WM_USB_THREAD_END: the reader ended by itself.
  void OnUSBThreadEnd();
  // Opens both pipes and starts the reader: 1, or 0 after closing everything.
  int InitUSB();
  // Stops the reader: its read cancelled, the bytes it read meanwhile handed over as it is joined.
  void StopReader();
  // Stops the start-up timers and the reader and closes both pipes.
  void DestroyUSB();

  CVciUsb m_VciUsb;
  char m_ReadPipeName[32] = {};
  char m_WritePipeName[32] = {};

  // The most bytes one read takes.
  static constexpr int kReadSize = 1024;

 private:
  void BulkInThread();

  platform::DeviceFile m_hWritePipe;
  platform::DeviceFile m_hReadPipe;
  platform::Thread m_pUsbReadThread;
  // Set by StopReader before it cancels the read: the reader then leaves without a word.
  std::atomic<bool> m_StopReader{false};
  // Set by the reader when it ended by itself, before it posts WM_USB_THREAD_END.
  std::atomic<bool> m_ReaderEnded{false};
  uint8_t m_ReadBuffer[kReadSize] = {};
};

}  // namespace driver::transport
