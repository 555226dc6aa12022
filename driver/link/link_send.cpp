// The send path: a packet cut into frames and written on the selected transport.
#include <cstring>
#include <span>

#include "driver/link/uart_comm_kov.h"
#include "driver/log/catalogue.h"
#include "platform/clock.h"
#include "protocol/byte_order.h"

namespace driver::link {

int CUartCommKov::SendFrame(const uint8_t* packet) {
  if (packet == nullptr) return 0;
  const protocol::PacketHeader header =
      *protocol::ReadHeader(std::span(packet, protocol::kPacketHeaderSize));
  // A packet shorter than its header or longer than a slot cannot be framed whole; nothing of it
  // goes out, and the caller reports its send error.
  if (header.DataLength < protocol::kPacketHeaderSize ||
      header.DataLength > protocol::kMaxPacketSize) {
    return 0;
  }
  NoteActivity();
  trace_.Emit(
      "Kov2534DLL -> CUartCommKov::SendFrame CommDataBuff.FunctionID : %04X  CurrentFrame : %d "
      "\r\n",
      static_cast<unsigned>(header.FunctionID), static_cast<int>(header.CurrentFrame));
  MakeDataToFrame(packet);
  return SendPacket() ? 1 : 0;
}

void CUartCommKov::MakeDataToFrame(const uint8_t* packet) {
  const uint16_t length = protocol::LoadU16(std::span<const uint8_t, 2>(packet, 2));
  m_SendFrameDataCounter = 0;
  m_SendTotalDataLength = length;
  std::memcpy(m_CommDataBuff, packet, length);
}

bool CUartCommKov::SendPacket() {
  for (;;) {
    const protocol::FrameSlice slice = protocol::NextFrameSlice(
        static_cast<size_t>(m_SendTotalDataLength), static_cast<size_t>(m_SendFrameDataCounter));
    if (slice.size == 0) return true;
    trace_.Emit(
        "Kov2534DLL ->SendPacket m_SendTotalDataLength = %d, m_SendFrameDataCounter = %d "
        "SendDataLength = %d, ModeCode1 = %02X\r\n",
        m_SendTotalDataLength, m_SendFrameDataCounter, static_cast<int>(slice.size),
        static_cast<unsigned>(slice.mode));
    ++m_SendSeqNum;
    const size_t length = protocol::EncodeFrame(
        m_SendFrame, std::span(m_CommDataBuff + m_SendFrameDataCounter, slice.size), slice.mode,
        m_SendSeqNum);
    m_SendFrameDataCounter += static_cast<int32_t>(slice.size);
    if (!WriteFrame(length)) return false;
  }
}

void CUartCommKov::NoteActivity() {
  // An armed keep-alive restarts itself from the latest activity when it fires, so a frame only
  // notes its tick instead of setting the timer again.
  if (m_KeepAliveArmed) {
    m_LastActivityTick = platform::TickCount();
    m_ActiveSinceArmed = true;
    return;
  }
  // A keep-alive restart that misses across threads costs one keep-alive packet.
  if (m_pParentComm != nullptr)
    m_pParentComm->SendWithin(WM_LINK_ACTIVITY, 0, 0, kOtherThreadSendMs);
}

bool CUartCommKov::WriteFrame(size_t length) {
  NoteActivity();
  const int count = static_cast<int>(length);
  if (SendBytes(m_SendFrame, count) != 0) return true;
  log_.Log(log::kSendDataToByteError, count);
  trace_.EmitIfOn("Kov2534DLL -> CUartCommKov::SendFrame SendData Error \r\n");
  TeardownLink();
  return false;
}

int CUartCommKov::SendByte(uint8_t byte) { return WriteTransport(&byte, 1, true); }

int CUartCommKov::SendBytes(const uint8_t* data, int count) {
  return WriteTransport(data, count, false);
}

int CUartCommKov::WriteTransport(const uint8_t* data, int count, bool single_byte) {
  m_Sending = 1;
  const int result = Selected().Write(data, count, single_byte);
  m_Sending = 0;
  return result;
}

}  // namespace driver::link
