// The ioctls and the programming voltage through the exports, against the simulated VCI: the
// request bytes as the VCI took them, the time-outs, what lands in the caller's structures, and
// the bounds that keep the driver inside them.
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

constexpr uint8_t kFill = 0x5A;
constexpr uint32_t kUntouched = 77;

class IoctlTest : public DriverVciTest {
 protected:
  void SetUp() override {
    DriverVciTest::SetUp();
    if (HasFatalFailure()) return;
    OpenConnected();
    std::memset(&record_, 0, sizeof record_);
    record_.ProtocolID = ISO14230;
    record_.DataSize = 5;
    const uint8_t start[] = {0xC1, 0x33, 0xF1, 0x81, 0x66};
    std::memcpy(record_.Data, start, sizeof start);
    std::memset(out_bytes_, kFill, sizeof out_bytes_);
    out_ = {0, out_bytes_};
  }

  Bytes LastRequest(uint16_t function_id = vci_sim::kIoctl) { return LastFromPc(function_id); }

  // The next ioctl is answered with a packet 0x1006 carrying `payload`: it is queued in the
  // driver before the call, and the simulator's own answer is withheld.
  void AnswerNextWith(const Bytes& payload) {
    Vci().Faults().answers[vci_sim::kIoctl] = {.kind = Kind::kNever, .times = 1};
    ASSERT_TRUE(Vci().SendPacket(vci_sim::kIoctl, payload));
    RunFor(20);
  }

  // A byte-array answer: the unused u32, the count, the bytes.
  static Bytes ByteArrayAnswer(uint32_t count, const Bytes& bytes) {
    Bytes payload(8, 0);
    protocol::StoreU32(std::span(payload).subspan<4, 4>(), count);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    return payload;
  }

  // A record answer: the unused u32, then the record's header with `data_size` and `data`.
  static Bytes RecordAnswer(uint32_t data_size, const Bytes& data) {
    Bytes payload(4 + passthru::kMsgHeaderSize, 0);
    protocol::StoreU32(std::span(payload).subspan<4, 4>(), ISO14230);
    protocol::StoreU32(std::span(payload).subspan<20, 4>(), data_size);
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
  }

  SCONFIG configs_[2] = {{0x01, 10400}, {0x03, 1}};
  SCONFIG_LIST config_list_{2, configs_};
  uint8_t address_ = 0x33;
  SBYTE_ARRAY five_baud_in_{1, &address_};
  uint8_t two_bytes_[2] = {0x34, 0x12};
  uint8_t array_bytes_[2] = {0xAA, 0xBB};
  SBYTE_ARRAY array_in_{2, array_bytes_};
  SBYTE_ARRAY empty_in_{0, nullptr};
  uint8_t five_bytes_[5] = {1, 2, 3, 4, 0x5E};
  SBYTE_ARRAY fifth_in_{5, five_bytes_};
  uint8_t one_byte_ = 0x7A;
  PASSTHRU_MSG record_;
  PASSTHRU_MSG record_out_;
  uint8_t out_bytes_[8];
  SBYTE_ARRAY out_;
};

struct IoctlCase {
  uint32_t id;
  void* input;
  void* output;
  const char* request;
  uint32_t timeout_ms;
  uint32_t result;  // against the simulator's own answers
};

// Every identifier the driver knows: its request, its time-out and what the simulator's answer
// gives.
class IoctlTableTest : public IoctlTest {
 protected:
  std::vector<IoctlCase> Cases() {
    const auto identifier_only = [](uint32_t id, const char* request, uint32_t timeout_ms) {
      return IoctlCase{id, nullptr, nullptr, request, timeout_ms, STATUS_NOERROR};
    };
    return {
        // GET_CONFIG does not read its list.
        {GET_CONFIG, &config_list_, nullptr, "0C 00 06 10 00 00 23 00 01 00 00 00 ", 5000,
         STATUS_NOERROR},
        {SET_CONFIG, &config_list_, nullptr,
         "20 00 06 10 00 00 07 01 02 00 00 00 02 00 00 00 01 00 00 00 A0 28 00 00 03 00 00 00 01 "
         "00 00 00 ",
         10000, STATUS_NOERROR},
        identifier_only(READ_VBATT, "0C 00 06 10 00 00 25 00 03 00 00 00 ", 5000),
        {FIVE_BAUD_INIT, &five_baud_in_, &out_,
         "11 00 06 10 00 00 5F 00 04 00 00 00 01 00 00 00 33 ", 10000, STATUS_NOERROR},
        {FAST_INIT, &record_, &record_out_,
         "29 00 06 10 00 00 19 03 05 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05 "
         "00 00 00 00 00 00 00 C1 33 F1 81 66 ",
         10000, STATUS_NOERROR},
        identifier_only(CLEAR_TX_BUFFER, "0C 00 06 10 00 00 29 00 07 00 00 00 ", 5000),
        identifier_only(CLEAR_RX_BUFFER, "0C 00 06 10 00 00 2A 00 08 00 00 00 ", 5000),
        identifier_only(CLEAR_PERIODIC_MSGS, "0C 00 06 10 00 00 2B 00 09 00 00 00 ", 5000),
        identifier_only(CLEAR_MSG_FILTERS, "0C 00 06 10 00 00 2C 00 0A 00 00 00 ", 5000),
        identifier_only(CLEAR_FUNCT_MSG_LOOKUP_TABLE, "0C 00 06 10 00 00 2D 00 0B 00 00 00 ", 5000),
        identifier_only(ADD_TO_FUNCT_MSG_LOOKUP_TABLE, "0C 00 06 10 00 00 2E 00 0C 00 00 00 ",
                        5000),
        identifier_only(DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, "0C 00 06 10 00 00 2F 00 0D 00 00 00 ",
                        5000),
        identifier_only(READ_PROG_VOLTAGE, "0C 00 06 10 00 00 30 00 0E 00 00 00 ", 5000),
        identifier_only(0x11000, "0C 00 06 10 00 00 33 00 00 10 01 00 ", 2000),
        identifier_only(0x11001, "0C 00 06 10 00 00 34 00 01 10 01 00 ", 2000),
        {0x11002, two_bytes_, nullptr, "0E 00 06 10 00 00 7D 00 02 10 01 00 34 12 ", 2000,
         STATUS_NOERROR},
        identifier_only(0x11003, "0C 00 06 10 00 00 36 00 03 10 01 00 ", 2000),
        identifier_only(0x11004, "0C 00 06 10 00 00 37 00 04 10 01 00 ", 2000),
        // The simulator answers both with an empty array.
        {0x11005, &array_in_, &out_, "12 00 06 10 00 00 A5 01 05 10 01 00 02 00 00 00 AA BB ",
         10000, ERR_BUFFER_EMPTY},
        {0x11006, &empty_in_, &out_, "10 00 06 10 00 00 3D 00 06 10 01 00 00 00 00 00 ", 10000,
         ERR_BUFFER_EMPTY},
        identifier_only(0x11007, "0C 00 06 10 00 00 3A 00 07 10 01 00 ", 2000),
        identifier_only(0x11008, "0C 00 06 10 00 00 3B 00 08 10 01 00 ", 2000),
        {0x11009, &fifth_in_, nullptr, "0D 00 06 10 00 00 9B 00 09 10 01 00 5E ", 2000,
         STATUS_NOERROR},
        {0x1100A, &one_byte_, nullptr, "0D 00 06 10 00 00 B8 00 0A 10 01 00 7A ", 2000,
         STATUS_NOERROR},
    };
  }
};

TEST_F(IoctlTableTest, EachIdentifierSendsItsRequest) {
  for (const IoctlCase& c : Cases()) {
    SCOPED_TRACE(c.request);
    const uint32_t sent = Received(vci_sim::kIoctl);
    EXPECT_EQ(PassThruIoctl(0, c.id, c.input, c.output), c.result);
    EXPECT_EQ(Comm().m_LastError, c.result);
    EXPECT_EQ(Received(vci_sim::kIoctl), sent + 1);
    EXPECT_EQ(Hex(LastRequest()), c.request);
  }
  EXPECT_EQ(Vci().Device().config.at(0x01), 10400u);
  EXPECT_EQ(Vci().Device().config.at(0x03), 1u);
  EXPECT_TRUE(
      Contains(TakeDebugOutput(), TraceLine("Kov2534DLL -> C2534Comm::PassThruIoctl start \r\n")));
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(LastErrorText(), "Error Not Define");
}

TEST_F(IoctlTableTest, NoAnswerWaitsTheIdentifiersTimeOutAndKeepsTheLink) {
  Vci().Faults().answers[vci_sim::kIoctl] = {.kind = Kind::kNever};
  for (const IoctlCase& c : Cases()) {
    SCOPED_TRACE(c.request);
    ExpectNoAnswerAfter(c.timeout_ms, [&] { return PassThruIoctl(0, c.id, c.input, c.output); });
    EXPECT_EQ(LogLines().back(), LogText(log::kIoctlTimeout, static_cast<int>(c.timeout_ms)));
    EXPECT_EQ(Link().m_Connected, 1u);
  }
  EXPECT_EQ(LastErrorText(), "Read Data From Vci Error");
}

TEST_F(IoctlTest, UnknownIdentifiersAreRefusedUnsentAndTheLinkIsTestedFirst) {
  for (const uint32_t id : {0x00u, 0x06u, 0x0Fu, 0x10FFFu, 0x1100Bu, 0x12000u}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(PassThruIoctl(0, id, nullptr, nullptr), ERR_INVALID_IOCTL_ID);
    EXPECT_EQ(Comm().m_LastError, ERR_INVALID_IOCTL_ID);
  }
  RunFor(20);
  EXPECT_EQ(Received(vci_sim::kIoctl), 0u);

  Link().TeardownLink();
  TakeDebugOutput();
  EXPECT_EQ(PassThruIoctl(0, 0x06, nullptr, nullptr), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(Comm().m_LastError, ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(PassThruSetProgrammingVoltage(15, SHORT_TO_GROUND), ERR_DEVICE_NOT_CONNECTED);
  const std::vector<std::string> trace = TakeDebugOutput();
  EXPECT_EQ(
      std::count(trace.begin(), trace.end(), TraceLine("Kov2534DLL -> Device Not Connected \r\n")),
      2);
  Link().m_ClosedByVci = 1;
  EXPECT_EQ(PassThruIoctl(0, GET_CONFIG, nullptr, nullptr), 0x1009u);
  EXPECT_EQ(PassThruSetProgrammingVoltage(15, SHORT_TO_GROUND), 0x1009u);
  EXPECT_EQ(Comm().m_LastError, 0x1009u);
}

TEST_F(IoctlTest, ClosedGateSendsNothing) {
  PassThruClose(1);
  EXPECT_EQ(PassThruIoctl(0, GET_CONFIG, nullptr, nullptr), ERR_FAILED);
  EXPECT_EQ(LastErrorText(), "Not Passthru Connect Condition");
  EXPECT_EQ(Received(vci_sim::kIoctl), 0u);
}

TEST_F(IoctlTest, ByteArrayOutput) {
  AnswerNextWith(ByteArrayAnswer(2, {0x08, 0x08}));
  uint8_t* const bytes = out_.BytePtr;
  EXPECT_EQ(PassThruIoctl(0, FIVE_BAUD_INIT, &five_baud_in_, &out_), STATUS_NOERROR);
  EXPECT_EQ(out_.NumOfBytes, 2u);
  EXPECT_EQ(out_.BytePtr, bytes);
  EXPECT_EQ(Hex(Bytes(out_bytes_, out_bytes_ + 3)), "08 08 5A ");

  AnswerNextWith(ByteArrayAnswer(0, {}));
  EXPECT_EQ(PassThruIoctl(0, FIVE_BAUD_INIT, &five_baud_in_, &out_), ERR_BUFFER_EMPTY);
  EXPECT_EQ(Comm().m_LastError, ERR_BUFFER_EMPTY);
  EXPECT_EQ(out_.NumOfBytes, 0u);

  // The system-specific arrays fill the output the same way.
  AnswerNextWith(ByteArrayAnswer(3, {0x01, 0x02, 0x03}));
  EXPECT_EQ(PassThruIoctl(0, 0x11006, &array_in_, &out_), STATUS_NOERROR);
  EXPECT_EQ(Hex(Bytes(out_bytes_, out_bytes_ + 4)), "01 02 03 5A ");
  EXPECT_EQ(out_.NumOfBytes, 3u);
}

TEST_F(IoctlTest, ByteArrayCountsBeyondTheAnswerOrTheStatedRoomWriteNothing) {
  struct Case {
    const char* name;
    Bytes answer;
    uint32_t stated_room;
    uint32_t result;
  };
  const Case cases[] = {
      {"count beyond the answer", ByteArrayAnswer(4, {1, 2, 3}), 0, ERR_INVALID_MSG},
      {"count beyond the stated room", ByteArrayAnswer(3, {1, 2, 3}), 2, ERR_EXCEEDED_LIMIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(out_bytes_, kFill, sizeof out_bytes_);
    out_.NumOfBytes = c.stated_room;
    AnswerNextWith(c.answer);
    EXPECT_EQ(PassThruIoctl(0, FIVE_BAUD_INIT, &five_baud_in_, &out_), c.result);
    EXPECT_EQ(Comm().m_LastError, c.result);
    EXPECT_EQ(out_.NumOfBytes, c.stated_room);
    EXPECT_EQ(Hex(Bytes(out_bytes_, out_bytes_ + 3)), "5A 5A 5A ");
  }
  // A count within the stated room is taken.
  out_.NumOfBytes = 3;
  AnswerNextWith(ByteArrayAnswer(3, {1, 2, 3}));
  EXPECT_EQ(PassThruIoctl(0, FIVE_BAUD_INIT, &five_baud_in_, &out_), STATUS_NOERROR);
  EXPECT_EQ(Hex(Bytes(out_bytes_, out_bytes_ + 4)), "01 02 03 5A ");
}

TEST_F(IoctlTest, RecordOutputIsTheInputRecordOverwrittenByTheAnswer) {
  std::memset(record_.Data + record_.DataSize, kFill, passthru::kMsgDataSize - record_.DataSize);
  record_.Timestamp = 1234;
  std::memset(&record_out_, 0, sizeof record_out_);
  // The simulator's answer: ProtocolID from the request, DataSize 6, the ECU's answer bytes.
  EXPECT_EQ(PassThruIoctl(0, FAST_INIT, &record_, &record_out_), STATUS_NOERROR);
  EXPECT_EQ(record_out_.ProtocolID, ISO14230);
  EXPECT_EQ(record_out_.Timestamp, 0u);
  EXPECT_EQ(record_out_.DataSize, 6u);
  EXPECT_EQ(Hex(Bytes(record_out_.Data, record_out_.Data + 8)), "83 F1 10 C1 EF 8F 5A 5A ");
  EXPECT_EQ(record_out_.Data[passthru::kMsgDataSize - 1], kFill);
  EXPECT_TRUE(
      Contains(TakeDebugOutput(),
               TraceLine("Kov2534DLL -> NOXA32.DLL -> ReadMsg(-1, 6) : 83 F1 10 C1 EF 8F \r\n")));

  // An empty result still fills the output, here the input record itself.
  AnswerNextWith(RecordAnswer(0, {}));
  EXPECT_EQ(PassThruIoctl(0, FAST_INIT, &record_, &record_), ERR_BUFFER_EMPTY);
  EXPECT_EQ(Comm().m_LastError, ERR_BUFFER_EMPTY);
  EXPECT_EQ(record_.DataSize, 0u);
  EXPECT_EQ(record_.Data[0], 0xC1);
  EXPECT_TRUE(
      Contains(TakeDebugOutput(), TraceLine("Kov2534DLL -> NOXA32.DLL -> ReadMsg(-1, 0) : \r\n")));
}

TEST_F(IoctlTest, RecordAnswersBeyondARecordWriteNothing) {
  struct Case {
    const char* name;
    Bytes answer;
  };
  const Case cases[] = {
      {"DataSize beyond a record's data", RecordAnswer(passthru::kMsgDataSize + 1, {1, 2})},
      {"longer than a record", RecordAnswer(4, Bytes(passthru::kMsgDataSize + 1, 0x11))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(&record_out_, kFill, sizeof record_out_);
    AnswerNextWith(c.answer);
    EXPECT_EQ(PassThruIoctl(0, FAST_INIT, &record_, &record_out_), ERR_INVALID_MSG);
    EXPECT_EQ(Comm().m_LastError, ERR_INVALID_MSG);
    EXPECT_EQ(record_out_.DataSize, 0x5A5A5A5Au);
    EXPECT_EQ(record_out_.Data[0], kFill);
  }
}

TEST_F(IoctlTest, AnAnswerOfAnotherIdentifierIsNoAnswer) {
  Vci().Faults().answers[vci_sim::kIoctl] = {.kind = Kind::kOtherId,
                                             .other_id = vci_sim::kReadSerial};
  out_.NumOfBytes = kUntouched;
  ExpectNoAnswerAfter(10000,
                      [&] { return PassThruIoctl(0, FIVE_BAUD_INIT, &five_baud_in_, &out_); });
  EXPECT_EQ(out_.NumOfBytes, kUntouched);
  EXPECT_EQ(out_bytes_[0], kFill);
  EXPECT_EQ(LogLines().back(), LogText(log::kIoctlTimeout, 10000));
  EXPECT_EQ(Link().m_Connected, 1u);
}

TEST_F(IoctlTest, GetConfigLeavesTheCallersValues) {
  EXPECT_EQ(PassThruIoctl(0, GET_CONFIG, &config_list_, nullptr), STATUS_NOERROR);
  EXPECT_EQ(config_list_.NumOfParams, 2u);
  EXPECT_EQ(configs_[0].Value, 10400u);
  EXPECT_EQ(configs_[1].Value, 1u);
}

TEST_F(IoctlTest, InputsAndOutputsTheCallCannotUseAreRefusedUnsent) {
  SCONFIG_LIST too_many{562, configs_};
  SCONFIG_LIST no_configs{1, nullptr};
  SBYTE_ARRAY too_long{4493, array_bytes_};
  SBYTE_ARRAY no_bytes{1, nullptr};
  SBYTE_ARRAY four_bytes{4, five_bytes_};
  SBYTE_ARRAY no_output{8, nullptr};
  PASSTHRU_MSG too_big = record_;
  too_big.DataSize = passthru::kMsgDataSize + 1;
  struct Case {
    const char* name;
    uint32_t id;
    void* input;
    void* output;
    uint32_t result;
  };
  const Case cases[] = {
      {"SET_CONFIG without a list", SET_CONFIG, nullptr, nullptr, ERR_NULL_PARAMETER},
      {"SET_CONFIG without its parameters", SET_CONFIG, &no_configs, nullptr, ERR_NULL_PARAMETER},
      {"SET_CONFIG beyond a packet", SET_CONFIG, &too_many, nullptr, ERR_EXCEEDED_LIMIT},
      {"FIVE_BAUD_INIT without input", FIVE_BAUD_INIT, nullptr, &out_, ERR_NULL_PARAMETER},
      {"FIVE_BAUD_INIT without bytes", FIVE_BAUD_INIT, &no_bytes, &out_, ERR_NULL_PARAMETER},
      {"FIVE_BAUD_INIT beyond a packet", 0x11005, &too_long, &out_, ERR_EXCEEDED_LIMIT},
      {"FIVE_BAUD_INIT without output", FIVE_BAUD_INIT, &five_baud_in_, nullptr,
       ERR_NULL_PARAMETER},
      {"FIVE_BAUD_INIT without output bytes", FIVE_BAUD_INIT, &five_baud_in_, &no_output,
       ERR_NULL_PARAMETER},
      {"FAST_INIT without input", FAST_INIT, nullptr, &record_out_, ERR_NULL_PARAMETER},
      {"FAST_INIT without output", FAST_INIT, &record_, nullptr, ERR_NULL_PARAMETER},
      {"FAST_INIT beyond a record", FAST_INIT, &too_big, &record_out_, ERR_INVALID_MSG},
      {"0x11002 without input", 0x11002, nullptr, nullptr, ERR_NULL_PARAMETER},
      {"0x11009 without input", 0x11009, nullptr, nullptr, ERR_NULL_PARAMETER},
      {"0x11009 without bytes", 0x11009, &no_bytes, nullptr, ERR_NULL_PARAMETER},
      {"0x11009 without a fifth byte", 0x11009, &four_bytes, nullptr, ERR_INVALID_MSG},
      {"0x1100A without input", 0x1100A, nullptr, nullptr, ERR_NULL_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Comm().m_LastError = 0;
    EXPECT_EQ(PassThruIoctl(0, c.id, c.input, c.output), c.result);
    EXPECT_EQ(Comm().m_LastError, c.result);
  }
  RunFor(20);
  EXPECT_EQ(Received(vci_sim::kIoctl), 0u);
}

TEST_F(IoctlTest, InputsThatFillAPacketExactlyAreSent) {
  std::vector<SCONFIG> configs(561, SCONFIG{0x01, 10400});
  SCONFIG_LIST list{561, configs.data()};
  EXPECT_EQ(PassThruIoctl(0, SET_CONFIG, &list, nullptr), STATUS_NOERROR);
  Bytes request = LastRequest();
  ASSERT_EQ(request.size(), 16u + 8 * 561);
  EXPECT_EQ(Hex(Bytes(request.end() - 8, request.end())), "01 00 00 00 A0 28 00 00 ");

  Bytes bytes(4492, 0xC3);
  SBYTE_ARRAY array{4492, bytes.data()};
  AnswerNextWith(ByteArrayAnswer(1, {0x01}));
  EXPECT_EQ(PassThruIoctl(0, 0x11005, &array, &out_), STATUS_NOERROR);
  // The queued answer was taken at once; the request's frames are still on their way.
  RunFor(20);
  request = LastRequest();
  ASSERT_EQ(request.size(), protocol::kMaxPacketSize);
  EXPECT_EQ(Hex(Bytes(request.begin(), request.begin() + 2)), "9C 11 ");
  EXPECT_EQ(request.back(), 0xC3);
}

class ProgrammingVoltageTest : public IoctlTest {};

TEST_F(ProgrammingVoltageTest, SendsPinAndVoltageAndTestsTheResultByte) {
  EXPECT_EQ(PassThruSetProgrammingVoltage(15, SHORT_TO_GROUND), STATUS_NOERROR);
  EXPECT_EQ(Hex(LastRequest(vci_sim::kProgrammingVoltage)),
            "10 00 04 10 00 00 2E 04 0F 00 00 00 FE FF FF FF ");
  EXPECT_EQ(Vci().Device().programming_voltage, SHORT_TO_GROUND);

  // A result byte other than 0 is a refusal.
  Vci().Faults().answers[vci_sim::kProgrammingVoltage] = {.kind = Kind::kNegative, .result = 1};
  EXPECT_EQ(PassThruSetProgrammingVoltage(6, 12000), ERR_FAILED);
  EXPECT_EQ(LastErrorText(), "Vci Operation Error");
  EXPECT_EQ(Vci().Device().programming_pin, 6u);
  EXPECT_EQ(Vci().Device().programming_voltage, 12000u);
  EXPECT_TRUE(LogLines().empty());
  // A packet of another identifier is no answer, refusal or not.
  Vci().Faults().answers[vci_sim::kProgrammingVoltage] = {
      .kind = Kind::kOtherId, .result = 1, .other_id = vci_sim::kReadSerial};
  ExpectNoAnswerAfter(5000, [] { return PassThruSetProgrammingVoltage(6, 12000); });
  EXPECT_EQ(LogLines().back(), LogText(log::kSetProgrammingVoltageTimeout));

  // The export's own checks send nothing.
  const uint32_t sent = Received(vci_sim::kProgrammingVoltage);
  EXPECT_EQ(PassThruSetProgrammingVoltage(7, 12000), ERR_PIN_INVALID);
  RunFor(20);
  EXPECT_EQ(Received(vci_sim::kProgrammingVoltage), sent);
}

TEST_F(ProgrammingVoltageTest, NoAnswerWaitsFiveSecondsAndKeepsTheLink) {
  Vci().Faults().answers[vci_sim::kProgrammingVoltage] = {.kind = Kind::kNever};
  ExpectNoAnswerAfter(5000, [] { return PassThruSetProgrammingVoltage(15, SHORT_TO_GROUND); });
  EXPECT_EQ(LogLines().back(), LogText(log::kSetProgrammingVoltageTimeout));
  EXPECT_EQ(Link().m_Connected, 1u);
}

// A send that fails: the operation's line after the link's own, 0x1001, the link down.
TEST_F(IoctlTest, SendFailures) {
  struct Case {
    const char* name;
    std::function<uint32_t()> call;
    std::string line;
  };
  const Case cases[] = {
      {"ioctl", [] { return PassThruIoctl(0, CLEAR_RX_BUFFER, nullptr, nullptr); },
       LogText(log::kIoctlSendError)},
      {"programming voltage", [] { return PassThruSetProgrammingVoltage(15, SHORT_TO_GROUND); },
       LogText(log::kSetProgrammingVoltageSendError)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSendFails(c.call, c.line);
    EXPECT_EQ(LastErrorText(), "Send Data To Vci Error");
    EXPECT_EQ(Link().m_Connected, 0u);
    OpenConnected();
  }
}

}  // namespace
}  // namespace driver::testing
