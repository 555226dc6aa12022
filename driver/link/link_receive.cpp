// The receive path: the transports' bytes to frames, frames to packets, packets to the ring that
// ReadFrame empties and to the tables of the VCI's event packets.
//
// Each byte of a delivery runs through three states:
//
//   IDLE      waits for the start byte 0x02; an end byte 0x03 is dropped quietly, any other byte
//             with a debug line
//   BODY      stores every byte, 0x02 and 0x03 included, until a 0x03 stands at offset LEN + 1
//   CHECKSUM  stores the next byte as the checksum and checks the frame
//
// The VCI's answer 0x1003 without payload as the only frame of its packet, sequence number 7;
// the 0x03 inside the packet is data, since it does not stand at offset LEN + 1 = 14:
//
//   byte    02  0D 00  80  00  07  08 00 03 10 00 00 1B 00  03  CD
//   offset   0   1  2   3   4   5   6  7  8  9 10 11 12 13  14  15
//   state   I>B  B  B   B   B   B   B  B  B  B  B  B  B  B B>C C>I
//
// CD is the low byte of 0D+00+80+00+07+08+00+03+10+00+00+1B+00+03. The frame's data are appended
// to the packet being assembled; its mode byte 0x80 completes it, and the packet is filed.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>

#include "driver/link/uart_comm_kov.h"
#include "driver/log/catalogue.h"
#include "passthru/passthru.h"
#include "platform/clock.h"
#include "platform/pump.h"
#include "protocol/byte_order.h"

namespace driver::link {
namespace {

// The longest wait for a transport write to end before a USB acknowledgement. The log and trace
// texts name 10 seconds; the wait is 20000 ms, and both stay.
constexpr uint32_t kUsbSendWaitMs = 20000;

// The other packets that the receive path handles by their FunctionID.
constexpr uint16_t kFileChunk = 0x1205;
constexpr uint16_t kMilEvent = 0x1311;
constexpr uint16_t kEcuUpgradeEvent = 0x1331;

// Chunk packet: status byte, u32 data length, the data.
constexpr size_t kChunkStatusOffset = protocol::kPacketHeaderSize;
constexpr size_t kChunkLengthOffset = kChunkStatusOffset + 1;
constexpr size_t kChunkDataOffset = kChunkLengthOffset + 4;
// MIL event packet: status byte, u16 value.
constexpr size_t kMilStatusOffset = protocol::kPacketHeaderSize;
constexpr size_t kMilValueOffset = kMilStatusOffset + 1;
constexpr size_t kMilEventSize = kMilValueOffset + 2;

// The flag behind `latch`, of a link or a const one.
template <typename Link>
auto& LatchOf(Link& link, CUartCommKov::EventLatch latch) {
  return latch == CUartCommKov::EventLatch::kMil ? link.m_MilEventReady
                                                 : link.m_EcuUpgradeEventReady;
}

// A vehicle message travels as the host's message record.
constexpr size_t kRecordDataSizeOffset = offsetof(PASSTHRU_MSG, DataSize);
constexpr size_t kRecordDataOffset = offsetof(PASSTHRU_MSG, Data);

// The vehicle-message trace: the record's index as the trace names it, and the most data bytes
// it shows.
constexpr int kHexTraceIndex = 999;
constexpr uint32_t kHexTraceBytes = 20;

// The last offset of LEN: a frame's end byte counts only after it.
constexpr size_t kFrameLengthEnd = protocol::kFrameLengthOffset + 1;

// LEN of the frame at `frame`, at least its first three bytes (signed, as the receiver reads it).
int FrameLengthOf(const uint8_t* frame) {
  return static_cast<int16_t>(
      protocol::LoadU16(std::span<const uint8_t, 2>(frame + protocol::kFrameLengthOffset, 2)));
}

}  // namespace

int CUartCommKov::OnReceiveFrameData(const uint8_t* bytes, size_t count) {
  if (bytes == nullptr) count = 0;
  // The transports deliver at most kMaxDeliverySize bytes at a time; a longer delivery is taken
  // in pieces of that size, so nothing of it is lost.
  size_t done = 0;
  do {
    const size_t piece = std::min(count - done, kMaxDeliverySize);
    ReceiveDelivery(bytes + done, piece);
    done += piece;
  } while (done < count);
  return 1;
}

void CUartCommKov::ReceiveDelivery(const uint8_t* bytes, size_t count) {
  // The bytes stay the transport's and stay put until this returns, also when the handling below
  // pumps (the USB acknowledgement waits): the reader threads are blocked in their send, and the
  // TCP transport receives nothing new while it hands bytes over. The bytes of a delivery came
  // at one time, noted once (and again after a packet whose handling may have waited for the USB
  // acknowledgement).
  m_DeliveryTick = platform::TickCount();
  bool completed = false;
  for (size_t i = 0; i < count;) {
    if (const size_t frame = TakeWholeFrame(bytes + i, count - i); frame > 0) {
      i += frame;
    } else if (const size_t run = StoreBodyRun(bytes + i, count - i); run > 0) {
      i += run;
      continue;
    } else {
      ReceiveByte(bytes[i++]);
    }
    if (m_PacketComplete == 1) {
      CompletePacket();
      completed = true;
      if (Selected().AcknowledgesPackets()) m_DeliveryTick = platform::TickCount();
    }
  }
  // The command window hears of the received packets once per delivery, and only while its
  // keep-alive is not armed: it only restarts the keep-alive from the latest activity, which an
  // armed one reads from the tick noted here.
  if (completed) {
    m_LastActivityTick = m_DeliveryTick;
    m_ActiveSinceArmed = true;
    if (!m_KeepAliveArmed && m_pParentComm != nullptr) m_pParentComm->Post(WM_LINK_ACTIVITY, 0, 0);
  }
  if (m_RecveDataCouunter > 4 && FrameLength() < m_RecveDataCouunter - 2) {
    DropFrame(log::kTraceDataBroken, FrameLength(), m_RecveDataCouunter - 1);
  } else if (m_RecveDataCouunter > static_cast<int32_t>(kMaxDeliverySize)) {
    DropFrame(log::kTraceDataBufferOver, FrameLength(), m_RecveDataCouunter);
  }
  trace_.EmitIfOn("Kov2534DLL -> CUartCommKov::OnReceiveFrameData end (%d, (%d, %d), %d)",
                  static_cast<int>(count), m_RecveDataCouunter, m_RecveDataCouunter, m_CommMode);
}

void CUartCommKov::ReceiveByte(uint8_t byte) {
  switch (m_CommMode) {
    case kModeIdle:
      if (byte == protocol::kFrameStart) {
        StartByteTimer();
        if (StoreByte(byte)) m_CommMode = kModeBody;
      } else if (byte != protocol::kFrameEnd) {
        StopByteTimer();
        trace_.Emit("Kov2534DLL -> NOT DEFINE MESSAGE -> m_CommMode(%d) \r\n", m_CommMode);
      }
      break;
    case kModeBody: {
      const bool length_known = m_RecveDataCouunter > 2;
      if (!StoreByte(byte)) break;
      m_LastByteTick = m_DeliveryTick;
      if (byte == protocol::kFrameEnd && length_known && m_RecveDataCouunter == FrameLength() + 2) {
        m_CommMode = kModeChecksum;
      }
      break;
    }
    case kModeChecksum:
      // The frame ends here; the timer is left to the next frame's start byte rather than
      // stopped and set again for every frame, and stops itself if it fires before one came.
      m_ByteTimerIdle = true;
      if (StoreByte(byte)) CheckFrame(m_RecvFrame);
      break;
  }
}

size_t CUartCommKov::TakeWholeFrame(const uint8_t* bytes, size_t count) {
  if (m_CommMode != kModeIdle || m_RecveDataCouunter != 0 || count <= kFrameLengthEnd ||
      bytes[0] != protocol::kFrameStart) {
    return 0;
  }
  // The byte path ends the body at a 0x03 at offset LEN + 1 only once LEN is known (offset 3 on)
  // and before the buffer's end; any other frame takes that path.
  const int length = FrameLengthOf(bytes);
  const size_t size = static_cast<size_t>(length) + 3;
  if (length + 1 <= static_cast<int>(kFrameLengthEnd) || size > sizeof m_RecvFrame ||
      size > count || bytes[length + 1] != protocol::kFrameEnd) {
    return 0;
  }
  StartByteTimer();
  m_ByteTimerIdle = true;
  CheckFrame(bytes);
  return size;
}

size_t CUartCommKov::StoreBodyRun(const uint8_t* bytes, size_t count) {
  if (m_CommMode != kModeBody || m_RecveDataCouunter <= 2) return 0;
  // Only a byte at offset LEN + 1 can end the body; one at the end of the buffer drops the frame.
  constexpr int32_t kBufferEnd = static_cast<int32_t>(sizeof m_RecvFrame);
  const int32_t end_offset = FrameLength() + 1;
  const int32_t limit =
      end_offset >= m_RecveDataCouunter ? std::min(end_offset, kBufferEnd) : kBufferEnd;
  if (limit <= m_RecveDataCouunter) return 0;
  const size_t run = std::min(count, static_cast<size_t>(limit - m_RecveDataCouunter));
  std::memcpy(m_RecvFrame + m_RecveDataCouunter, bytes, run);
  m_RecveDataCouunter += static_cast<int32_t>(run);
  m_LastByteTick = m_DeliveryTick;
  return run;
}

bool CUartCommKov::StoreByte(uint8_t byte) {
  if (m_RecveDataCouunter >= static_cast<int32_t>(sizeof m_RecvFrame)) {
    DropFrame(log::kTraceDataBufferOver, FrameLength(), m_RecveDataCouunter + 1);
    return false;
  }
  m_RecvFrame[m_RecveDataCouunter++] = byte;
  return true;
}

int CUartCommKov::FrameLength() const { return FrameLengthOf(m_RecvFrame); }

void CUartCommKov::DropFrame(const log::TraceText<int, int>& reason, int first, int second) {
  trace_.Emit(reason, first, second);
  m_RecveDataCouunter = 0;
  m_CommMode = kModeIdle;
}

void CUartCommKov::CheckFrame(const uint8_t* frame) {
  // The checksum byte stands at offset LEN + 2, so LEN is at least 2 here.
  const int length = FrameLengthOf(frame);
  const unsigned received = frame[length + 2];
  const unsigned computed = protocol::FrameChecksum(std::span<const uint8_t>(
      frame + protocol::kFrameLengthOffset, static_cast<size_t>(length) + 1));
  if (received == computed) {
    // A frame too short for its mode byte and sequence number carries nothing to accept.
    if (length < static_cast<int>(protocol::kFrameLengthExtra)) {
      DropFrame(log::kTraceDataBroken, length, static_cast<int>(protocol::kFrameLengthExtra));
      return;
    }
    m_RecveDataCouunter = 0;
    m_CommMode = kModeIdle;
    AcceptFrame(frame);
    return;
  }
  trace_.Emit(log::kTraceChecksumMismatch, received, computed);
  trace_.Emit("\r\n");
  m_RecveDataCouunter = 0;
  m_CommMode = kModeIdle;
  if (received == protocol::kFrameStart) {
    trace_.Emit(log::kTraceNak1);
  } else if (received == protocol::kFrameEnd) {
    trace_.Emit(log::kTraceNak2);
  } else {
    trace_.Emit(log::kTraceNak6);
  }
  SendNak();
  log_.Log(log::kReceiveChecksumError, received, computed);
}

void CUartCommKov::AcceptFrame(const uint8_t* frame) {
  const int length = FrameLengthOf(frame);
  const uint8_t mode = frame[protocol::kFrameModeOffset];
  const uint8_t sequence = frame[protocol::kFrameSequenceOffset];
  m_RecvSeqNum = sequence;
  if ((mode & protocol::kModeRepeatedFrame) != 0 && sequence == m_PrevSeqNum) {
    log_.Log(log::kRepeatedSequenceNumber);
    trace_.EmitIfOn(log::kTraceRepeatedSequenceNumber);
    return;
  }
  const int data_size = length - static_cast<int>(protocol::kFrameLengthExtra);
  const int assembled = m_ReceiveFrameDataCounter + data_size;
  // A packet that grows beyond a slot is dropped whole: its frames are taken up to its last one,
  // so that its tail is not mistaken for a packet of its own.
  if (!m_DiscardingPacket && assembled > static_cast<int>(protocol::kMaxPacketSize)) {
    m_DiscardingPacket = true;
    trace_.Emit(log::kTraceDataBufferOver, length, assembled);
  }
  if (!m_DiscardingPacket) {
    // A packet of one frame goes straight into the ring slot it is filed in; the frames of a
    // longer one are assembled first.
    const bool whole = m_ReceiveFrameDataCounter == 0 && (mode & protocol::kModeLastFrame) != 0;
    m_PacketSlot = whole ? m_CommDataTempWrite : -1;
    std::memcpy(AssembledPacket() + m_ReceiveFrameDataCounter, frame + protocol::kFrameDataOffset,
                static_cast<size_t>(data_size));
    m_ReceiveFrameDataCounter = assembled;
  }
  m_PrevSeqNum = sequence;
  if ((mode & protocol::kModeLastFrame) == 0) return;
  if (m_DiscardingPacket) {
    m_DiscardingPacket = false;
    m_ReceiveFrameDataCounter = 0;
    return;
  }
  m_PacketComplete = 1;
}

void CUartCommKov::CompletePacket() {
  if (Selected().AcknowledgesPackets() && WaitWhileSending()) {
    if (m_CommErrorFlag == 1) {
      WriteAnswer(protocol::kUsbError);
      trace_.Emit("CUartCommKov::OnReceiveFrameData : Send NAK USB Comm\r\n");
      m_CommErrorFlag = 0;
    } else if (QueuedPackets() + 1 >= ReceiveHighWater()) {
      // The VCI sends its next packet after the ready byte: while the ring is full to its high
      // water the byte waits (ReceiveAgain sends it), and so does the VCI.
      m_ReadyDeferred = true;
    } else {
      SendReady();
    }
  }
  FilePacket();
  m_ReceiveFrameDataCounter = 0;
  m_CommMode = kModeIdle;
  m_PacketComplete = 0;
}

void CUartCommKov::FilePacket() {
  const int length = m_ReceiveFrameDataCounter;
  // Without a whole header there is no FunctionID to file the packet by.
  if (length < static_cast<int>(protocol::kPacketHeaderSize)) {
    trace_.Emit(log::kTraceDataBroken, length, static_cast<int>(protocol::kPacketHeaderSize));
    return;
  }
  const std::span<const uint8_t, protocol::kMaxPacketSize> packet(AssembledPacket(),
                                                                  protocol::kMaxPacketSize);
  const uint16_t function_id = protocol::LoadU16(packet.subspan<2, 2>());
  StoreInSlot(m_CommDataTempWrite);
  trace_.EmitIfOn(log::kTraceCommDataTempStored, m_CommDataTempCount, m_CommDataTempWrite,
                  static_cast<unsigned>(function_id));
  switch (function_id) {
    case kVehicleMessageId:
      HexTrace(packet.data());
      break;
    case kStopWriteSeriesId:
      EmptyRing();
      StoreInSlot(0);
      break;
    case kFileChunk: {
      // A chunk that announces more than its slot or its packet holds is refused whole, so that
      // the file transfer misses it and reports that, instead of handing out a cut chunk.
      if (length < static_cast<int>(kChunkDataOffset)) return;
      const uint32_t size = protocol::LoadU32(packet.subspan<kChunkLengthOffset, 4>());
      if (size > kFileChunkSize || size > static_cast<uint32_t>(length) - kChunkDataOffset) return;
      m_FileChunkStatus[m_RecFileCount] = packet[kChunkStatusOffset];
      m_FileChunkLength[m_RecFileCount] = size;
      std::memcpy(m_FileChunkData[m_RecFileCount], packet.data() + kChunkDataOffset, size);
      m_RecFileCount = (m_RecFileCount + 1) % kFileChunkSlots;
      return;
    }
    case kMilEvent:
      if (length < static_cast<int>(kMilEventSize)) return;
      m_MilStatus = packet[kMilStatusOffset];
      m_MilValue = protocol::LoadU16(packet.subspan<kMilValueOffset, 2>());
      m_MilEventReady = 1;
      return;
    case kEcuUpgradeEvent:
      m_EcuUpgradeEventReady = 1;
      return;
    default:
      break;
  }
  m_CommDataTempWrite = (m_CommDataTempWrite + 1) % kRingSlots;
  ++m_CommDataTempCount;
  if (m_CommDataTempCount >= kRingSlots) {
    trace_.EmitIfOn("Kov2534DLL -> Receive Buff Full");
    log_.Log(log::kReceiveBufferOverflow);
    EmptyRing();
  }
}

uint8_t* CUartCommKov::AssembledPacket() {
  return m_PacketSlot >= 0 ? m_CommDataTemp[m_PacketSlot] : m_RecvPacket;
}

void CUartCommKov::StoreInSlot(int32_t slot) {
  const size_t length = static_cast<size_t>(m_ReceiveFrameDataCounter);
  if (slot != m_PacketSlot) std::memcpy(m_CommDataTemp[slot], AssembledPacket(), length);
  // A packet whose DataLength claims more than it brought reads as zeros beyond what it brought,
  // not as what an earlier packet left in the slot.
  const size_t claimed =
      std::min<size_t>(protocol::LoadU16(std::span<const uint8_t, 2>(m_CommDataTemp[slot], 2)),
                       protocol::kMaxPacketSize);
  const size_t stored = std::max(length, claimed);
  if (stored > length) std::memset(m_CommDataTemp[slot] + length, 0, stored - length);
  m_CommDataTempSize[slot] = static_cast<uint16_t>(stored);
}

bool CUartCommKov::WriteAnswer(uint8_t byte) {
  const bool written = SendByte(byte) != 0;
  m_UnwrittenAnswer = written ? 0 : byte;
  return written;
}

void CUartCommKov::SendReady() {
  if (!WriteAnswer(protocol::kUsbReady)) log_.Log(log::kReadySendError);
}

void CUartCommKov::ReceiveAgain() {
  if (DeliveryAllowance() == 0) return;
  m_Tcp.ResumeReceive();
  m_Serial.ResumeReceive();
  if (m_ReadyDeferred && Selected().AcknowledgesPackets()) ReleaseDeferredReady();
}

void CUartCommKov::ReleaseDeferredReady() {
  if (!WaitWhileSending()) return;
  m_ReadyDeferred = false;
  SendReady();
}

void CUartCommKov::EmptyRing() {
  m_CommDataTempCount = 0;
  m_CommDataTempRead = 0;
  m_CommDataTempWrite = 0;
  ReceiveAgain();
}

bool CUartCommKov::WaitWhileSending() {
  const uint32_t start = platform::TickCount();
  while (m_Sending == 1) {
    trace_.EmitIfOn("\r\n          Kov2534DLL ->  USB Send 0x08 wait...");
    const uint32_t waited = platform::TickCount() - start;
    if (waited > kUsbSendWaitMs) {
      log_.Log(log::kReadySendFlagTimeout);
      trace_.EmitIfOn("\r\n          Kov2534DLL ->  USB Send 0x08 wait... timeout 10sec");
      return false;
    }
    PumpMessages();
    if (m_Sending == 1) platform::WaitForMessages(kUsbSendWaitMs + 1 - waited);
  }
  return true;
}

void CUartCommKov::StartByteTimer() {
  m_LastByteTick = m_DeliveryTick;
  m_ByteTimerIdle = false;
  if (m_ByteTimerRunning) return;
  SetTimer(ID_TIMER_BYTE_TIMEOUT, kByteTimeoutMs);
  m_ByteTimerRunning = true;
}

void CUartCommKov::StopByteTimer() {
  m_ByteTimerIdle = false;
  if (!m_ByteTimerRunning) return;
  KillTimer(ID_TIMER_BYTE_TIMEOUT);
  m_ByteTimerRunning = false;
}

void CUartCommKov::OnByteTimeout() {
  if (m_ByteTimerIdle) {
    StopByteTimer();
    return;
  }
  // Bytes after the start byte only note their tick; the timer set at a start byte fires early
  // when they came, and runs again for the rest of the 2000 ms after the last of them.
  const uint32_t silent_ms = platform::TickCount() - m_LastByteTick;
  if (silent_ms < kByteTimeoutMs) {
    SetTimer(ID_TIMER_BYTE_TIMEOUT, kByteTimeoutMs - silent_ms);
    m_ByteTimerRunning = true;
    return;
  }
  StopByteTimer();
  m_CommMode = kModeIdle;
  trace_.Emit("Kov2534DLL -> Byte Timeout \r\n");
  m_RecveDataCouunter = 0;
  SendNak();
  log_.Log(log::kByteTimeout);
}

void CUartCommKov::SendNak() {
  if (!Selected().AcknowledgesPackets() || !WaitWhileSending()) return;
  if (!WriteAnswer(protocol::kUsbError)) log_.Log(log::kNakSendError);
  trace_.Emit("Kov2534DLL ->  Send NAK..\r\n");
}

void CUartCommKov::HexTrace(const uint8_t* packet) {
  if (!trace_.IsOn()) return;
  const std::span<const uint8_t, protocol::kMaxPacketSize> bytes(packet, protocol::kMaxPacketSize);
  const auto record = bytes.subspan<protocol::kPacketHeaderSize>();
  const uint32_t data_size = protocol::LoadU32(record.subspan<kRecordDataSizeOffset, 4>());
  // At most 20 bytes of three characters: the line always fits.
  char line[log::kTraceLineSize];
  int used = std::snprintf(line, sizeof line, "Kov2534DLL -> ReadMsg(%d, %d) : ", kHexTraceIndex,
                           static_cast<int>(data_size));
  const auto data = record.subspan<kRecordDataOffset>();
  for (uint32_t i = 0; i < std::min(data_size, kHexTraceBytes); ++i) {
    used += std::snprintf(line + used, sizeof line - used, "%02X ", static_cast<unsigned>(data[i]));
  }
  std::snprintf(line + used, sizeof line - used, "\r\n");
  trace_.Emit("%s", line);
}

int32_t CUartCommKov::FindQueued(ReadTake take) const {
  if (take == ReadTake::kOldest) return m_CommDataTempCount > 0 ? 0 : -1;
  for (int32_t position = 0; position < m_CommDataTempCount; ++position) {
    const uint8_t* slot = m_CommDataTemp[(m_CommDataTempRead + position) % kRingSlots];
    if (protocol::LoadU16(std::span<const uint8_t, 2>(slot + 2, 2)) != kVehicleMessageId)
      return position;
  }
  return -1;
}

void CUartCommKov::TakeQueued(int32_t position, PacketSink& sink) {
  const auto slot_at = [&](int32_t at) { return (m_CommDataTempRead + at) % kRingSlots; };
  const int32_t taken = slot_at(position);
  const uint8_t* slot = m_CommDataTemp[taken];
  // A slot holds every byte its packet brought (the header at least) and zeros up to what its
  // DataLength claims, so this is within what it holds.
  const size_t length =
      std::max(std::min<size_t>(protocol::LoadU16(std::span<const uint8_t, 2>(slot, 2)),
                                protocol::kMaxPacketSize),
               protocol::kPacketHeaderSize);
  sink.Take(std::span<const uint8_t>(slot, length));
  for (int32_t at = position; at > 0; --at) {
    const int32_t to = slot_at(at);
    const int32_t from = slot_at(at - 1);
    std::memcpy(m_CommDataTemp[to], m_CommDataTemp[from], m_CommDataTempSize[from]);
    m_CommDataTempSize[to] = m_CommDataTempSize[from];
  }
  m_CommDataTempRead = (m_CommDataTempRead + 1) % kRingSlots;
  --m_CommDataTempCount;
}

int CUartCommKov::ReadFrame(uint8_t* buffer, uint32_t timeout_ms, ReadTake take) {
  // The packet into the caller's buffer; the rest of the buffer is not written.
  struct BufferSink final : PacketSink {
    uint8_t* buffer;
    explicit BufferSink(uint8_t* to) : buffer(to) {}
    void Take(std::span<const uint8_t> packet) override {
      std::memcpy(buffer, packet.data(), packet.size());
    }
  } sink(buffer);
  return ReadFrame(sink, timeout_ms, take);
}

int CUartCommKov::ReadFrame(PacketSink& sink, uint32_t timeout_ms, ReadTake take,
                            WhenEmptied emptied) {
  if (take == ReadTake::kAnswer) {
    m_ReceiveHighWater = kAnswerHighWater;
    ReceiveAgain();
  }
  const int result = TakeWithin(sink, timeout_ms, take, emptied);
  m_ReceiveHighWater = kReceiveHighWater;
  return result;
}

int CUartCommKov::TakeWithin(PacketSink& sink, uint32_t timeout_ms, ReadTake take,
                             WhenEmptied emptied) {
  trace_.EmitIfOn("Kov2534DLL -> CUartCommKov::ReadFrame start \r\n");
  // A packet that waits already is taken without a look at the clock.
  uint32_t start = 0;
  bool started = false;
  // The pump that followed this call's wait ran just before the take.
  bool pumped = false;
  int result = 0;
  for (;;) {
    if (stop_requested_.load(std::memory_order_relaxed) != 0) return 0;
    const int32_t position = FindQueued(take);
    if (position >= 0) {
      TakeQueued(position, sink);
      ReceiveAgain();
      // While packets wait, the caller's next take needs no pump: a stream then costs one pump
      // per refill of the ring rather than one per packet. The pump still runs once the ring has
      // run empty (unless the caller's next wait looks instead), and at least once every
      // kRingSlots takes, for timers and posted messages, unless it ran right before this take.
      const bool emptied_here = m_CommDataTempCount == 0 && emptied == WhenEmptied::kPump;
      if (emptied_here || ++m_TakesSincePump >= kRingSlots) {
        m_TakesSincePump = 0;
        if (!pumped) PumpMessages();
      }
      result = 1;
      break;
    }
    if (timeout_ms == kReadFrameLookOnce) break;
    const uint32_t now = platform::TickCount();
    if (!started) {
      start = now;
      started = true;
    }
    const uint32_t waited = now - start;
    if (waited > timeout_ms) {
      log_.Log(log::kReadFrameNoData, static_cast<int>(timeout_ms));
      break;
    }
    // Until the next message or the end of the time-out, then the pump that dispatches what came.
    // The wait ends at once when something is queued already (a packet's delivery, a stop
    // request's wake-up) and looks at the sockets itself, so no pump needs to go before it.
    const uint32_t rest_ms = timeout_ms - waited;
    platform::WaitForMessages(rest_ms == UINT32_MAX ? rest_ms : rest_ms + 1);
    PumpMessages();
    pumped = true;
  }
  trace_.EmitIfOn("Kov2534DLL -> CUartCommKov::ReadFrame end \r\n");
  return result;
}

void CUartCommKov::ResetCommBuffer() {
  EmptyRing();
  trace_.EmitIfOn("Kov2534DLL -> CUartCommKov::ResetCommBuffer \n\r");
}

void CUartCommKov::EmptyFileChunks() {
  m_RecFileCount = 0;
  m_RecReadedCount = 0;
  std::memset(m_FileChunkStatus, 0, sizeof m_FileChunkStatus);
  std::memset(m_FileChunkLength, 0, sizeof m_FileChunkLength);
  std::memset(m_FileChunkData, 0, sizeof m_FileChunkData);
}

uint32_t CUartCommKov::TakeFileChunk(uint8_t* out) {
  const int32_t slot = m_RecReadedCount;
  const uint32_t length = std::min<uint32_t>(m_FileChunkLength[slot], kFileChunkSize);
  std::memcpy(out, m_FileChunkData[slot], length);
  m_RecReadedCount = (slot + 1) % kFileChunkSlots;
  return length;
}

bool CUartCommKov::LatchSet(EventLatch latch) const { return LatchOf(*this, latch) != 0; }

void CUartCommKov::ClearLatch(EventLatch latch) { LatchOf(*this, latch) = 0; }

void CUartCommKov::PumpMessages() { platform::PumpMessages(this); }

}  // namespace driver::link
