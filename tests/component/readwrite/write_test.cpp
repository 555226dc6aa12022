// Writing vehicle messages: series confirmed by 0x1003, write series started and stopped, the
// refusals while a stop waits, and a request to the simulated engine control unit read back.
#include <array>
#include <cstdlib>
#include <memory>

#include "readwrite_fixture.h"

namespace driver::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Checks the driver's write exports from the caller's side and from the VCI's side. A test calls
// an export, then compares the status and the last error with the packets the simulated VCI took
// and the lines the error log gained since the fixture's mark. Faults set per request id change or
// hold back the VCI's answers, which leads into the paths of wrong, late and absent confirmations.
// Sent and NewLogLines add up from the mark, so a test with several cases marks anew before each
// one.
constexpr uint16_t kWriteMessagesId = 0x1003;
constexpr uint16_t kStopWriteMessagesId = 0x1101;

class WriteTest : public ReadWriteTest {
 protected:
  // Takes the records by value because the export wants mutable ones. The count check runs for
  // each call made through here: three records go in as 3 and must come back as 3, even when the
  // write fails.
  uint32_t Write(std::vector<PASSTHRU_MSG> records, uint32_t timeout_ms) {
    uint32_t count = static_cast<uint32_t>(records.size());
    const uint32_t status = PassThruWriteMsgs(0, records.data(), &count, timeout_ms);
    EXPECT_EQ(count, records.size()) << "the count is never written";
    return status;
  }

  // Keyed by the id of the request, not of the answer: a fault under 0x1003 with other_id 0x1234
  // makes the VCI answer a write under 0x1234.
  void SetAnswerFault(uint16_t id, vci_sim::AnswerFault fault) {
    Vci().Faults().answers[id] = fault;
  }
};

TEST_F(WriteTest, OnePacketPerRecordCountingDownAndOneConfirmation) {
  const uint64_t start = Now();
  EXPECT_EQ(Write({Record(CAN, {1, 2, 3, 4}, 0x40), Record(CAN, {1, 2, 3, 4, 5, 6, 7, 8}),
                   Record(CAN, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
                  250),
            STATUS_NOERROR);
  EXPECT_LT(Now() - start, 20u);
  EXPECT_EQ(Comm().m_LastError, 0u);
  // DataLength 40, 44 and 48: no DataLength field in the lines, which name only a mismatch.
  EXPECT_THAT(Sent(), ElementsAre("1003 WriteMessages CurrentFrame=2 timeout=250 protocol=0x5 "
                                  "tx_flags=0x40 size=4 data=01 02 03 04",
                                  "1003 WriteMessages CurrentFrame=1 timeout=250 protocol=0x5 "
                                  "tx_flags=0x0 size=8 data=01 02 03 04 05 06 07 08",
                                  "1003 WriteMessages timeout=250 protocol=0x5 tx_flags=0x0 "
                                  "size=12 data=01 02 03 04 05 06 07 08 09 0A 0B 0C"));
  EXPECT_THAT(Transcript(), ::testing::Not(::testing::HasSubstr("checksum")));
  const std::vector<std::string> trace = TakeDebugOutput();
  // The trace numbers records from 0 and gives the data size, so the last of three records, with
  // 12 bytes, reads (2, 12).
  EXPECT_TRUE(Contains(trace, TraceLine("Kov2534DLL -> NOXA32.DLL -> WriteMsg(2, 12) : 01 02 03 "
                                        "04 05 06 07 08 09 0A 0B 0C \r\n")));
  EXPECT_TRUE(Contains(trace, TraceLine("Kov2534DLL -> C2534Comm::PassThruWriteMsgs End \r\n")));
  EXPECT_THAT(NewLogLines(), IsEmpty());
}

TEST_F(WriteTest, TheMessageTraceShowsAtMostOneHundredDataBytes) {
  PASSTHRU_MSG record = Record(CAN, {});
  record.DataSize = 200;
  for (int i = 0; i < 200; ++i) record.Data[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(Write({record}, 100), STATUS_NOERROR);
  std::string expected = "Kov2534DLL -> NOXA32.DLL -> WriteMsg(0, 200) : ";
  for (int i = 0; i < 100; ++i) expected += Hex(Bytes{static_cast<uint8_t>(i)});
  EXPECT_TRUE(Contains(TakeDebugOutput(), TraceLine(expected + "\r\n")));
}

// The two checks happen at different times. An over-long record is looked for before anything is
// sent, so even in third place it holds back the two good ones. An empty record fails only when
// its turn comes, with the packet before it already out.
TEST_F(WriteTest, RecordsThatCannotGoOut) {
  PASSTHRU_MSG too_long = Record(CAN, {1});
  too_long.DataSize = passthru::kMsgDataSize + 1;
  struct Case {
    const char* name;
    std::vector<PASSTHRU_MSG> records;
    bool start_series;
    uint32_t status, last_error;
    size_t packets;
  };
  const Case cases[] = {
      {"second record empty: the first has gone",
       {Record(CAN, {1}), Record(CAN, {})},
       false,
       ERR_FAILED,
       0x1001,
       1},
      {"series, second record empty",
       {Record(CAN, {1}), Record(CAN, {})},
       true,
       ERR_FAILED,
       0x1001,
       1},
      {"third record too long: nothing goes",
       {Record(CAN, {1}), Record(CAN, {2}), too_long},
       false,
       ERR_INVALID_MSG,
       ERR_INVALID_MSG,
       0},
      {"series, first record too long",
       {too_long, Record(CAN, {1})},
       true,
       ERR_INVALID_MSG,
       ERR_INVALID_MSG,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkNow();
    std::vector<PASSTHRU_MSG> records = c.records;
    uint32_t count = static_cast<uint32_t>(records.size());
    const uint32_t status = c.start_series ? PassThruStartWriteMsgs(0, records.data(), &count, 9)
                                           : PassThruWriteMsgs(0, records.data(), &count, 100);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(Comm().m_LastError, c.last_error);
    EXPECT_EQ(LastErrorText(),
              c.last_error == 0x1001 ? "Send Data To Vci Error" : "Error Not Define");
    // Packets already handed to the link need time to cross; an early count could miss one.
    RunFor(20);
    EXPECT_EQ(Sent().size(), c.packets);
  }
}

// With 65536 records the first packet says 65535 still follow, the largest value 16 bits hold; one
// record more would not fit. The count must be compared before the array is touched, which the
// refused cases show by pointing at a single record.
TEST_F(WriteTest, ACountBeyondWhatOneSeriesCarriesIsRefusedBeforeAnyRecordIsRead) {
  // CurrentFrame's 16 bits count the records still to follow.
  constexpr uint32_t kMaxSeriesRecords = 65536;
  // A series' worth of records, zero but the first: the pages of a block this large come fresh
  // and stay unbacked while they are only read.
  const std::unique_ptr<PASSTHRU_MSG, decltype(&std::free)> series(
      static_cast<PASSTHRU_MSG*>(std::calloc(kMaxSeriesRecords, sizeof(PASSTHRU_MSG))), &std::free);
  ASSERT_NE(series, nullptr);
  // Only the first record has data. The second has DataSize 0 from calloc, so the accepted series
  // stops there instead of sending 65536 packets.
  series.get()[0] = Record(CAN, {1});
  // A read past this one record is seen by ASan at once.
  PASSTHRU_MSG one = Record(CAN, {1});
  struct Case {
    const char* name;
    bool start_series;
    PASSTHRU_MSG* records;
    uint32_t count;
  };
  const Case cases[] = {
      {"write, count 0xFFFFFFFF", false, &one, 0xFFFFFFFF},
      {"series, count 0xFFFFFFFF", true, &one, 0xFFFFFFFF},
      {"write, one beyond a series", false, &one, kMaxSeriesRecords + 1},
      {"write, a whole series", false, series.get(), kMaxSeriesRecords},
      {"series, a whole series", true, series.get(), kMaxSeriesRecords},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkNow();
    uint32_t count = c.count;
    const uint32_t status = c.start_series ? PassThruStartWriteMsgs(0, c.records, &count, 100)
                                           : PassThruWriteMsgs(0, c.records, &count, 100);
    EXPECT_EQ(count, c.count);
    RunFor(20);
    if (c.count > kMaxSeriesRecords) {
      EXPECT_EQ(status, ERR_EXCEEDED_LIMIT);
      EXPECT_EQ(Comm().m_LastError, ERR_EXCEEDED_LIMIT);
      EXPECT_THAT(Sent(), IsEmpty());
    } else {
      // The whole series is taken: its first record goes out counting 65535 to follow, and the
      // empty second one ends it.
      EXPECT_EQ(status, ERR_FAILED);
      EXPECT_EQ(Comm().m_LastError, 0x1001u);
      EXPECT_THAT(Sent(), ElementsAre(HasSubstr("CurrentFrame=65535 timeout=100 ")));
    }
    EXPECT_THAT(NewLogLines(), IsEmpty());
  }
}

TEST_F(WriteTest, TheConfirmationMustComeAfterTheCall) {
  // An old confirmation waits in the queue; the VCI's real one is an answer of another kind.
  ASSERT_TRUE(Vci().SendPacket(kWriteMessagesId, Bytes{0}));
  // Lets the early confirmation reach the driver's queue before the write starts; otherwise it
  // could arrive during the wait and be accepted.
  RunFor(20);
  SetAnswerFault(kWriteMessagesId,
                 {.kind = vci_sim::AnswerFault::Kind::kOtherId, .other_id = 0x1234});
  const uint64_t start = Now();
  EXPECT_EQ(Write({Record(CAN, {1})}, 100), ERR_FAILED);
  // The first slice of 5000 ms runs out whatever the time-out says.
  EXPECT_GE(Now() - start, 5000u);
  EXPECT_LE(Now() - start, 5020u);
  EXPECT_EQ(Comm().m_LastError, 0x1002u);
  // The order shows that the wait goes on after the answer under 0x1234: the wrong id is logged
  // first, the time-out later. The time-out line carries the caller's 100, not the 5000 ms really
  // waited.
  EXPECT_THAT(NewLogLines(), ElementsAre(LogText(log::kWriteMsgsWrongConfirm, 0x1234),
                                         LogText(log::kWriteMsgsConfirmTimeout, 100)));
  EXPECT_EQ(Link().m_Connected, 1u) << "no teardown";
}

TEST_F(WriteTest, NoRecordsStillAwaitTheConfirmation) {
  PASSTHRU_MSG unused = Record(CAN, {1});
  uint32_t count = 0;
  const uint64_t start = Now();
  // With a count of 0 no packet leaves, yet the call waits out the 5000 ms slice even for a
  // time-out of 0 and then fails like an unconfirmed write.
  EXPECT_EQ(PassThruWriteMsgs(0, &unused, &count, 0), ERR_FAILED);
  EXPECT_GE(Now() - start, 5000u);
  EXPECT_LE(Now() - start, 5020u);
  EXPECT_THAT(Sent(), IsEmpty());
  EXPECT_TRUE(
      Contains(TakeDebugOutput(),
               TraceLine("Kov2534DLL -> C2534Comm::PassThruWriteMsgs WriteNumMsg is 0\r\n")));

  // A confirmation that comes is taken.
  Later confirm(300, [&] { Vci().SendPacket(kWriteMessagesId, Bytes{0}); });
  // The timer of confirm fires inside this call's wait after 300 ms, well before the 5000 ms end.
  // The object has to outlive the call, since its destructor destroys the window that owns the
  // timer.
  EXPECT_EQ(PassThruWriteMsgs(0, &unused, &count, 0), STATUS_NOERROR);
  EXPECT_EQ(count, 0u);
}

TEST_F(WriteTest, StartAndStopAWriteSeries) {
  std::vector<PASSTHRU_MSG> records{Record(CAN, {1, 2}), Record(CAN, {3})};
  uint32_t count = 2;
  EXPECT_EQ(PassThruStartWriteMsgs(0, records.data(), &count, 77), STATUS_NOERROR);
  RunFor(20);
  EXPECT_TRUE(Vci().Device().write_series);
  EXPECT_EQ(Vci().Device().series_messages, 2u);

  EXPECT_EQ(PassThruStopWriteMsgs(0), STATUS_NOERROR);
  EXPECT_FALSE(Vci().Device().write_series);
  EXPECT_EQ(Comm().m_StoppingWrite, 0u);
  // Nothing may stay queued: a leftover confirmation could be taken for the answer to a later
  // request.
  EXPECT_EQ(Link().m_CommDataTempCount, 0);
  EXPECT_THAT(Sent(), ElementsAre("1100 StartWriteMessages CurrentFrame=1 timeout=77 protocol=0x5 "
                                  "tx_flags=0x0 size=2 data=01 02",
                                  "1100 StartWriteMessages timeout=77 protocol=0x5 tx_flags=0x0 "
                                  "size=1 data=03",
                                  "1101 StopWriteMessages"));
  EXPECT_THAT(NewLogLines(), IsEmpty());
}

// Exports are called from within another export's wait, on the same thread. The confirmation is
// 12000 ms late, so the outer stop still waits when the timer fires at 100 ms. A stop waits
// through two periods of 10000 ms, so an answer at 12000 ms falls in the second and still counts.
TEST_F(WriteTest, WhileAStopWaitsWritesAndReadsAreRefusedButTheVciBufferIsRead) {
  SetAnswerFault(kStopWriteMessagesId,
                 {.kind = vci_sim::AnswerFault::Kind::kLate, .delay_ms = 12000});
  Vci().BufferMessage(CAN, Bytes{0x00, 0x00, 0x07, 0xE8, 0x41});
  std::array<PASSTHRU_MSG, 1> record{Filled(0)};
  uint32_t count = 1;
  struct Seen {
    uint32_t write, read, read_ecu, stop, vci_buffer, vci_buffer_count;
  } seen{};
  // Results are only stored here and checked once the outer stop has returned.
  Later during(100, [&] {
    std::vector<PASSTHRU_MSG> records{Record(CAN, {1})};
    seen.write = PassThruWriteMsgs(0, records.data(), &count, 100);
    seen.read = PassThruReadMsgs(0, record.data(), &count, 100);
    seen.read_ecu = PassThruReadMsgsECU(0, record.data(), &count, 100);
    seen.stop = PassThruStopWriteMsgs(0);
    seen.vci_buffer = PassThruReadMsgsVCIBuffer(0, record.data(), &count, 1000);
    seen.vci_buffer_count = count;
  });
  const uint64_t start = Now();
  EXPECT_EQ(PassThruStopWriteMsgs(0), STATUS_NOERROR);
  EXPECT_GE(Now() - start, 12000u);
  EXPECT_LE(Now() - start, 12020u);
  EXPECT_EQ(seen.write, 0x1008u);
  EXPECT_EQ(seen.read, 0x1008u);
  EXPECT_EQ(seen.read_ecu, 0x1008u);
  EXPECT_EQ(seen.stop, 0x1008u);
  EXPECT_EQ(seen.vci_buffer, STATUS_NOERROR);
  EXPECT_EQ(seen.vci_buffer_count, 1u);
  EXPECT_EQ(record[0].DataSize, 5u);
  EXPECT_EQ(Comm().m_StoppingWrite, 0u);
  // Two packets in all: the refused write, reads and inner stop sent nothing.
  EXPECT_THAT(Sent(), ElementsAre("1101 StopWriteMessages", "3002 ReadBuffered"));
}

TEST_F(WriteTest, AStopWithoutConfirmationGivesUpAfterTwentySeconds) {
  SetAnswerFault(kStopWriteMessagesId, {.kind = vci_sim::AnswerFault::Kind::kNever});
  const uint64_t start = Now();
  EXPECT_EQ(PassThruStopWriteMsgs(0), ERR_FAILED);
  // Two empty answer waits of 10000 ms in slices of 500 ms.
  EXPECT_GE(Now() - start, 20000u);
  EXPECT_LE(Now() - start, 21000u);
  EXPECT_EQ(Comm().m_LastError, 0x1002u);
  EXPECT_EQ(Comm().m_StoppingWrite, 0u);
  EXPECT_EQ(Link().m_Connected, 1u) << "no teardown";
  EXPECT_THAT(NewLogLines(), ElementsAre(LogText(log::kStopWriteMsgsTimeout)));
  // 20000 ms in slices of 500 ms make 40 empty slices. NewLogLines leaves their lines out, which
  // is why it shows the time-out alone.
  EXPECT_EQ(EmptySlices(500), 40u);
  EXPECT_TRUE(Contains(TakeDebugOutput(),
                       TraceLine("Kov2534DLL -> C2534Comm::PassThruStopWriteMsgs fail \r\n")));
}

TEST_F(WriteTest, WriteMsgsKovTakesTheBytesAndIsNotSupported) {
  // One hundred bytes longer than a packet, with a distinct first byte, so both ends of the shared
  // buffer can be recognised. The bytes are copied although the call is refused and nothing is
  // sent.
  Bytes data(protocol::kMaxPacketSize + 100, 0x5A);
  data[0] = 0x11;
  EXPECT_EQ(PassThruWriteMsgsKOV(0, data.data(), 0, 0, static_cast<uint32_t>(data.size())),
            ERR_FAILED);
  EXPECT_EQ(LastErrorText(), "API Not support");
  EXPECT_EQ(Comm().m_SharedPacket[0], 0x11);
  EXPECT_EQ(Comm().m_SharedPacket.back(), 0x5A);
  EXPECT_THAT(NewLogLines(), ElementsAre(LogText(log::kWriteMsgsKovNotUse)));
  EXPECT_THAT(Sent(), IsEmpty());
}

TEST_F(WriteTest, EngineSpeedFromTheEngineControlUnit) {
  uint32_t channel = 99;
  ASSERT_EQ(PassThruConnect(ISO15765, 0, &channel), STATUS_NOERROR);
  MarkNow();
  // OBD-II service 01, PID 0C, to all units.
  EXPECT_EQ(
      Write({Record(ISO15765, {0x00, 0x00, 0x07, 0xDF, 0x01, 0x0C}, ISO15765_FRAME_PAD)}, 1000),
      STATUS_NOERROR);
  std::array<PASSTHRU_MSG, 1> answer{Filled(0)};
  uint32_t count = 1;
  ASSERT_EQ(PassThruReadMsgs(0, answer.data(), &count, 1000), STATUS_NOERROR);
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(answer[0].DataSize, 8u);
  // Four bytes of CAN id, then 41, which is service 01 plus 40, then the PID 0C and the value.
  EXPECT_EQ(Hex(DataOf(answer[0], 8)), "00 00 07 E8 41 0C 0D 48 ");
  // OBD-II gives the speed in quarters of a revolution per minute, high byte first: 0D 48 is 3400,
  // and 3400 / 4 = 850 rpm.
  const uint32_t rpm = (answer[0].Data[6] << 8 | answer[0].Data[7]) / 4;
  EXPECT_EQ(rpm, Vci().TheVehicle().State().engine_rpm);
  EXPECT_THAT(NewLogLines(), IsEmpty());
}

}  // namespace
}  // namespace driver::testing
