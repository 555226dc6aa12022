// The serial transport: the port object CComm, which opens the port with the VCI's line settings,
// hands every batch of received bytes to the link window from a reader thread of its own, and
// writes frames, and the transport that the link selects with code 1.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/transport/transport.h"
#include "platform/event.h"
#include "platform/serial_port.h"
#include "platform/thread.h"

namespace driver::transport {

class CComm {
 public:
  CComm(log::TraceOutput& trace);
  ~CComm();  // Closes the port.
  CComm(const CComm&) = delete;
  CComm& operator=(const CComm&) = delete;

  // The set-up before each open: no port, no reader, the line's byte size, flow control, parity
  // and stop bits and the queue sizes. Returns 1.
  int SetUp();
  // Opens port m_PortNumber with the line settings and starts the reader: non-zero when open.
  int OpenPort();
  // Applies the line settings to the open port: true when they took.
  bool ApplyLineSettings();
  // Writes the block, waiting at most kWriteCompletionMs for the line: 1, or 0 on a failure or a
  // time-out.
  int WriteCommBlock(const uint8_t* data, int count);
  // 0 when the port is not open, else 1 after writing the byte, whatever the write answered.
  int WriteCommByte(uint8_t byte);
  // Takes up to `maximum` of the waiting bytes: their count.
  int ReadPortBlock(uint8_t* buffer, int maximum);
  // Stops the reader and closes the port; does nothing on a closed port. Returns 1.
  int DestroyTTYInfo();
  // The link's ring has room again: a reader that holds bytes hands them over. Link thread.
  void ResumeReceive();

  // 1 after a successful open, 0 after close; the open waits on the serial transport read it.
  uint32_t m_Connected = 0;
  uint8_t m_PortNumber = 1;
  // The window that receives WM_SERIAL_RECEIVE, set before each open.
  platform::Window* m_pOwner = nullptr;

  // The longest a write may take to complete.
  static constexpr uint32_t kWriteCompletionMs = 2000;
  // The most bytes one WM_SERIAL_RECEIVE carries.
  static constexpr int kReadBatchSize = static_cast<int>(kMaxDeliverySize);

 private:
  // The reader thread: waits for bytes and hands each batch to the owner window with a
  // synchronous send, until the run flag drops or the line fails.
  void SerialReaderProc();
  // Hands the first `count` bytes of the read buffer over: the window takes what its ring has room
  // for, and the reader waits for room (ResumeReceive) before it offers the rest.
  void Deliver(int count);
  // Closes the port after the reader has left: connected mark 0, DTR dropped, both directions
  // purged. Returns 1.
  int ClosePort();

  log::TraceOutput& trace_;
  platform::SerialLineSettings m_Settings;
  platform::SerialPort m_Port;
  platform::Thread m_ReaderThread;
  // 1 while the reader should keep reading; also whether the port is open.
  std::atomic<uint32_t> m_RunFlag{0};
  // Set while the reader holds bytes that the window had no room for; m_Room wakes it.
  std::atomic<bool> m_Held{false};
  platform::Event m_Room;
  uint8_t m_ReadBuffer[kReadBatchSize] = {};
};

class SerialTransport final : public Transport {
 public:
  // `port_number` is the link's m_ComPort, read at each open.
  SerialTransport(LinkSide& link, log::CErrorLog& log, log::TraceOutput& trace,
                  const int32_t& port_number)
      : Transport(link, log, trace), m_Comm(trace), port_number_(port_number) {}

  // OpenSerialPort: closes a port left open by the previous link, then opens the port; the link
  // is connected when it opens.
  int Open() override;
  void Close() override { m_Comm.DestroyTTYInfo(); }
  int Write(const uint8_t* data, int count, bool single_byte) override;
  uint32_t ConnectionMark() const override { return m_Comm.m_Connected; }
  void ResumeReceive() { m_Comm.ResumeReceive(); }
  const log::LogEntry<>& OpenErrorLine() const override { return log::kOpenError232; }
  bool WaitsForConnection() const override { return false; }

  CComm m_Comm;

 private:
  const int32_t& port_number_;
};

}  // namespace driver::transport
