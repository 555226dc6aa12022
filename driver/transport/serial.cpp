// The serial transport. The reader thread blocks in the port's wait, never spins, and hands each
// batch over with a synchronous send, so that the link window takes received bytes on its own
// thread; the stop releases that wait and serves the reader's last send while it joins it, so
// that it neither blocks against the window thread nor ends a thread by force.
#include "driver/transport/serial.h"

#include <cstdio>
#include <cstring>

#include "driver/transport/messages.h"

namespace driver::transport {

CComm::CComm(log::TraceOutput& trace) : trace_(trace) {}

CComm::~CComm() { DestroyTTYInfo(); }

int CComm::SetUp() {
  m_Settings = platform::SerialLineSettings{};
  m_RunFlag = 0;
  return 1;
}

int CComm::OpenPort() {
  if (!m_Port.Open(m_PortNumber)) {
    if (trace_.IsOn()) {
      char name[16] = {};
      platform::SerialPort::DeviceName(m_PortNumber, name, sizeof name);
      trace_.Emit("Kov2534DLL -> %s Open Error (%d)\r\n", name, m_Port.LastError());
    }
    return 0;
  }
  const bool applied = ApplyLineSettings();
  if (applied) {
    m_RunFlag = 1;
    if (m_ReaderThread.Start([this] { SerialReaderProc(); })) {
      m_Connected = 1;
      return 1;
    }
  }
  m_RunFlag = 0;
  m_Port.Close();
  return 0;
}

bool CComm::ApplyLineSettings() { return m_Port.Configure(m_Settings); }

void CComm::SerialReaderProc() {
  while (m_RunFlag.load() == 1) {
    const int waiting = m_Port.BytesWaiting();
    // A line that failed (hung up, unplugged) stays failed: the reader ends rather than spin,
    // and the link finds the VCI silent.
    if (waiting == platform::kDeviceFailed) break;
    if (waiting == 0 && !m_Port.WaitForBytes()) break;
    const int count = ReadPortBlock(m_ReadBuffer, kReadBatchSize);
    if (count > 0 && m_pOwner != nullptr) Deliver(count);
  }
}

void CComm::Deliver(int count) {
  for (int offset = 0; offset < count && m_RunFlag.load() == 1;) {
    // Marked before the offer, so that room made after the window turned it down wakes the wait.
    m_Held = true;
    const intptr_t taken = m_pOwner->Send(
        WM_SERIAL_RECEIVE, reinterpret_cast<uintptr_t>(m_ReadBuffer + offset), count - offset);
    if (taken > 0) {
      m_Held = false;
      offset += static_cast<int>(taken);
    } else {
      platform::WaitForEvent(m_Room, platform::kWaitForever);
    }
  }
  m_Held = false;
}

void CComm::ResumeReceive() {
  if (m_Held.load()) m_Room.Set();
}

int CComm::ReadPortBlock(uint8_t* buffer, int maximum) {
  const int count = m_Port.Read(buffer, maximum);
  // A read error skips the batch; the reader goes on with the next.
  return count > 0 ? count : 0;
}

int CComm::WriteCommBlock(const uint8_t* data, int count) {
  switch (m_Port.Write(data, count, kWriteCompletionMs)) {
    case platform::SerialPort::WriteResult::kDone:
      return 1;
    case platform::SerialPort::WriteResult::kTimedOut:
      trace_.EmitIfOn("Kov2534DLL -> CComm::WriteCommBlock Timeout \r\n");
      return 0;
    case platform::SerialPort::WriteResult::kFailed:
      m_Port.BytesWaiting();  // clears the line's error state
      return 0;
  }
  return 0;
}

int CComm::WriteCommByte(uint8_t byte) {
  if (m_RunFlag.load() == 0) return 0;
  WriteCommBlock(&byte, 1);
  return 1;
}

int CComm::ClosePort() {
  m_Connected = 0;
  m_Port.DropDtr();
  m_Port.Purge();
  m_Port.Close();
  return 1;
}

int CComm::DestroyTTYInfo() {
  if (m_RunFlag.load() == 0 && !m_ReaderThread.Joinable()) return 1;
  m_RunFlag = 0;
  m_Port.ReleaseWait();
  m_Room.Set();  // a reader waiting for room
  m_ReaderThread.JoinServingSends();
  ClosePort();
  trace_.EmitIfOn("Kov2534DLL -> CComm::DestroyTTYInfo \r\n");
  return 1;
}

int SerialTransport::Open() {
  // The port of the previous link is closed first, so that open, close and open again work on
  // one port.
  m_Comm.DestroyTTYInfo();
  m_Comm.SetUp();
  m_Comm.m_pOwner = &link_;
  m_Comm.m_PortNumber = static_cast<uint8_t>(port_number_ & 0xFF);
  const int result = m_Comm.OpenPort();
  link_.m_Connected = result != 0 ? 1 : 0;
  return result;
}

int SerialTransport::Write(const uint8_t* data, int count, bool single_byte) {
  return single_byte ? m_Comm.WriteCommByte(data[0]) : m_Comm.WriteCommBlock(data, count);
}

}  // namespace driver::transport
