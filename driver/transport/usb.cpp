// The USB transport. The reader blocks in the pipe's read and hands each block over with a
// synchronous send; StopReader (DestroyUSB's first step) cancels that read and serves the reader's
// last send while it joins it, so that it neither blocks against the window thread nor ends a
// thread by force, and no byte it took is lost.
#include "driver/transport/usb.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "driver/transport/messages.h"

namespace driver::transport {
namespace {

constexpr uint32_t kUsbPollMs = 300;
constexpr uint32_t kUsbOpenMs = 300;
constexpr uint32_t kUsbReadyMs = 500;
constexpr char kReadPipe[] = "PIPE00";
constexpr char kWritePipe[] = "PIPE01";
// The wParam and lParam of WM_USB_THREAD_END.
constexpr uintptr_t kThreadEndMark = 20;

}  // namespace

bool CVciUsb::OpenVciDevice(platform::DeviceFile& device) {
  std::string path;
  // The enumeration ends with kNoMore; the bound keeps a system that fails every index from
  // holding the probe forever.
  for (uint32_t index = 0; index < kMaxInterfaces; ++index) {
    switch (platform::FindDeviceInterface(GUID_VCI_USB_INTERFACE, index, &path)) {
      case platform::InterfaceLookup::kNoMore:
        return false;
      case platform::InterfaceLookup::kFailed:
        continue;
      case platform::InterfaceLookup::kFound:
        break;
    }
    // A path cut to fit would name another device, or none.
    if (path.size() >= sizeof m_DevicePath) continue;
    std::memcpy(m_DevicePath, path.c_str(), path.size() + 1);
    if (device.Open(m_DevicePath, platform::DeviceFile::kRead | platform::DeviceFile::kWrite,
                    false)) {
      return true;
    }
  }
  return false;
}

bool CVciUsb::PipePath(const char* name, std::span<char, kPipePathSize> path) {
  {
    platform::DeviceFile probe;
    if (!OpenVciDevice(probe)) return false;
  }
  std::snprintf(path.data(), path.size(), "%s\\%s", m_DevicePath, name);
  return true;
}

bool CVciUsb::open_fileRead(const char* name, platform::DeviceFile& pipe) {
  char path[kPipePathSize];
  if (!PipePath(name, path)) return false;
  if (pipe.Open(path, platform::DeviceFile::kRead, true)) return true;
  log_.Log(log::kUsbOpenReadError, pipe.LastError());
  return false;
}

bool CVciUsb::open_fileWrite(const char* name, platform::DeviceFile& pipe) {
  m_hDevice = nullptr;
  char path[kPipePathSize];
  if (!PipePath(name, path)) return false;
  if (!pipe.Open(path, platform::DeviceFile::kRead | platform::DeviceFile::kWrite, false)) {
    log_.Log(log::kUsbOpenWriteError, pipe.LastError());
    return false;
  }
  m_hDevice = &pipe;
  return true;
}

int CVciUsb::WriteCommBlock(const uint8_t* data, int count) {
  if (m_hDevice == nullptr) return 0;
  const int written = m_hDevice->Write(data, count);
  if (written == count) return 1;
  const int error = m_hDevice->LastError();
  if (written >= 0) {
    trace_.EmitIfOn(log::kTraceUsbWriteLengthError, static_cast<unsigned long>(error));
    log_.Log(log::kWriteCommBlockLengthError, written, count);
  } else {
    trace_.EmitIfOn(log::kTraceUsbWriteApiError, static_cast<unsigned long>(error));
    log_.Log(log::kWriteCommBlockApiError, error);
  }
  return 0;
}

int UsbTransport::Open() {
  // The poll runs until the device is present or TeardownLink stops it.
  link_.SetTimer(ID_TIMER_USB_POLL, kUsbPollMs);
  return 1;
}

bool UsbTransport::DevicePresent() {
  platform::DeviceFile probe;
  return m_VciUsb.OpenVciDevice(probe);
}

void UsbTransport::OnTimer(uint32_t id) {
  switch (id) {
    case ID_TIMER_USB_POLL:
      link_.KillTimer(ID_TIMER_USB_POLL);
      if (DevicePresent()) {
        link_.SetTimer(ID_TIMER_USB_OPEN, kUsbOpenMs);
      } else {
        link_.SetTimer(ID_TIMER_USB_POLL, kUsbPollMs);
      }
      break;
    case ID_TIMER_USB_OPEN:
      link_.KillTimer(ID_TIMER_USB_OPEN);
      InitUSB();
      break;
    case ID_TIMER_USB_READY:
      link_.KillTimer(ID_TIMER_USB_READY);
      // A device that let go of its pipe meanwhile leaves the link down: the reader has ended.
      if (!m_pUsbReadThread.Joinable() || m_ReaderEnded.load()) break;
      m_VciUsb.m_UsbConnected = 1;
      link_.m_Connected = 1;
      trace_.EmitIfOn(log::kTraceUsbInitDone);
      break;
    default:
      break;
  }
}

int UsbTransport::InitUSB() {
  std::snprintf(m_ReadPipeName, sizeof m_ReadPipeName, "%s", kReadPipe);
  std::snprintf(m_WritePipeName, sizeof m_WritePipeName, "%s", kWritePipe);
  if (!m_hWritePipe.IsOpen() && !m_VciUsb.open_fileWrite(m_WritePipeName, m_hWritePipe)) {
    log_.Log(log::kUsbWritePipeOpenError);
    trace_.EmitIfOn("Kov2534DLL -> USB Write Pipe Open Error\r\n");
    DestroyUSB();
    return 0;
  }
  if (!m_hReadPipe.IsOpen() && !m_VciUsb.open_fileRead(m_ReadPipeName, m_hReadPipe)) {
    log_.Log(log::kUsbReadPipeOpenError);
    trace_.EmitIfOn("Kov2534DLL -> USB Read Pipe Open Error\r\n");
    DestroyUSB();
    return 0;
  }
  m_StopReader = false;
  m_ReaderEnded = false;
  if (!m_pUsbReadThread.Start([this] { BulkInThread(); })) {
    log_.Log(log::kUsbReadThreadCreationError);
    trace_.EmitIfOn("Kov2534DLL -> USB Thread Open Error\r\n");
    DestroyUSB();
    return 0;
  }
  trace_.EmitIfOn("Kov2534DLL -> INIT USB\r\n");
  link_.SetTimer(ID_TIMER_USB_READY, kUsbReadyMs);
  return 1;
}

void UsbTransport::BulkInThread() {
  for (;;) {
    // No read starts while the PC writes; the writer wakes this wait when it is done.
    for (uint32_t writing = m_VciUsb.m_UsbWriting.load(); writing == 1;
         writing = m_VciUsb.m_UsbWriting.load()) {
      m_VciUsb.m_UsbWriting.wait(writing);
    }
    const int count = m_hReadPipe.Read(m_ReadBuffer, kReadSize);
    // Bytes a read took from the pipe reach the link also while StopReader stops it (its join
    // serves this send): the VCI waits for the PC's answer to the packet they carry.
    if (count > 0) link_.Send(WM_VCI_RECEIVE, reinterpret_cast<uintptr_t>(m_ReadBuffer), count);
    if (m_StopReader.load()) return;  // nothing is reported
    if (count == platform::kDeviceFailed) {
      const int error = m_hReadPipe.LastError();
      log_.Log(log::kBulkInReadError, error);
      if (trace_.IsOn()) {
        char text[log::kLogTextSize] = {};
        log::FormatLogText(text, log::kBulkInReadError, error);
        trace_.Emit("%s\r\n", text);
      }
      break;
    }
  }
  trace_.EmitIfOn("USB Thread End-1\n\r");
  log_.Log(log::kBulkInEndNotError);
  if (trace_.IsOn()) {
    char text[log::kLogTextSize] = {};
    log::FormatLogText(text, log::kBulkInEndNotError);
    trace_.Emit("%s", text);
  }
  m_ReaderEnded = true;
  link_.Post(WM_USB_THREAD_END, kThreadEndMark, static_cast<intptr_t>(kThreadEndMark));
}

int UsbTransport::Write(const uint8_t* data, int count, bool single_byte) {
  m_VciUsb.m_UsbWriting = 1;
  const int result = m_VciUsb.WriteCommBlock(data, count);
  m_VciUsb.m_UsbWriting = 0;
  m_VciUsb.m_UsbWriting.notify_all();
  if (result == 0) log_.Log(single_byte ? log::kUsbSendError1Byte : log::kUsbSendErrorNByte);
  return result;
}

void UsbTransport::OnUSBThreadEnd() {
  // The end of a reader that DestroyUSB has already stopped and forgotten concerns no link.
  if (!m_ReaderEnded.exchange(false)) return;
  trace_.EmitIfOn("Kov2534DLL -> CUartCommKov::OnUSBThreadEnd \n\r");
  // The write pipe may still work after the read pipe failed: the VCI goes on after a new open.
  link_.AnswerBeforeClosing();
  link_.m_Connected = 0;
  log_.Log(log::kUsbDestroyByVci);
  DestroyUSB();
}

void UsbTransport::StopReader() {
  if (!m_pUsbReadThread.Joinable()) return;
  m_StopReader = true;
  m_hReadPipe.CancelIo();
  m_pUsbReadThread.JoinServingSends();
}

void UsbTransport::DestroyUSB() {
  m_VciUsb.m_UsbConnected = 0;
  // The start-up under way ends with the device: its ready timer must not mark it connected.
  link_.KillTimer(ID_TIMER_USB_OPEN);
  link_.KillTimer(ID_TIMER_USB_READY);
  StopReader();
  if (m_hWritePipe.IsOpen()) {
    m_hWritePipe.Close();
    m_VciUsb.m_hDevice = nullptr;
  }
  m_hReadPipe.Close();
  trace_.EmitIfOn("Kov2534DLL -> CComm::DestroyUSB \r\n");
}

}  // namespace driver::transport
