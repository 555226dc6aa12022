// Reading vehicle messages: counts, slices, the VCI's read time-out 0x2002, the buffer requests
// 0x3002 and 0x3003 of the polled protocols and their time-outs.
#include <array>

#include "readwrite_fixture.h"
#include "vci_sim/commands.h"

namespace driver::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using ReadExport = uint32_t (*)(uint32_t, PASSTHRU_MSG*, uint32_t*, uint32_t);

struct ReadResult {
  uint32_t status;
  uint32_t count;
  uint64_t waited_ms;
};

class ReadTest : public ReadWriteTest {
 protected:
  ReadResult Read(uint32_t requested, uint32_t timeout_ms, ReadExport read = PassThruReadMsgs) {
    uint32_t count = requested;
    const uint64_t start = Now();
    const uint32_t status = read(0, records_.data(), &count, timeout_ms);
    return {status, count, Now() - start};
  }

  std::array<PASSTHRU_MSG, 4> records_{Filled(0xAA), Filled(0xAA), Filled(0xAA), Filled(0xAA)};
};

struct CountCase {
  const char* name;
  int queued;
  uint32_t requested;
  uint32_t expected_count;
  uint64_t min_ms, max_ms;
  int left_queued;
};

TEST_F(ReadTest, CountsAndSlices) {
  const CountCase cases[] = {
      {"as many queued as asked: at once", 3, 3, 3, 0, 10, 0},
      {"fewer queued: after one empty 1000-ms slice", 1, 3, 1, 1000, 1010, 0},
      {"more queued: the rest stays", 3, 2, 2, 0, 10, 1},
      {"none asked, one queued: no record, it stays", 1, 0, 0, 0, 10, 1},
      {"none asked, none queued: one slice", 0, 0, 0, 1000, 1010, 0},
  };
  SetProtocol(kCanProtocol);
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    Queue(c.queued);
    records_.fill(Filled(0xAA));
    const ReadResult r = Read(c.requested, 5000);
    EXPECT_EQ(r.status, STATUS_NOERROR);
    EXPECT_EQ(Comm().m_LastError, 0u);
    EXPECT_EQ(r.count, c.expected_count);
    EXPECT_GE(r.waited_ms, c.min_ms);
    EXPECT_LE(r.waited_ms, c.max_ms);
    for (uint32_t i = 0; i < c.expected_count; ++i) EXPECT_EQ(records_[i].Data[4], i);
    EXPECT_EQ(records_[c.expected_count].DataSize, 0xAAAAAAAAu) << "a record beyond the count";
    EXPECT_EQ(Link().m_CommDataTempCount, c.left_queued);
    Link().ResetCommBuffer();
  }
  EXPECT_THAT(Sent(), IsEmpty());
  EXPECT_THAT(NewLogLines(), IsEmpty());
}

TEST_F(ReadTest, AMessageFillsItsRecordAsSentWithProtocolAndExtraDataIndexCleared) {
  const uint32_t fields[6] = {ISO15765, 0x10, 0x40, 1234, 4, 4};
  ASSERT_TRUE(Vci().SendPacket(0x1002, MessageImage(fields, {0x01, 0x02, 0x03, 0x04})));
  RunFor(20);
  const ReadResult r = Read(1, 1000);
  ASSERT_EQ(r.status, STATUS_NOERROR);
  ASSERT_EQ(r.count, 1u);
  const PASSTHRU_MSG& m = records_[0];
  EXPECT_EQ(m.ProtocolID, 0u);
  EXPECT_EQ(m.RxStatus, 0x10u);
  EXPECT_EQ(m.TxFlags, 0x40u);
  EXPECT_EQ(m.Timestamp, 1234u);
  EXPECT_EQ(m.DataSize, 4u);
  EXPECT_EQ(m.ExtraDataIndex, 0u);
  EXPECT_EQ(Hex(DataOf(m, 6)), "01 02 03 04 AA AA ") << "bytes beyond the message are the caller's";
  const std::vector<std::string> trace = TakeDebugOutput();
  EXPECT_TRUE(
      Contains(trace, TraceLine("Kov2534DLL -> NOXA32.DLL -> ReadMsg(0, 4) : 01 02 03 04 \r\n")));
  EXPECT_TRUE(Contains(trace, TraceLine("Kov2534DLL -> C2534Comm::PassThruReadMsgs End \r\n")));
}

TEST_F(ReadTest, AMessageLongerThanARecordIsDroppedAndTheNextOneTaken) {
  // A payload of 4200 bytes, 48 more than a record holds.
  const uint32_t fields[6] = {CAN, 0, 0, 0, 4176, 0};
  ASSERT_TRUE(Vci().SendPacket(0x1002, MessageImage(fields, Bytes(4176, 0x55))));
  Queue(1);
  const ReadResult r = Read(2, 5000);
  EXPECT_EQ(r.status, STATUS_NOERROR);
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(records_[0].DataSize, 5u);
  EXPECT_EQ(records_[1].DataSize, 0xAAAAAAAAu);
  EXPECT_TRUE(Contains(TakeDebugOutput(),
                       TraceLine("Kov2534DLL -> C2534Comm::ReadMsg DataLength 4208 does not fit a "
                                 "record\r\n")));
}

TEST_F(ReadTest, ReadTimeoutFromTheVciEndsTheReadWithTheCountUnchanged) {
  struct Case {
    const char* name;
    ReadExport read;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"PassThruReadMsgs", PassThruReadMsgs, {LogText(log::kReadMsgsTimeError2002)}},
      {"PassThruReadMsgsECU", PassThruReadMsgsECU, {}},
  };
  SetProtocol(kCanProtocol);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkNow();
    records_.fill(Filled(0xAA));
    Queue(2);
    ASSERT_TRUE(Vci().SendReadTimeout());
    RunFor(20);
    const ReadResult r = Read(3, 5000, c.read);
    EXPECT_EQ(r.status, ERR_TIMEOUT);
    EXPECT_EQ(Comm().m_LastError, ERR_TIMEOUT);
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(records_[0].Data[4], 0);
    EXPECT_EQ(records_[1].Data[4], 1);
    EXPECT_EQ(records_[2].DataSize, 0xAAAAAAAAu);
    EXPECT_EQ(NewLogLines(), c.log);
    EXPECT_EQ(
        Contains(TakeDebugOutput(),
                 TraceLine("Kov2534DLL -> C2534Comm::PassThruReadMsgs End Timeout 0x2002\r\n")),
        c.read == PassThruReadMsgs);
  }
}

// A packet that is no message (here the late answer of a command that gave up) arriving a
// millisecond after the read took its messages: the read's time-out has passed, and the read
// returns what it holds.
TEST_F(ReadTest, AReadWithTimeout0ReturnsTheMessagesItTookWhenItsTimePassesAtAnotherPacket) {
  struct Case {
    const char* name;
    ReadExport read;
    uint64_t max_ms;  // ended by its first empty slice
  };
  const Case cases[] = {
      {"PassThruReadMsgs", PassThruReadMsgs, 1010},
      {"PassThruReadMsgsECU", PassThruReadMsgsECU, 10},
  };
  SetProtocol(kCanProtocol);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkNow();
    records_.fill(Filled(0xAA));
    Queue(2);
    const uint8_t battery[] = {'1', '2', '.', '6', 0};
    ASSERT_TRUE(Vci().SendPacket(vci_sim::kReadVBatt, battery));
    const ReadResult r = Read(3, 0, c.read);
    EXPECT_EQ(r.status, STATUS_NOERROR);
    EXPECT_EQ(r.count, 2u);
    EXPECT_LE(r.waited_ms, c.max_ms);
    EXPECT_EQ(records_[0].Data[4], 0);
    EXPECT_EQ(records_[1].Data[4], 1);
    EXPECT_EQ(records_[2].DataSize, 0xAAAAAAAAu);
    EXPECT_EQ(Link().m_CommDataTempCount, 0) << "the other packet is dropped";
    EXPECT_THAT(NewLogLines(), IsEmpty());
  }
}

TEST_F(ReadTest, TheBufferReadTakesTheMessageBehindAnotherPacket) {
  const uint8_t battery[] = {'1', '2', '.', '6', 0};
  ASSERT_TRUE(Vci().SendPacket(vci_sim::kReadVBatt, battery));
  RunFor(20);
  Vci().BufferMessage(CAN, Bytes{0x00, 0x00, 0x07, 0xE8, 0x41});
  const ReadResult r = Read(1, 700, PassThruReadMsgsVCIBuffer);
  EXPECT_EQ(r.status, STATUS_NOERROR);
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(records_[0].DataSize, 5u);
  EXPECT_EQ(records_[0].Data[4], 0x41);
  EXPECT_EQ(Link().m_CommDataTempCount, 0);
}

// Where the message comes from: none; held in the VCI's buffer from the start or from `at_ms`
// on (sent only when asked); sent unasked at `at_ms`.
enum class Source { kNone, kHeld, kHeldLater, kSentLater };

struct TimeoutCase {
  const char* name;
  ReadExport read;
  uint32_t protocol_id;
  uint32_t timeout_ms;
  Source source;
  uint32_t at_ms;
  uint32_t status, count;
  uint32_t requests_3002, requests_3003;
  uint64_t min_ms, max_ms;
  std::vector<std::string> log;
};

TEST_F(ReadTest, TimeoutsAndTheBufferRequestsOfThePolledProtocols) {
  const TimeoutCase cases[] = {
      {"not polled, time-out 0: one slice",
       PassThruReadMsgs,
       CAN,
       0,
       Source::kNone,
       0,
       ERR_TIMEOUT,
       2,
       0,
       0,
       1000,
       1010,
       {LogText(log::kReadMsgsTimeError2)}},
      {"not polled, 2500 ms: whole slices",
       PassThruReadMsgs,
       CAN,
       2500,
       Source::kNone,
       0,
       ERR_TIMEOUT,
       2,
       0,
       0,
       3000,
       3010,
       {LogText(log::kReadMsgsTimeError2)}},
      {"polled, time-out 0, message held: one 0x3003",
       PassThruReadMsgs,
       ISO15765,
       0,
       Source::kHeld,
       0,
       STATUS_NOERROR,
       1,
       0,
       1,
       0,
       20,
       {}},
      {"polled, time-out 0, message held after 4 s: 0x3003 again after a 5000-ms slice",
       PassThruReadMsgs,
       ISO15765,
       0,
       Source::kHeldLater,
       4000,
       STATUS_NOERROR,
       1,
       0,
       2,
       5000,
       5020,
       {}},
      {"polled, time-out 0, nothing: 10 s of 0x3003",
       PassThruReadMsgs,
       ISO15765,
       0,
       Source::kNone,
       0,
       ERR_TIMEOUT,
       2,
       0,
       2,
       10000,
       10020,
       {LogText(log::kCheckVciRecvBuff1Timeout)}},
      {"polled, 500 ms, message held: 0x3002 after the first slice",
       PassThruReadMsgs,
       ISO15765,
       500,
       Source::kHeld,
       0,
       STATUS_NOERROR,
       1,
       1,
       0,
       1000,
       1020,
       {}},
      {"polled, 500 ms, message sent at 2.5 s: taken within the 2000 ms of 0x3002",
       PassThruReadMsgs,
       ISO15765,
       500,
       Source::kSentLater,
       2500,
       STATUS_NOERROR,
       1,
       1,
       0,
       2500,
       2520,
       {}},
      {"polled, 500 ms, nothing: 0x3002 waits 2000 ms",
       PassThruReadMsgs,
       ISO15765,
       500,
       Source::kNone,
       0,
       ERR_TIMEOUT,
       2,
       1,
       0,
       3000,
       3020,
       {LogText(log::kCheckVciRecvBuffTimeout), LogText(log::kReadMsgsTimeError1)}},
      {"ECU, polled, 300 ms: one slice of 300 ms, no request",
       PassThruReadMsgsECU,
       ISO15765,
       300,
       Source::kHeld,
       0,
       ERR_TIMEOUT,
       2,
       0,
       0,
       300,
       310,
       {}},
      {"ECU, polled, time-out 0, message held: one 0x3003",
       PassThruReadMsgsECU,
       ISO15765,
       0,
       Source::kHeld,
       0,
       STATUS_NOERROR,
       1,
       0,
       1,
       0,
       20,
       {}},
      {"VCI buffer, message held: 0x3002",
       PassThruReadMsgsVCIBuffer,
       CAN,
       700,
       Source::kHeld,
       0,
       STATUS_NOERROR,
       1,
       1,
       0,
       0,
       20,
       {}},
      {"VCI buffer, nothing: one wait of its time-out",
       PassThruReadMsgsVCIBuffer,
       CAN,
       700,
       Source::kNone,
       0,
       ERR_TIMEOUT,
       2,
       1,
       0,
       700,
       710,
       {LogText(log::kReadMsgsTimeError1)}},
  };
  for (const TimeoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetProtocol(c.protocol_id);
    const uint32_t asked_3002 = Received(0x3002);
    const uint32_t asked_3003 = Received(0x3003);
    MarkNow();
    const Bytes message{0x00, 0x00, 0x07, 0xE8, 0x41};
    if (c.source == Source::kHeld) Vci().BufferMessage(c.protocol_id, message);
    Later later(c.at_ms, [&] {
      if (c.source == Source::kHeldLater) Vci().BufferMessage(c.protocol_id, message);
      if (c.source == Source::kSentLater) Vci().SendVehicleMessage(c.protocol_id, message);
    });
    records_.fill(Filled(0xAA));
    const ReadResult r = Read(2, c.timeout_ms, c.read);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Comm().m_LastError, c.status);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(records_[0].DataSize, c.status == STATUS_NOERROR ? 5u : 0xAAAAAAAAu);
    EXPECT_EQ(Received(0x3002) - asked_3002, c.requests_3002);
    EXPECT_EQ(Received(0x3003) - asked_3003, c.requests_3003);
    EXPECT_GE(r.waited_ms, c.min_ms);
    EXPECT_LE(r.waited_ms, c.max_ms);
    EXPECT_EQ(NewLogLines(), c.log);
    EXPECT_EQ(Link().m_Connected, 1u);
    // A message the VCI still holds does not leak into the next case.
    RunFor(10);
    Link().ResetCommBuffer();
    while (Vci().BufferedMessages() > 0) {
      PASSTHRU_MSG drained;
      Comm().CheckVCIRecvBuff(drained, 100);
    }
  }
}

TEST_F(ReadTest, StopRequestAndALostLinkEndTheWait) {
  SetProtocol(kCanProtocol);
  KovTerminateProgram();
  ReadResult r = Read(2, 5000);
  EXPECT_EQ(r.status, 0x1007u);
  EXPECT_EQ(Comm().m_LastError, 0x1007u);
  EXPECT_LE(r.waited_ms, 1u);
  EXPECT_EQ(r.count, 2u);
  App().m_StopRequested = 0;

  // The VCI closes the connection in the middle of the wait.
  Later close(300, [&] { Vci().Disconnect(); });
  r = Read(2, 5000);
  EXPECT_EQ(r.status, 0x1009u);
  EXPECT_EQ(Comm().m_LastError, 0x1009u);
  EXPECT_EQ(r.count, 2u);
  // The link's lines of the close come first.
  EXPECT_THAT(NewLogLines(),
              ElementsAre(LogText(log::kClientSockOnCloseError, 0), LogText(log::kTcpClosedByVci),
                          LogText(log::kReadMsgsConnectionLost)));
  EXPECT_EQ(Comm().m_Reading, 0u);
}

TEST_F(ReadTest, NullPointersAreRefused) {
  uint32_t count = 1;
  EXPECT_EQ(PassThruReadMsgs(0, nullptr, &count, 0), ERR_NULL_PARAMETER);
  EXPECT_EQ(PassThruReadMsgs(0, records_.data(), nullptr, 0), ERR_NULL_PARAMETER);
  EXPECT_EQ(PassThruReadMsgsVCIBuffer(0, records_.data(), nullptr, 0), ERR_NULL_PARAMETER);
  EXPECT_THAT(Sent(), IsEmpty());
}

}  // namespace
}  // namespace driver::testing
