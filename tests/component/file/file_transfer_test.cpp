// The file transfer and recording exports against the simulated VCI: the requests, a whole file
// to the VCI and back in chunks, the chunk table, the record list and erase, the failures of the
// exchange, and the bounds on what the caller's and the VCI's lengths may make the driver send or
// write.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver_vci_fixture.h"
#include "vci_sim/commands.h"

namespace driver::testing {
namespace {

using Kind = vci_sim::AnswerFault::Kind;

constexpr uint32_t kSentinel = 0xA5A5A5A5;
constexpr size_t kListRoom = 4495;
constexpr size_t kChunkRoom = 1000;

// A 25-byte name buffer: the name, its zero, and bytes behind it that must not go out.
struct Name {
  char bytes[25];
  explicit Name(const char* name) {
    std::fill(std::begin(bytes), std::end(bytes), 'Z');
    std::memcpy(bytes, name, std::strlen(name) + 1);
  }
};

// A chunk packet's payload as the VCI sends it (and the list answer's): status, u32 length, the
// data.
Bytes ChunkPayload(uint8_t status, const Bytes& data, uint32_t announced) {
  Bytes payload{status};
  for (int i = 0; i < 4; ++i) payload.push_back(static_cast<uint8_t>(announced >> (8 * i)));
  payload.insert(payload.end(), data.begin(), data.end());
  return payload;
}
Bytes ChunkPayload(uint8_t status, const Bytes& data) {
  return ChunkPayload(status, data, static_cast<uint32_t>(data.size()));
}

// A received chunk, with room for more than a slot so that an overrun shows.
struct Chunk {
  uint8_t data[kChunkRoom + 16];
  uint32_t length = kSentinel;
  Chunk() { std::fill(std::begin(data), std::end(data), 0xA5); }
  Bytes Taken() const { return Bytes(data, data + std::min<size_t>(length, sizeof data)); }
};

struct Member {
  const char* name;
  uint16_t id;
  std::function<uint32_t()> call;
  const char* request;  // in hex
  uint32_t wait_ms;
  std::string send_error;
  std::string timeout;
};

std::vector<Member> Members() {
  static Name name("LOG.BIN");
  static uint8_t chunk[] = {1, 2, 3};
  static uint32_t value = kSentinel;
  static uint8_t list[kListRoom];
  static uint32_t length = 0;
  return {
      {"KovSendFileOpen", vci_sim::kSendFileOpen,
       [] { return KovSendFileOpen(name.bytes, 0x11223344); },
       "25 00 01 12 00 00 CB 02 4C 4F 47 2E 42 49 4E 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
       "00 00 00 44 33 22 11 ",
       5000, LogText(log::kSendFileOpenSendError), LogText(log::kSendFileOpenTimeout)},
      {"KovSendFile", vci_sim::kSendFile, [] { return KovSendFile(3, chunk); },
       "0F 00 02 12 00 00 2C 00 03 00 00 00 01 02 03 ", 5000, LogText(log::kSendFileSendError),
       LogText(log::kSendFileTimeout)},
      {"KovSendFileClose", vci_sim::kSendFileClose, [] { return KovSendFileClose(); },
       "08 00 03 12 00 00 1D 00 ", 5000, LogText(log::kSendFileCloseSendError),
       LogText(log::kSendFileCloseTimeout)},
      {"KovReceiveFileOpen", vci_sim::kReceiveFileOpen,
       [] { return KovReceiveFileOpen(name.bytes, &value); },
       "21 00 04 12 00 00 20 02 4C 4F 47 2E 42 49 4E 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
       "00 00 00 ",
       10000, LogText(log::kReceiveFileOpenSendError), LogText(log::kReceiveFileOpenTimeout)},
      {"KovReceiveFileClose", vci_sim::kReceiveFileClose, [] { return KovReceiveFileClose(); },
       "08 00 06 12 00 00 20 00 ", 5000, LogText(log::kReceiveFileCloseSendError),
       LogText(log::kReceiveFileCloseTimeout)},
      {"KovEraseRecordFiles", vci_sim::kEraseRecordFiles, [] { return KovEraseRecordFiles(); },
       "08 00 07 12 00 00 21 00 ", 5000, LogText(log::kEraseRecordFilesSendError),
       LogText(log::kEraseRecordFilesTimeout)},
      {"KovReadRecordFileList", vci_sim::kReadRecordFileList,
       [] { return KovReadRecordFileList(list, &length); }, "08 00 08 12 00 00 22 00 ", 5000,
       LogText(log::kReadRecordFileListSendError), LogText(log::kReadRecordFileListTimeout)},
  };
}

class FileTransferTest : public DriverVciTest {
 protected:
  void SetUp() override {
    DriverVciTest::SetUp();
    OpenConnected();
  }

  // The VCI sends a chunk unasked; it is in the table once the call returns.
  void VciSendsChunk(const Bytes& payload) {
    ASSERT_TRUE(Vci().SendPacket(vci_sim::kFileChunk, payload));
    RunFor(5);
  }

  size_t Sent() {
    size_t sent = 0;
    for (const Member& m : Members()) sent += Received(m.id);
    return sent;
  }
};

TEST_F(FileTransferTest, EachMemberSendsItsRequest) {
  TakeDebugOutput();
  for (const Member& m : Members()) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(m.call(), STATUS_NOERROR);
    EXPECT_EQ(Comm().m_LastError, 0u);
    EXPECT_EQ(Hex(LastFromPc(m.id)), m.request);
    EXPECT_TRUE(Contains(TakeDebugOutput(),
                         TraceLine(std::string("Kov2534DLL -> C2534Comm::") + m.name + " \r\n")));
  }
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(FileTransferTest, AWholeFileGoesToTheVciInChunksAndComesBackInChunks) {
  Bytes file(10000);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + i / 256);
  Name name("DATA.REC");
  ASSERT_EQ(KovSendFileOpen(name.bytes, 42), STATUS_NOERROR);
  // The largest chunk a request carries, then the rest.
  for (size_t offset = 0; offset < file.size();) {
    const size_t size = std::min<size_t>(4496, file.size() - offset);
    ASSERT_EQ(KovSendFile(static_cast<uint32_t>(size), file.data() + offset), STATUS_NOERROR);
    offset += size;
  }
  ASSERT_EQ(KovSendFileClose(), STATUS_NOERROR);
  EXPECT_EQ(Vci().Device().files["DATA.REC"], (vci_sim::StoredFile{42, file}));

  uint32_t size = kSentinel;
  ASSERT_EQ(KovReceiveFileOpen(name.bytes, &size), STATUS_NOERROR);
  EXPECT_EQ(size, file.size());
  Bytes received;
  while (received.size() < file.size()) {
    Chunk chunk;
    ASSERT_EQ(KovReceiveFile(0, chunk.data, &chunk.length), STATUS_NOERROR);
    ASSERT_LE(chunk.length, kChunkRoom);
    EXPECT_EQ(chunk.data[chunk.length], 0xA5);
    const Bytes taken = chunk.Taken();
    received.insert(received.end(), taken.begin(), taken.end());
  }
  EXPECT_EQ(received, file);
  EXPECT_EQ(KovReceiveFileClose(), STATUS_NOERROR);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(FileTransferTest, ChunksAreHandedOutOldestFirstAndANewReceiveDropsTheLeftovers) {
  for (uint8_t i = 1; i <= 3; ++i) VciSendsChunk(ChunkPayload(0, Bytes(i, i)));
  for (uint8_t i = 1; i <= 3; ++i) {
    Chunk chunk;
    ASSERT_EQ(KovReceiveFile(0, chunk.data, &chunk.length), STATUS_NOERROR);
    EXPECT_EQ(chunk.Taken(), Bytes(i, i));
  }

  // Two chunks of an earlier transfer are left; the open empties the table before its own come.
  VciSendsChunk(ChunkPayload(0, {0xEE}));
  VciSendsChunk(ChunkPayload(0, {0xEF}));
  Vci().Device().files["NEW"] = {.word = 0, .bytes = {1, 2}};
  Name name("NEW");
  uint32_t size = 0;
  ASSERT_EQ(KovReceiveFileOpen(name.bytes, &size), STATUS_NOERROR);
  Chunk chunk;
  ASSERT_EQ(KovReceiveFile(0, chunk.data, &chunk.length), STATUS_NOERROR);
  EXPECT_EQ(chunk.Taken(), (Bytes{1, 2}));
}

TEST_F(FileTransferTest, BothIndexesWrapAfterTheLastSlot) {
  Link().m_RecFileCount = link::kFileChunkSlots - 1;
  Link().m_RecReadedCount = link::kFileChunkSlots - 1;
  VciSendsChunk(ChunkPayload(0, {0x01}));
  EXPECT_EQ(Link().m_RecFileCount, 0);
  VciSendsChunk(ChunkPayload(1, {0x02, 0x03}));
  EXPECT_EQ(Link().m_RecFileCount, 1);
  EXPECT_EQ(Link().m_FileChunkStatus[0], 1);
  for (const Bytes& expected : {Bytes{0x01}, Bytes{0x02, 0x03}}) {
    Chunk chunk;
    ASSERT_EQ(KovReceiveFile(0, chunk.data, &chunk.length), STATUS_NOERROR);
    EXPECT_EQ(chunk.Taken(), expected);
  }
  EXPECT_EQ(Link().m_RecReadedCount, 1);
}

TEST_F(FileTransferTest, AChunkBeyondItsSlotOrItsPacketIsRefusedWhole) {
  VciSendsChunk(ChunkPayload(0, Bytes(1001, 0x11)));
  // Announces 10 bytes but carries 3.
  VciSendsChunk(ChunkPayload(0, {1, 2, 3}, 10));
  VciSendsChunk(ChunkPayload(0, Bytes(1000, 0x22)));
  Chunk chunk;
  ASSERT_EQ(KovReceiveFile(0, chunk.data, &chunk.length), STATUS_NOERROR);
  EXPECT_EQ(chunk.Taken(), Bytes(1000, 0x22));
  EXPECT_EQ(chunk.data[kChunkRoom], 0xA5);
  EXPECT_EQ(Link().m_RecFileCount, Link().m_RecReadedCount);
}

TEST_F(FileTransferTest, NoChunkWithinTenSecondsFailsAndTearsTheLinkDown) {
  Chunk chunk;
  const uint64_t start = platform::sim::Now();
  EXPECT_EQ(KovReceiveFile(0, chunk.data, &chunk.length), ERR_FAILED);
  const uint64_t waited = platform::sim::Now() - start;
  EXPECT_GE(waited, 10000u);
  EXPECT_LE(waited, 10010u);
  EXPECT_EQ(Comm().m_LastError, 0x1002u);
  EXPECT_EQ(LogLines().back(), LogText(log::kReceiveFileTimeout));
  EXPECT_EQ(Link().m_Connected, 0u);
  EXPECT_EQ(chunk.length, kSentinel);
}

TEST_F(FileTransferTest, TheRecordListIsHeldToWhatTheAnswerCarries) {
  struct Case {
    const char* name;
    Bytes list;
    size_t handed_out;
  };
  const Case cases[] = {
      {"three bytes", {0x41, 0x42, 0x43}, 3},
      {"empty", {}, 0},
      // The VCI announces 5000; a packet carries 4495, the caller's room.
      {"longer than a packet", Bytes(5000, 0x5A), kListRoom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vci().Device().record_list = c.list;
    Bytes list(kListRoom + 16, 0xA5);
    uint32_t length = kSentinel;
    EXPECT_EQ(KovReadRecordFileList(list.data(), &length), STATUS_NOERROR);
    EXPECT_EQ(length, c.handed_out);
    EXPECT_TRUE(std::equal(list.begin(), list.begin() + c.handed_out, c.list.begin()));
    EXPECT_TRUE(
        std::all_of(list.begin() + c.handed_out, list.end(), [](uint8_t b) { return b == 0xA5; }));
  }
  // An answer that announces 10 bytes but carries 3: the 3 are handed out, and the length says so.
  ASSERT_TRUE(Vci().SendPacket(vci_sim::kReadRecordFileList, ChunkPayload(0, {7, 8, 9}, 10)));
  RunFor(5);
  Bytes list(kListRoom, 0xA5);
  uint32_t length = kSentinel;
  EXPECT_EQ(KovReadRecordFileList(list.data(), &length), STATUS_NOERROR);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(Hex(Bytes(list.begin(), list.begin() + 4)), "07 08 09 A5 ");
  RunFor(5);
  Link().ResetCommBuffer();

  Vci().Device().record_list = {1, 2};
  EXPECT_EQ(KovEraseRecordFiles(), STATUS_NOERROR);
  EXPECT_TRUE(Vci().Device().record_list.empty());
}

TEST_F(FileTransferTest, AnAnswerWithAnotherIdIsNoAnswer) {
  Vci().Device().record_list = {1, 2};
  Name name("NONE");
  uint32_t value = kSentinel;
  uint8_t list[kListRoom] = {0xA5};
  uint32_t length = kSentinel;
  struct Case {
    uint16_t function_id;
    uint32_t wait_ms;
    std::function<uint32_t()> call;
  };
  const Case cases[] = {
      {vci_sim::kSendFileOpen, 5000, [&] { return KovSendFileOpen(name.bytes, 7); }},
      {vci_sim::kReceiveFileOpen, 10000, [&] { return KovReceiveFileOpen(name.bytes, &value); }},
      {vci_sim::kReadRecordFileList, 5000, [&] { return KovReadRecordFileList(list, &length); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function_id);
    Vci().Faults().answers[c.function_id] = {.kind = Kind::kOtherId,
                                             .other_id = vci_sim::kSendFile};
    ExpectNoAnswerAfter(c.wait_ms, c.call);
    EXPECT_EQ(Link().m_Connected, 0u);
    Reopen();
  }
  EXPECT_EQ(value, kSentinel);
  EXPECT_EQ(length, kSentinel);
  EXPECT_EQ(list[0], 0xA5);
}

TEST_F(FileTransferTest, AChunkLongerThanARequestCarriesIsRefusedUnsent) {
  Bytes data(4497, 0x33);
  EXPECT_EQ(KovSendFile(4497, data.data()), ERR_EXCEEDED_LIMIT);
  EXPECT_EQ(Comm().m_LastError, ERR_EXCEEDED_LIMIT);
  EXPECT_EQ(Received(vci_sim::kSendFile), 0u);
  EXPECT_EQ(KovSendFile(4496, data.data()), STATUS_NOERROR);
  const Bytes sent = LastFromPc(vci_sim::kSendFile);
  ASSERT_EQ(sent.size(), protocol::kMaxPacketSize);
  EXPECT_EQ(Hex(Bytes(sent.begin(), sent.begin() + 4)), "9C 11 02 12 ");
  EXPECT_EQ(Hex(Bytes(sent.begin() + 8, sent.begin() + 12)), "90 11 00 00 ");
}

TEST_F(FileTransferTest, WhileTheLinkIsDownEveryMemberFailsWithoutSendingOrTracingIt) {
  VciSendsChunk(ChunkPayload(0, {1}));
  PassThruClose(1);
  const size_t sent = Sent();
  TakeDebugOutput();
  for (const Member& m : Members()) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(m.call(), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(Comm().m_LastError, ERR_DEVICE_NOT_CONNECTED);
  }
  Chunk chunk;
  EXPECT_EQ(KovReceiveFile(0, chunk.data, &chunk.length), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(Sent(), sent);
  EXPECT_TRUE(LogLines().empty());
  for (const std::string& line : TakeDebugOutput()) {
    EXPECT_EQ(line.find("NOT_CONNECTED"), std::string::npos) << line;
  }
  // The table is emptied only by an open that got past the link test.
  EXPECT_EQ(Link().m_RecFileCount, 1);
}

TEST_F(FileTransferTest, ALinkThatCannotSendFailsWithTheSendErrorLine) {
  for (const Member& m : Members()) {
    SCOPED_TRACE(m.name);
    ExpectSendFails(m.call, m.send_error);
    Reopen();
  }
}

TEST_F(FileTransferTest, NoAnswerFailsAfterTheMembersWaitAndTearsTheLinkDown) {
  for (const Member& m : Members()) {
    SCOPED_TRACE(m.name);
    Vci().Faults().answers[m.id] = {.kind = Kind::kNever, .times = 1};
    const uint64_t start = platform::sim::Now();
    EXPECT_EQ(m.call(), ERR_FAILED);
    const uint64_t waited = platform::sim::Now() - start;
    EXPECT_GT(waited, m.wait_ms);
    EXPECT_LE(waited, m.wait_ms + command::kReadSliceMs);
    EXPECT_EQ(Comm().m_LastError, 0x1002u);
    EXPECT_EQ(LogLines().back(), m.timeout);
    EXPECT_EQ(Link().m_Connected, 0u);
    Reopen();
  }
}

}  // namespace
}  // namespace driver::testing
