// The seam between the link and the ways to the VCI. The link holds one transport of each kind and
// works through the one that m_VciCommType selects; each transport sees the link only as the
// LinkSide below.
#pragma once

#include <algorithm>
#include <cstdint>

#include "driver/log/catalogue.h"
#include "driver/log/error_log.h"
#include "driver/log/trace.h"
#include "driver/transport/messages.h"
#include "platform/window.h"
#include "protocol/frame.h"
#include "protocol/packet.h"

namespace driver::transport {

// Transport codes of m_VciCommType.
inline constexpr int32_t kCommNone = 0;
inline constexpr int32_t kCommSerial = 1;
inline constexpr int32_t kCommTcp = 2;
inline constexpr int32_t kCommUdp = 3;
inline constexpr int32_t kCommUsb = 4;

// The most bytes one delivery (WM_SERIAL_RECEIVE, WM_VCI_RECEIVE) carries.
inline constexpr size_t kMaxDeliverySize = protocol::kMaxPayloadSize;
// The slots of the link's receive ring; at most kRingSlots - 1 packets wait in it.
inline constexpr int kRingSlots = 100;

// What a transport sees of the link: its window, which receives the transports' messages and owns
// their timers, and the marks a transport sets when the VCI comes and goes.
class LinkSide : public platform::Window {
 public:
  uint32_t m_Connected = 0;
  // The VCI closed the TCP connection; commands then report 0x1009 instead of 0x08.
  uint32_t m_ClosedByVci = 0;

  // Counts the VCI's connections taken and closed.
  uint32_t ConnectionGeneration() const { return m_ConnectionGeneration; }
  void NoteConnectionChange() { ++m_ConnectionGeneration; }

  // The packets waiting in the receive ring, and the count at which the TCP receive holds back.
  virtual int32_t QueuedPackets() const = 0;
  virtual int32_t ReceiveHighWater() const = 0;
  // Closes all network sockets and clears m_Connected.
  virtual void DestroySocket() = 0;
  // Before the link closes a connected USB device: answers the packet the VCI waits for.
  virtual void AnswerBeforeClosing() = 0;

  // How many bytes a delivery may bring now: 0 while the ring holds the high water or more, else
  // as many as cannot fill it up to its overflow mark. Each packet queued costs at least an 8-byte
  // packet in a frame of its own on the wire, and the frame in progress may complete one more, so
  // nothing a transport hands over within this is lost while the host keeps reading.
  int32_t DeliveryAllowance() const {
    const int32_t queued = QueuedPackets();
    if (queued >= ReceiveHighWater()) return 0;
    constexpr int32_t kMinQueuedPacketOnWire =
        static_cast<int32_t>(protocol::kPacketHeaderSize + protocol::kFrameOverhead);
    const int32_t room = (kRingSlots - 1) - 1 - queued;
    return std::min(static_cast<int32_t>(kMaxDeliverySize), room * kMinQueuedPacketOnWire);
  }

 private:
  uint32_t m_ConnectionGeneration = 0;
};

// One way to the VCI, as the link asks of it.
class Transport {
 public:
  Transport(LinkSide& link, log::CErrorLog& log, log::TraceOutput& trace)
      : link_(link), log_(log), trace_(trace) {}
  virtual ~Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Opens the transport when the link starts: 1 when open (the connection may follow later), 0
  // after the transport's log lines.
  virtual int Open() = 0;
  // Closes everything the transport holds, when the link window goes.
  virtual void Close() = 0;
  // Writes `count` bytes (`single_byte`: the one byte of SendByte, whose log lines differ):
  // non-zero when written, 0 after the transport's log line.
  virtual int Write(const uint8_t* data, int count, bool single_byte) = 0;
  // The mark the open waits for.
  virtual uint32_t ConnectionMark() const = 0;
  // The open's failure line.
  virtual const log::LogEntry<>& OpenErrorLine() const = 0;
  // False for a transport that is open or not at once, which the open does not wait for.
  virtual bool WaitsForConnection() const { return true; }
  // Whether the PC answers each received packet with the ready byte, and a receive error with
  // the refusal byte.
  virtual bool AcknowledgesPackets() const { return false; }
  // Whether this is the VCI's wireless link: kept alive while idle, and acted on by the wireless
  // settings program.
  virtual bool Wireless() const { return false; }

 protected:
  LinkSide& link_;
  log::CErrorLog& log_;
  log::TraceOutput& trace_;
};

// The transport of a code that names none: nothing opens and nothing is written.
class NoTransport final : public Transport {
 public:
  using Transport::Transport;
  int Open() override { return 0; }
  void Close() override {}
  int Write(const uint8_t*, int, bool) override { return 0; }
  uint32_t ConnectionMark() const override { return 0; }
  const log::LogEntry<>& OpenErrorLine() const override { return log::kOpenErrorWlan; }
};

}  // namespace driver::transport
