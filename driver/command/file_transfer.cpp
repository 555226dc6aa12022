// File transfer to and from the VCI's storage and its recordings. Sending and the recording
// commands are device-service exchanges; a received file comes as chunk packets that the receive
// path stores in the link's chunk table, which KovReceiveFile hands out one at a time.
#include <algorithm>

#include "driver/command/c2534_comm.h"
#include "driver/command/service_command.h"
#include "driver/log/catalogue.h"

namespace driver::command {
namespace {

constexpr ServiceCommand kSendFileOpen =
    Awaiting("KovSendFileOpen", 0x1201, 5000, kTeardown, log::kSendFileOpenSendError,
             log::kSendFileOpenTimeout, ServiceTraces::kEntryOnly);
constexpr ServiceCommand kSendFile =
    Awaiting("KovSendFile", 0x1202, 5000, kTeardown, log::kSendFileSendError, log::kSendFileTimeout,
             ServiceTraces::kEntryOnly);
constexpr ServiceCommand kSendFileClose =
    Awaiting("KovSendFileClose", 0x1203, 5000, kTeardown, log::kSendFileCloseSendError,
             log::kSendFileCloseTimeout, ServiceTraces::kEntryOnly);
constexpr ServiceCommand kReceiveFileOpen =
    Awaiting("KovReceiveFileOpen", 0x1204, 10000, kTeardown, log::kReceiveFileOpenSendError,
             log::kReceiveFileOpenTimeout, ServiceTraces::kEntryOnly);
constexpr ServiceCommand kReceiveFileClose =
    Awaiting("KovReceiveFileClose", 0x1206, 5000, kTeardown, log::kReceiveFileCloseSendError,
             log::kReceiveFileCloseTimeout, ServiceTraces::kEntryOnly);
constexpr ServiceCommand kEraseRecordFiles =
    Awaiting("KovEraseRecordFiles", 0x1207, 5000, kTeardown, log::kEraseRecordFilesSendError,
             log::kEraseRecordFilesTimeout, ServiceTraces::kEntryOnly);
constexpr ServiceCommand kReadRecordFileList =
    Awaiting("KovReadRecordFileList", 0x1208, 5000, kTeardown, log::kReadRecordFileListSendError,
             log::kReadRecordFileListTimeout, ServiceTraces::kEntryOnly);

constexpr size_t kFileNameSize = 25;
constexpr size_t kWordSize = 4;
// The largest chunk one request carries, behind its length word.
constexpr size_t kMaxSendChunk = protocol::kMaxPayloadSize - kWordSize;
// The answers of the receive open and the list: a status byte, a u32, then (list) its bytes.
constexpr size_t kAnswerWordOffset = 1;
constexpr size_t kListOffset = kAnswerWordOffset + kWordSize;
constexpr uint32_t kReceiveChunkWaitMs = 10000;

// The 25 name bytes at the start of `payload`. A name ends at its first zero, whose rest goes
// out as zeros: a shorter name is never read past its end.
void PutFileName(std::span<uint8_t> payload, const char* name) {
  const char* end = std::find(name, name + kFileNameSize, '\0');
  std::fill(std::copy(name, end, payload.begin()), payload.begin() + kFileNameSize, 0);
}

}  // namespace

uint32_t C2534Comm::KovSendFileOpen(char* pFileName, uint32_t Value) {
  Packet packet{};
  const auto payload = PayloadOf(packet);
  PutFileName(payload, pFileName);
  protocol::StoreU32(payload.subspan<kFileNameSize, kWordSize>(), Value);
  return Service(kSendFileOpen, packet, kFileNameSize + kWordSize);
}

uint32_t C2534Comm::KovSendFile(uint32_t Length, uint8_t* pData) {
  // A chunk longer than one request carries is never sent cut.
  if (Length > kMaxSendChunk) return Fail(ERR_EXCEEDED_LIMIT);
  Packet packet{};
  const auto payload = PayloadOf(packet);
  protocol::StoreU32(payload.subspan<0, kWordSize>(), Length);
  std::copy_n(pData, Length, payload.begin() + kWordSize);
  return Service(kSendFile, packet, kWordSize + Length);
}

uint32_t C2534Comm::KovSendFileClose() {
  Packet packet{};
  return Service(kSendFileClose, packet);
}

uint32_t C2534Comm::KovReceiveFileOpen(char* pFileName, uint32_t* pValue) {
  // A new transfer starts from an empty table: chunks left from an earlier one are not its own.
  if (m_UartCommKov.m_Connected != 0) m_UartCommKov.EmptyFileChunks();
  Packet packet{};
  PutFileName(PayloadOf(packet), pFileName);
  const uint32_t result = Service(kReceiveFileOpen, packet, kFileNameSize);
  if (result == STATUS_NOERROR) {
    *pValue = protocol::LoadU32(PayloadOf(packet).subspan<kAnswerWordOffset, kWordSize>());
  }
  return result;
}

uint32_t C2534Comm::KovReceiveFile(uint32_t /*Unused*/, uint8_t* pData, uint32_t* pLength) {
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::KovReceiveFile \r\n");
  if (m_UartCommKov.m_Connected == 0) return NotConnected(false);
  link::CUartCommKov& link = m_UartCommKov;
  const uint32_t generation = link.ConnectionGeneration();
  // Nothing is sent: the chunks come at the VCI's own pace.
  if (!PollUntil([&] { return link.FileChunkWaiting(); }, kReceiveChunkWaitMs)) {
    log_.Log(log::kReceiveFileTimeout);
    link.TeardownAfterNoAnswer(generation);
    return Fail(kErrNoAnswer);
  }
  *pLength = link.TakeFileChunk(pData);
  return Succeed();
}

uint32_t C2534Comm::KovReceiveFileClose() {
  Packet packet{};
  return Service(kReceiveFileClose, packet);
}

uint32_t C2534Comm::KovEraseRecordFiles() {
  Packet packet{};
  return Service(kEraseRecordFiles, packet);
}

uint32_t C2534Comm::KovReadRecordFileList(uint8_t* pList, uint32_t* pLength) {
  Packet packet{};
  const uint32_t result = Service(kReadRecordFileList, packet);
  if (result != STATUS_NOERROR) return result;
  // The list bytes the VCI announces, as far as the answer carries them (which also holds them
  // to the caller's room, the rest of a packet); the length says how many were handed out.
  const auto answer = AnswerPayload(packet);
  const auto list =
      answer.size() > kListOffset ? answer.subspan(kListOffset) : std::span<const uint8_t>();
  const uint32_t announced =
      protocol::LoadU32(PayloadOf(packet).subspan<kAnswerWordOffset, kWordSize>());
  const size_t length = std::min<size_t>(announced, list.size());
  std::copy_n(list.begin(), length, pList);
  *pLength = static_cast<uint32_t>(length);
  return result;
}

}  // namespace driver::command
