// The link layer CUartCommKov: a hidden child window of the command window that carries command
// packets to and from the VCI as frames on the selected transport, assembles received frames into
// packets, queues them in a ring and hands them to the command layer with ReadFrame.
//
// Everything here runs on the host thread that holds the driver (driver/owner/driver.h), which
// dispatches the link window's messages. Transports on other threads reach it only by sending
// window messages, so nothing here needs a lock of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "driver/log/error_log.h"
#include "driver/log/trace.h"
#include "driver/transport/messages.h"
#include "driver/transport/network.h"
#include "driver/transport/serial.h"
#include "driver/transport/transport.h"
#include "driver/transport/usb.h"
#include "platform/window.h"
#include "protocol/frame.h"
#include "protocol/packet.h"

namespace driver::link {

// Timers of the link window.
inline constexpr uint32_t ID_TIMER_BYTE_TIMEOUT = 2;
using transport::ID_TIMER_USB_OPEN;
using transport::ID_TIMER_USB_POLL;
using transport::ID_TIMER_USB_READY;
inline constexpr uint32_t kByteTimeoutMs = 2000;

using transport::kCommNone;
using transport::kCommSerial;
using transport::kCommTcp;
using transport::kCommUdp;
using transport::kCommUsb;
using transport::kMaxDeliverySize;
using transport::kRingSlots;

// The time-out value with which ReadFrame looks once, does not wait and does not log.
inline constexpr uint32_t kReadFrameLookOnce = 1234;

// The packets that both the link and the command layer know by their FunctionID: the vehicle
// messages that the VCI sends unasked, which the reads hand to the host, and the stop of a write
// series, which the PC requests and the VCI confirms under the same id (the receive path then
// empties the ring).
inline constexpr uint16_t kVehicleMessageId = 0x1002;
inline constexpr uint16_t kStopWriteSeriesId = 0x1101;

// Which queued packet ReadFrame takes: the oldest, or the oldest answer to a command, the
// vehicle messages before it staying queued in their order for the reads.
enum class ReadTake { kOldest, kAnswer };

// What ReadFrame does after a take that left the ring empty: pump, so that what arrived meanwhile
// is queued for the caller's next look; or leave that to the caller's next wait, for a message
// read whose next step is a wait or the return to the host (the wait looks at the sockets itself,
// and so does the call frame of the host's next call, the ring being empty).
enum class WhenEmptied { kPump, kLeaveToWait };

inline constexpr int kFileChunkSlots = 2000;
inline constexpr size_t kFileChunkSize = 1000;

// Receiver states of m_CommMode.
inline constexpr int32_t kModeIdle = 1;
inline constexpr int32_t kModeBody = 5;
inline constexpr int32_t kModeChecksum = 6;

class CUartCommKov : public transport::LinkSide {
 public:
  // `stop_requested` is the export-level stop request, read by ReadFrame on every pass. All three
  // must outlive this object.
  CUartCommKov(log::CErrorLog& log, log::TraceOutput& trace,
               const std::atomic<uint32_t>& stop_requested);
  ~CUartCommKov() override;

  // The command window, to which WM_LINK_ACTIVITY goes while the keep-alive is not armed (sent
  // before each frame, posted after each delivery of received bytes that completed a packet). Set
  // by the command layer's InitCommClass before the link window exists.
  platform::Window* m_pParentComm = nullptr;
  // The command window's keep-alive runs: a frame sent or a delivery that completed a packet then
  // only notes its tick, and the keep-alive, when it fires, runs on for the rest of its period
  // after the latest such tick.
  bool m_KeepAliveArmed = false;
  bool m_ActiveSinceArmed = false;
  uint32_t m_LastActivityTick = 0;

  // Send path. SendFrame writes every frame of the packet (its DataLength bytes, at most
  // kMaxPacketSize) and returns 1, or 0 when a write failed (the link is then torn down).
  int SendFrame(const uint8_t* packet);
  int SendByte(uint8_t byte);
  int SendBytes(const uint8_t* data, int count);

  // Takes the oldest queued packet (or the oldest that is no vehicle message: kAnswer) into
  // `buffer` (kMaxPacketSize bytes: its DataLength bytes are written, and at least its header)
  // and returns 1, or 0 when none came within `timeout_ms` (kReadFrameLookOnce: look once), or
  // at once while the stop request is set. Pumps while it waits, and after a take that left the
  // ring empty unless `emptied` leaves that to the caller.
  int ReadFrame(uint8_t* buffer, uint32_t timeout_ms, ReadTake take = ReadTake::kOldest);
  // What a ReadFrame that copies nothing itself hands the packet it took to: the packet's bytes
  // in the ring (its DataLength bytes as far as a slot holds them, and its header at least),
  // valid for the call only, so that a caller copies what it keeps straight out of the ring.
  class PacketSink {
   public:
    virtual void Take(std::span<const uint8_t> packet) = 0;

   protected:
    ~PacketSink() = default;
  };
  int ReadFrame(PacketSink& sink, uint32_t timeout_ms, ReadTake take = ReadTake::kOldest,
                WhenEmptied emptied = WhenEmptied::kPump);
  void ResetCommBuffer();
  // Empties the file-chunk table: both indexes, every status, length and slot to zero.
  void EmptyFileChunks();
  // Whether a received file chunk waits; the next one into `out` (kFileChunkSize bytes of room),
  // returning its length. Precondition of TakeFileChunk: one waits.
  bool FileChunkWaiting() const { return m_RecFileCount != m_RecReadedCount; }
  uint32_t TakeFileChunk(uint8_t* out);

  // The latches the VCI's MIL and ECU-upgrade events set: whether one is set, and clearing it.
  enum class EventLatch { kMil, kEcuUpgrade };
  bool LatchSet(EventLatch latch) const;
  void ClearLatch(EventLatch latch);

  // Connection management. SelectTransport picks a transport while m_VciCommType is 0 (USB when
  // its device can be opened, else TCP). StartComm resets the link state and opens the selected
  // transport: 1 when it is open or the link is already connected, else 0.
  void SelectTransport();
  int StartComm();
  // Stops the link after a failed exchange: the USB poll timer, m_Connected 0, sockets closed,
  // USB device closed (answering first what the VCI waits for, see AnswerBeforeClosing). Returns 1.
  int TeardownLink();
  // The teardown after an answer that never came, awaited since the connection generation was
  // `generation`: nothing when the VCI has closed that connection meanwhile, since the link then
  // listens for the VCI again or has taken it back already; else TeardownLink, and on TCP the link
  // listens again, so that the VCI is taken back without a new PassThruOpen whichever the driver
  // sees first, the time-out or the VCI's close. Returns 1.
  int TeardownAfterNoAnswer(uint32_t generation);
  // Closes the selected transport (when the link window is destroyed).
  void ClosePGM();
  // Closes the serial port, which a teardown leaves open, with its reader thread: when the host
  // closes the device, so that no thread of the driver outlives it into an unload (a library
  // being freed cannot wait for a thread to end).
  void CloseSerialPort() { m_Serial.Close(); }
  // Closes all network sockets and clears m_Connected and the network transports' marks.
  void DestroySocket() override;
  // Before the link closes a connected USB device (a teardown, the reader's end): the VCI sends
  // nothing after a packet until the PC answers it, and the device keeps what the PC has not
  // read for its next open, so the packet the PC owes an answer is answered now, that the VCI
  // goes on after a new open. A ready byte held back for room or not written goes out (its packet
  // was taken); a packet that the close cuts short, or whose refusal could not be written, is
  // refused, as the byte time-out would refuse it.
  void AnswerBeforeClosing() override;
  // The transport that m_VciCommType selects.
  transport::Transport& Selected();
  const transport::Transport& Selected() const;
  // Flow control of the receive: while the ring holds this many packets or more, the TCP receive
  // holds back a data notification of the connection (the bytes stay in the socket), the serial
  // reader holds its bytes (the rest wait in the port's queue), and the USB ready byte after a
  // packet waits (the VCI sends nothing until it comes); the VCI's sends wait.
  static constexpr int32_t kReceiveHighWater = kRingSlots / 2;
  // While a command waits for its answer behind vehicle messages, the receive goes on up to the
  // ring's last safe slot (see LinkSide::DeliveryAllowance), so that the answer can come in
  // behind them.
  static constexpr int32_t kAnswerHighWater = kRingSlots - 2;

  // The pump of this window's thread, with this window as the dialog window.
  void PumpMessages();

  // Link state read by the command layer.
  int32_t m_VciCommType = kCommNone;
  int32_t m_ComPort = 1;
  uint32_t m_CommErrorFlag = 0;

  // The transports, one of each kind.
  transport::SerialTransport m_Serial;
  transport::TcpTransport m_Tcp;
  transport::UdpTransport m_Udp;
  transport::UsbTransport m_Usb;

  // Events stored apart from the ring, read by the device-service and file commands.
  uint8_t m_FileChunkStatus[kFileChunkSlots] = {};
  uint32_t m_FileChunkLength[kFileChunkSlots] = {};
  uint8_t m_FileChunkData[kFileChunkSlots][kFileChunkSize] = {};
  int32_t m_RecFileCount = 0;    // the slot the next chunk goes to
  int32_t m_RecReadedCount = 0;  // the slot handed out next; a chunk waits while the two differ
  uint8_t m_MilStatus = 0;
  uint16_t m_MilValue = 0;
  uint32_t m_MilEventReady = 0;
  uint32_t m_EcuUpgradeEventReady = 0;

  // The ring of received packets; at most kRingSlots - 1 wait (the overflow rule empties it).
  uint8_t m_CommDataTemp[kRingSlots][protocol::kMaxPacketSize] = {};
  // The bytes each slot's packet brought; its DataLength may claim more.
  uint16_t m_CommDataTempSize[kRingSlots] = {};
  int32_t m_CommDataTempCount = 0;
  int32_t m_CommDataTempRead = 0;
  int32_t m_CommDataTempWrite = 0;

 protected:
  int OnCreate() override;
  void OnDestroy() override;
  void OnTimer(uint32_t id) override;
  intptr_t OnMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  int32_t QueuedPackets() const override { return m_CommDataTempCount; }
  int32_t ReceiveHighWater() const override { return m_ReceiveHighWater; }

 private:
  // Receive machine.
  int OnReceiveFrameData(const uint8_t* bytes, size_t count);
  void OnByteTimeout();
  void ReceiveByte(uint8_t byte);
  // The frame at `frame` (m_RecvFrame, or a whole frame in the transport's buffer), checked.
  void AcceptFrame(const uint8_t* frame);
  void CompletePacket();
  void SendNak();
  void HexTrace(const uint8_t* packet);
  void MakeDataToFrame(const uint8_t* packet);
  bool SendPacket();
  // Before each frame: WM_LINK_ACTIVITY to the command window, or its tick noted while the
  // keep-alive is armed.
  void NoteActivity();
  // The frame write: NoteActivity, then the `length` bytes of m_SendFrame; on failure the log
  // line and the teardown.
  bool WriteFrame(size_t length);
  // The transport write behind SendByte (`single_byte`) and SendBytes, with their log lines.
  int WriteTransport(const uint8_t* data, int count, bool single_byte);
  // One delivery of at most kMaxDeliverySize bytes, handled where it lies, then the end-of-delivery
  // checks.
  void ReceiveDelivery(const uint8_t* bytes, size_t count);
  // In IDLE with nothing stored: a whole frame at the start of `bytes`, from its start byte to its
  // checksum, is checked where it lies, with the effect ReceiveByte would have byte by byte;
  // returns its size (0: none, the next byte needs ReceiveByte).
  size_t TakeWholeFrame(const uint8_t* bytes, size_t count);
  // In BODY with LEN known: stores the bytes that cannot end the frame, at most `count`, in one
  // piece, as ReceiveByte would one by one; returns how many (0: the next byte needs ReceiveByte).
  size_t StoreBodyRun(const uint8_t* bytes, size_t count);
  // Puts the byte at the end of m_RecvFrame; false when it does not fit (the frame is dropped).
  bool StoreByte(uint8_t byte);
  // LEN of the frame being received (signed, as the receiver reads it).
  int FrameLength() const;
  void CheckFrame(const uint8_t* frame);
  // Forgets the frame being received and returns to IDLE, after the debug line of its reason.
  void DropFrame(const log::TraceText<int, int>& reason, int first, int second);
  // Starts the byte timer for the frame whose start byte came now; later bytes only note their
  // tick, and OnByteTimeout re-arms the timer when it fires before 2000 ms of silence.
  void StartByteTimer();
  void StopByteTimer();
  // Files the packet received last: the queue, the tables of the event packets, the ring rule.
  void FilePacket();
  // Empties the ring (count, read and write index 0); a receive held back may go on.
  void EmptyRing();
  // After packets left the ring: once it is below the high water again, the transports' receive
  // that the flow control held back goes on, and a USB ready byte held back goes out.
  void ReceiveAgain();
  // Writes the USB answer to a packet, the ready or the refusal byte: true when written; else the
  // byte is owed (m_UnwrittenAnswer).
  bool WriteAnswer(uint8_t byte);
  // The USB ready byte after a packet, with its log line when it cannot be written.
  void SendReady();
  // The ready byte held back for room, once no write is under way.
  void ReleaseDeferredReady();
  // ReadFrame's wait and take, with the flow control's high water already set for `take`.
  int TakeWithin(PacketSink& sink, uint32_t timeout_ms, ReadTake take, WhenEmptied emptied);
  // The ring position (0 the oldest) of the packet a ReadFrame of `take` takes; -1 for none.
  int32_t FindQueued(ReadTake take) const;
  // Hands the packet at ring position `position` to `sink` and takes it out of the ring; the
  // packets before it move up one slot, keeping their order.
  void TakeQueued(int32_t position, PacketSink& sink);
  // The packet received last: in its ring slot (m_PacketSlot) or assembled in m_RecvPacket.
  uint8_t* AssembledPacket();
  // Puts the packet received last into ring slot `slot`, unless it lies there already.
  void StoreInSlot(int32_t slot);
  // Waits while a transport write is under way (USB), pumping; false after 20000 ms.
  bool WaitWhileSending();

  log::CErrorLog& log_;
  log::TraceOutput& trace_;
  const std::atomic<uint32_t>& stop_requested_;

  // Receive side.
  int32_t m_CommMode = kModeIdle;
  int32_t m_RecveDataCouunter = 0;
  uint8_t m_RecvFrame[protocol::kFrameBufferSize] = {};
  uint8_t m_RecvSeqNum = 0;
  uint8_t m_PrevSeqNum = 0;
  uint8_t m_RecvPacket[protocol::kMaxPacketSize] = {};
  // The ring slot that holds the packet being received, -1 while m_RecvPacket does.
  int32_t m_PacketSlot = -1;
  int32_t m_ReceiveFrameDataCounter = 0;
  uint32_t m_PacketComplete = 0;

  // Send side.
  uint8_t m_CommDataBuff[protocol::kMaxPacketSize] = {};
  int32_t m_SendTotalDataLength = 0;
  int32_t m_SendFrameDataCounter = 0;
  uint8_t m_SendFrame[protocol::kFrameBufferSize] = {};
  uint8_t m_SendSeqNum = 0;
  int32_t m_MaxFrameDataLength = static_cast<int32_t>(protocol::kMaxFrameDataSize);
  uint32_t m_Sending = 0;

  // Byte timer: whether it runs, whether it runs on only because the last frame ended (then it
  // stops when it fires), the tick of the last byte that restarted it, and the tick at which
  // the bytes being handled came.
  bool m_ByteTimerRunning = false;
  bool m_ByteTimerIdle = false;
  uint32_t m_LastByteTick = 0;
  uint32_t m_DeliveryTick = 0;
  // Set while the frames of a packet longer than a slot arrive; they are dropped up to its last.
  bool m_DiscardingPacket = false;
  // The USB ready byte after the last packet waits for room in the ring.
  bool m_ReadyDeferred = false;
  // The USB answer to the last packet whose write failed (0: none); AnswerBeforeClosing writes it
  // again, since the VCI waits for it.
  uint8_t m_UnwrittenAnswer = 0;
  // Packets ReadFrame took without pumping since it last pumped.
  int32_t m_TakesSincePump = 0;

  transport::NoTransport m_NoTransport;
  int32_t m_ReceiveHighWater = kReceiveHighWater;
};

}  // namespace driver::link
