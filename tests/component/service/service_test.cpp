// The device-service exports against the simulated VCI: the request each one sends, what the
// caller gets from the answer, the failures of the common exchange, the bounds on what the VCI's
// answer may make the driver write, and the MIL and ECU-upgrade event polls.
#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver_vci_fixture.h"
#include "vci_sim/commands.h"

namespace driver::testing {
namespace {

using Kind = vci_sim::AnswerFault::Kind;

// Tests the device-service exports with a table for what they share and single tests for what they
// do not. Members() describes one good exchange per entry, and the same table is rerun after the
// driver and after the VCI has closed the connection. It relies on the device state from SetUp and
// on its own order, as the serial read returns what the serial write stored. Out parameters start
// from a pattern, so an unwanted write shows as a changed byte. Tests that leave a late answer
// queued empty the queue, and those that go on after losing the link reopen it.
constexpr uint32_t kSentinel = 0xA5A5A5A5;

// The caller's out parameters, filled with a pattern before each call, so that what a member
// leaves alone shows.
struct Outs {
  uint8_t a = 0xA5;
  uint8_t b = 0xA5;
  uint8_t five[5] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
  // x and y must stay neighbours in this order: KovReadSerial gets the address of x and writes two
  // u32 from there, so the second one lands in y.
  uint32_t x = kSentinel;
  uint32_t y = kSentinel;
  uint16_t v = 0xA5A5;
  uint8_t count = 0xA5;
  // As many entries as the one-byte count can announce, so 255 identifiers just fit.
  uint32_t ids[255];
  uint8_t buffer[protocol::kMaxPayloadSize];
  // The first 4 payload bytes of the firmware answer are the version number, which leaves this
  // much for the text and its closing zero.
  char text[protocol::kMaxPayloadSize - 4];
  float version = -1;

  Outs() {
    std::fill(std::begin(ids), std::end(ids), kSentinel);
    std::fill(std::begin(buffer), std::end(buffer), 0xA5);
    std::fill(std::begin(text), std::end(text), 'x');
  }
};

// Copies the value as it lies in memory, so a u32 comes out low byte first, as the expected lists
// have it: 0x44 becomes 44 00 00 00. An array such as five is taken whole, because T is deduced as
// the array type.
template <typename T>
Bytes BytesOf(const T& value) {
  Bytes bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Gives the packet of KovSetAckFrame its 40 bytes, 28 in hex: 8 of header, 4 in front of the
// record, 24 for the six record fields and 4 of data.
PASSTHRU_MSG AckRecord() {
  PASSTHRU_MSG record{};
  record.ProtocolID = 6;
  record.TxFlags = 0x40;
  record.DataSize = 4;
  record.ExtraDataIndex = 4;
  const uint8_t data[] = {0x00, 0x00, 0x07, 0xE8};
  std::memcpy(record.Data, data, sizeof data);
  return record;
}

// call runs the export on a fresh Outs, and taken picks out the parts it should have filled, for
// some members with the next untouched one. After a refused call, taken serves again to show that
// nothing changed.
struct MemberCase {
  const char* name;
  std::function<uint32_t(Outs&)> call;
  const char* request;                      // the packet the VCI took, in hex
  std::function<Bytes(const Outs&)> taken;  // what the caller got
  Bytes expected;
};

// Every member that sends a request, with the VCI state of ServiceTest::SetUp.
std::vector<MemberCase> Members() {
  // These are static because the returned table outlives this function, while its lambdas refer to
  // them without a capture.
  static PASSTHRU_MSG ack = AckRecord();
  static uint32_t ack_count = 1;
  static uint32_t serial[2] = {0x04030201, 0x08070605};
  static uint32_t filter[2] = {0x7E0, 0x7E8};
  static uint8_t hw_block[] = {1, 2, 3, 4, 5, 6};
  const auto nothing = [](const Outs&) { return Bytes{}; };
  return {
      {"KovReadVciInformation",
       [](Outs& o) { return KovReadVciInformation(&o.a, &o.b, o.five); },
       "08 00 45 01 00 00 4E 00 ",
       [](const Outs& o) {
         return Join({{o.a, o.b}, BytesOf(o.five)});
       },
       {0x11, 0x22, 1, 2, 3, 4, 5}},
      {"KovSetAckFrame",
       [](Outs&) { return KovSetAckFrame(&ack, &ack_count); },
       "28 00 04 11 00 00 65 02 E8 03 00 00 06 00 00 00 00 00 00 00 40 00 00 00 00 00 00 00 04 "
       "00 00 00 04 00 00 00 00 00 07 E8 ",
       nothing,
       {}},
      {"KovChangeVciMode",
       [](Outs&) { return KovChangeVciMode(0x5A); },
       "09 00 00 12 00 00 75 00 5A ",
       nothing,
       {}},
      {"KovCheckVciFRMode",
       [](Outs& o) { return KovCheckVciFRMode(&o.a); },
       "08 00 09 12 00 00 23 00 ",
       [](const Outs& o) { return Bytes{o.a}; },
       {0x33}},
      {"KovSelfTest",
       [](Outs& o) { return KovSelfTest(0x12, 0x34, &o.x); },
       "0A 00 01 13 00 00 64 00 12 34 ",
       [](const Outs& o) { return BytesOf(o.x); },
       {0x44, 0, 0, 0}},
      {"KovWriteSerial",
       [](Outs&) { return KovWriteSerial(serial); },
       "10 00 02 13 00 00 49 00 01 02 03 04 05 06 07 08 ",
       nothing,
       {}},
      {"KovReadSerial",
       [](Outs& o) { return KovReadSerial(&o.x); },
       "08 00 03 13 00 00 1E 00 ",
       // The serial KovWriteSerial stored, as two u32 from the pointer: x and y.
       [](const Outs& o) {
         return Join({BytesOf(o.x), BytesOf(o.y)});
       },
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"KovReadCanVolt",
       [](Outs& o) { return KovReadCanVolt(&o.x, &o.y); },
       "08 00 04 13 00 00 1F 00 ",
       [](const Outs& o) {
         return Join({BytesOf(o.x), BytesOf(o.y)});
       },
       {4, 3, 2, 1, 4, 3, 2, 1}},
      {"KovReadHighCanID", [](Outs& o) { return KovReadHighCanID(&o.count, o.ids); },
       "08 00 05 13 00 00 20 00 ",
       [](const Outs& o) {
         // Reads one identifier more than the count of 2; the third must still hold the pattern.
         return Join({{o.count}, BytesOf(o.ids[0]), BytesOf(o.ids[1]), BytesOf(o.ids[2])});
       },
       Join({{2}, {0xE8, 0x07, 0, 0}, {0xE9, 0x07, 0, 0}, BytesOf(kSentinel)})},
      // A count of 0 copies no identifier.
      {"KovReadLowCanID", [](Outs& o) { return KovReadLowCanID(&o.count, o.ids); },
       "08 00 06 13 00 00 21 00 ",
       [](const Outs& o) {
         return Join({{o.count}, BytesOf(o.ids[0])});
       },
       Join({{0}, BytesOf(kSentinel)})},
      {"KovCanMaskEnable",
       [](Outs&) { return KovCanMaskEnable(1); },
       "09 00 07 13 00 00 24 00 01 ",
       nothing,
       {}},
      {"KovInitHWVariable",
       [](Outs&) { return KovInitHWVariable(); },
       "08 00 08 13 00 00 23 00 ",
       nothing,
       {}},
      {"KovMilStart",
       [](Outs& o) { return KovMilStart(&o.a); },
       "08 00 10 13 00 00 2B 00 ",
       [](const Outs& o) { return Bytes{o.a}; },
       {0x55}},
      {"KovMilStop", [](Outs&) { return KovMilStop(); }, "08 00 12 13 00 00 2D 00 ", nothing, {}},
      {"KovReadVBatt",
       [](Outs& o) { return KovReadVBatt(o.buffer); },
       "08 00 20 13 00 00 3B 00 ",
       [](const Outs& o) { return Bytes(o.buffer, o.buffer + 6); },
       {'1', '2', '.', '6', 0, 0xA5}},
      {"KovChangeProtocol",
       [](Outs&) { return KovChangeProtocol(6); },
       "0C 00 21 13 00 00 46 00 06 00 00 00 ",
       nothing,
       {}},
      {"KovEcuUpgradeStart",
       [](Outs&) { return KovEcuUpgradeStart(0); },
       "08 00 30 13 00 00 4B 00 ",
       nothing,
       {}},
      {"KovEcuUpgradeStop",
       [](Outs&) { return KovEcuUpgradeStop(); },
       "08 00 32 13 00 00 4D 00 ",
       nothing,
       {}},
      // Only the first filter value goes out.
      {"KovSetCanIDFilter",
       [](Outs&) { return KovSetCanIDFilter(&filter[0], &filter[1]); },
       "0C 00 33 13 00 00 39 01 E0 07 00 00 ",
       nothing,
       {}},
      {"KovSetCanHWSet",
       [](Outs&) { return KovSetCanHWSet(hw_block, 3); },
       "0B 00 01 14 00 00 26 00 01 02 03 ",
       nothing,
       {}},
      {"KovEngineStopTriggerInfo",
       [](Outs&) { return KovEngineStopTriggerInfo(hw_block + 3, 2); },
       "0A 00 10 14 00 00 37 00 04 05 ",
       nothing,
       {}},
      {"KovFunctionTypeCurrentInfo",
       [](Outs&) { return KovFunctionTypeCurrentInfo(hw_block + 5, 1); },
       "09 00 20 14 00 00 43 00 06 ",
       nothing,
       {}},
      {"KovFWVersion", [](Outs& o) { return KovFWVersion(o.text, &o.version); },
       "08 00 10 22 00 00 3A 00 ",
       [](const Outs& o) {
         // Six bytes cover the text, its zero and one more, where the filler x must remain: the
         // copy ends after the terminator.
         return Join({BytesOf(o.version), Bytes(o.text, o.text + 6)});
       },
       Join({BytesOf(2.10f), {'2', '.', '1', '0', 0, 'x'}})},
      {"KovAMFWVersion",
       [](Outs& o) { return KovAMFWVersion(&o.v); },
       "08 00 11 22 00 00 3B 00 ",
       [](const Outs& o) { return BytesOf(o.v); },
       {0x02, 0x01}},
  };
}

class ServiceTest : public DriverVciTest {
 protected:
  // Members() expects answers built from these values, so a change here needs one there. The empty
  // low_can_ids provides the case of a count of 0.
  void SetUp() override {
    DriverVciTest::SetUp();
    vci_sim::DeviceState& d = Vci().Device();
    d.vci_info_first = 0x11;
    d.vci_info_second = 0x22;
    d.vci_info_third = {1, 2, 3, 4, 5};
    d.fr_mode = 0x33;
    d.self_test_result = 0x44;
    d.can_volt_high = 0x01020304;
    d.can_volt_low = 0x05060708;
    d.high_can_ids = {0x7E8, 0x7E9};
    d.low_can_ids = {};
    d.mil_start_status = 0x55;
    d.am_version = 0x0102;
    OpenConnected();
  }

  Bytes LastRequest() {
    RunFor(5);  // a request without an answer is still on its way
    return LastFromPc();
  }

  // Sums the packets received under each of the 65536 ids, so a request under an unexpected id is
  // noticed too. The loop variable is 32 bits wide because a 16-bit one would wrap from 0xFFFF to
  // 0 and never end the loop.
  size_t Sent() {
    size_t sent = 0;
    for (uint32_t id = 0; id <= 0xFFFF; ++id) sent += Received(static_cast<uint16_t>(id));
    return sent;
  }
};

TEST_F(ServiceTest, EachMemberSendsItsRequestAndHandsOutItsAnswer) {
  for (const MemberCase& c : Members()) {
    SCOPED_TRACE(c.name);
    Outs outs;
    EXPECT_EQ(c.call(outs), STATUS_NOERROR);
    EXPECT_EQ(Comm().m_LastError, 0u);
    EXPECT_EQ(Hex(LastRequest()), c.request);
    EXPECT_EQ(Hex(c.taken(outs)), Hex(c.expected));
  }
  EXPECT_EQ(Vci().Device().ack_frame.size(), 32u);
  EXPECT_EQ(Vci().Device().vci_mode, 0x5A);
  EXPECT_EQ(Link().m_Connected, 1u);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(ServiceTest, WhileTheLinkIsDownEveryMemberFailsWithoutSending) {
  PassThruClose(1);
  const size_t sent = Sent();
  for (const MemberCase& c : Members()) {
    SCOPED_TRACE(c.name);
    Outs outs;
    EXPECT_EQ(c.call(outs), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(Comm().m_LastError, ERR_DEVICE_NOT_CONNECTED);
    // A new Outs holds nothing but the patterns, so this shows that a refused call wrote to none
    // of the out parameters that taken reads.
    EXPECT_EQ(Hex(c.taken(outs)), Hex(c.taken(Outs())));
  }
  Outs outs;
  EXPECT_EQ(KovMilRead(&outs.a, &outs.v), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(KovEcuUpgradeRead(0, 0), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(KovCheckVCIUSB(), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(Sent(), sent);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(ServiceTest, AfterTheVciClosedTheConnectionEveryMemberSays0x1009) {
  CloseFromVci();
  for (const MemberCase& c : Members()) {
    SCOPED_TRACE(c.name);
    Outs outs;
    // The code tells who ended the connection: 0x1009 after the VCI did, ERR_DEVICE_NOT_CONNECTED
    // after PassThruClose.
    EXPECT_EQ(c.call(outs), 0x1009u);
    EXPECT_EQ(Comm().m_LastError, 0x1009u);
  }
  Outs outs;
  EXPECT_EQ(KovMilRead(&outs.a, &outs.v), 0x1009u);
}

TEST_F(ServiceTest, TracesOfEntryAndOfADownLink) {
  PassThruClose(1);
  TakeDebugOutput();
  uint32_t result = 0;
  KovSelfTest(1, 2, &result);
  KovChangeVciMode(1);
  float version = 0;
  char text[8];
  KovFWVersion(text, &version);
  PASSTHRU_MSG ack = AckRecord();
  uint32_t one = 1;
  KovSetAckFrame(&ack, &one);
  // The full list in order also proves silence: nothing lies between the mode change and the ack
  // frame, so KovFWVersion traces nothing on a closed link. The self-test names the error in a
  // line of its own, while the ack frame gets the general one.
  EXPECT_EQ(TakeDebugOutput(),
            (std::vector<std::string>{
                TraceLine("Kov2534DLL -> C2534Comm::KovSelfTest \r\n"),
                TraceLine("Kov2534DLL -> C2534Comm::KovSelfTest ERR_DEVICE_NOT_CONNECTED\r\n"),
                TraceLine("Kov2534DLL -> C2534Comm::KovChangeVciMode \r\n"),
                TraceLine("Kov2534DLL -> C2534Comm::KovSetAckFrame start \r\n"),
                TraceLine("Kov2534DLL -> Device Not Connected \r\n"),
            }));
}

TEST_F(ServiceTest, ALinkThatCannotSendFailsWithTheSendErrorLine) {
  struct Case {
    const char* name;
    std::function<uint32_t()> call;
    std::string line;
  };
  const Case cases[] = {
      {"KovSelfTest",
       [] {
         uint32_t result = 0;
         return KovSelfTest(1, 2, &result);
       },
       LogText(log::kSelfTestSendError)},
      // The ECU-upgrade start writes the MIL start's text.
      {"KovEcuUpgradeStart", [] { return KovEcuUpgradeStart(0); },
       LogText(log::kMilStartSendError)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSendFails(c.call, c.line);
    Reopen();
  }
}

// Whether a time-out costs the link depends on the member: the self-test and the protocol change
// tear it down, the voltage and information reads leave it up. The wait may pass the member's
// limit by at most one read slice.
TEST_F(ServiceTest, NoAnswerFailsAfterTheMembersWaitAndTearsDownWhereItShould) {
  struct Case {
    const char* name;
    uint16_t id;
    std::function<uint32_t(Outs&)> call;
    uint32_t wait_ms;
    std::string line;
    bool torn_down;
  };
  const Case cases[] = {
      {"KovSelfTest", vci_sim::kSelfTest, [](Outs& o) { return KovSelfTest(1, 2, &o.x); }, 5000,
       LogText(log::kSelfTestTimeout), true},
      {"KovReadCanVolt", vci_sim::kReadCanVolt, [](Outs& o) { return KovReadCanVolt(&o.x, &o.y); },
       10000, LogText(log::kReadCanVoltTimeout), false},
      {"KovReadVciInformation", vci_sim::kReadVciInformation,
       [](Outs& o) { return KovReadVciInformation(&o.a, &o.b, o.five); }, 3000,
       LogText(log::kReadVciInformationTimeout), false},
      {"KovChangeProtocol", vci_sim::kChangeProtocol, [](Outs&) { return KovChangeProtocol(3); },
       1000, LogText(log::kChangeProtocolTimeout), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vci().Faults().answers[c.id] = {.kind = Kind::kNever, .times = 1};
    Outs outs;
    const uint64_t start = platform::sim::Now();
    EXPECT_EQ(c.call(outs), ERR_FAILED);
    const uint64_t waited = platform::sim::Now() - start;
    EXPECT_GT(waited, c.wait_ms);
    EXPECT_LE(waited, c.wait_ms + command::kReadSliceMs);
    EXPECT_EQ(Comm().m_LastError, 0x1002u);
    EXPECT_EQ(LogLines().back(), c.line);
    EXPECT_EQ(Hex(Join({BytesOf(outs.x), BytesOf(outs.y), {outs.a}})),
              Hex(Join({BytesOf(kSentinel), BytesOf(kSentinel), {0xA5}})));
    EXPECT_EQ(Link().m_Connected, c.torn_down ? 0u : 1u);
    // The protocol is the new one whatever the command's outcome.
    if (c.id == vci_sim::kChangeProtocol) {
      EXPECT_EQ(App().m_ProtocolId, 3u);
    }
    // Without a new connection the next case would fail as not connected instead of waiting.
    if (c.torn_down) Reopen();
  }
}

TEST_F(ServiceTest, AMFWVersionWithoutAnAnswerHoldsFFFF) {
  Vci().Faults().answers[vci_sim::kAmFwVersion] = {.kind = Kind::kNever};
  uint16_t version = 0x1234;
  EXPECT_EQ(KovAMFWVersion(&version), ERR_FAILED);
  // Here a failure does change the out parameter: 0xFFFF replaces 0x1234 once the link check has
  // passed. The second call, on the link the time-out took down, stops at that check and leaves
  // the value alone.
  EXPECT_EQ(version, 0xFFFF);
  EXPECT_EQ(LogLines().back(), LogText(log::kAMFWVersionTimeout));
  EXPECT_EQ(Link().m_Connected, 0u);
  // Not connected: the out parameter stays as it was.
  version = 0x1234;
  EXPECT_EQ(KovAMFWVersion(&version), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(version, 0x1234);
}

TEST_F(ServiceTest, AnAnswerWithAnotherIdIsNoAnswer) {
  // The self test took any answer's byte where its id counted, the serial read any answer.
  Vci().Faults().answers[vci_sim::kSelfTest] = {.kind = Kind::kOtherId,
                                                .other_id = vci_sim::kReadSerial};
  Vci().Faults().answers[vci_sim::kReadSerial] = {.kind = Kind::kOtherId,
                                                  .other_id = vci_sim::kSelfTest};
  Outs outs;
  ExpectNoAnswerAfter(5000, [&] { return KovSelfTest(1, 2, &outs.x); });
  EXPECT_EQ(LogLines().back(), LogText(log::kSelfTestTimeout));
  Reopen();
  ExpectNoAnswerAfter(5000, [&] { return KovReadSerial(&outs.x); });
  EXPECT_EQ(LogLines().back(), LogText(log::kReadSerialTimeout));
  EXPECT_EQ(outs.x, kSentinel);
}

// The version times 100 becomes a whole number, and up to 209 the result is 0x1005. 2.125 gives
// 212.5 and ends as 212; 2.10 gives just under 210 and ends as 210, so it is rounded, not cut off.
// NaN becomes 0 and counts as too old; 3.0e38 is held at 2147483647, the largest signed 32-bit
// value, and passes.
TEST_F(ServiceTest, FirmwareVersionsUpTo209AreTooOld) {
  struct Case {
    float version;
    uint32_t result;
    const char* trace;
  };
  const Case cases[] = {
      {2.09f, 0x1005, "FWVersion = 209 2.090000 \r\n"},
      // Stored slightly below 2.10: 209.99... gives 210.
      {2.10f, STATUS_NOERROR, "FWVersion = 210 2.100000 \r\n"},
      // A fractional part of exactly one half does not round up.
      {2.125f, STATUS_NOERROR, "FWVersion = 212 2.125000 \r\n"},
      {std::bit_cast<float>(0x7FC00000u), 0x1005, "FWVersion = 0 nan \r\n"},
      {3.0e38f, STATUS_NOERROR, "FWVersion = 2147483647 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    Vci().Device().firmware_version = c.version;
    Outs outs;
    TakeDebugOutput();
    EXPECT_EQ(KovFWVersion(outs.text, &outs.version), c.result);
    EXPECT_EQ(Comm().m_LastError, c.result);
    // Compares bit patterns, since NaN is unequal even to itself. The version is handed out also
    // when it is too old.
    EXPECT_EQ(std::bit_cast<uint32_t>(outs.version), std::bit_cast<uint32_t>(c.version));
    EXPECT_STREQ(outs.text, "2.10");
    const auto trace = TakeDebugOutput();
    // Matches only the start, because the table does not spell out the many digits of 3.0e38.
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(),
                            [&](const std::string& line) { return line.starts_with(c.trace); }));
  }
}

TEST_F(ServiceTest, EtcFunctionWaitsByItsFirstByteAndEmptiesTheQueueForSomeServices) {
  uint8_t request[700];
  for (size_t i = 0; i < sizeof request; ++i) request[i] = static_cast<uint8_t>(i);
  Outs outs;
  request[0] = 0x10;
  ASSERT_EQ(KovEtcFunction(request, outs.buffer), STATUS_NOERROR);
  const Bytes sent = LastRequest();
  ASSERT_EQ(sent.size(), 708u);
  EXPECT_EQ(Hex(Bytes(sent.begin(), sent.begin() + 4)), "C4 02 09 13 ");
  EXPECT_TRUE(std::equal(request, request + 700, sent.begin() + 8));
  EXPECT_EQ(Hex(Bytes(outs.buffer, outs.buffer + 2)), "00 A5 ");

  struct Case {
    uint8_t service;
    uint32_t wait_ms;
    bool empties;
  };
  const Case cases[] = {{0xA5, 5000, false},  {0xA6, 10000, false},  {0xA7, 10000, false},
                        {0xA8, 60000, false}, {0xAB, 180000, false}, {0xA9, 180000, true},
                        {0xAA, 180000, true}, {0xAC, 180000, true},  {0xFF, 180000, true}};
  Vci().Device().etc_answer = {0xEE};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.service));
    request[0] = c.service;
    // A stale answer under the command's own id waits in the queue: it is taken unless the
    // queue is emptied.
    const uint8_t stale[] = {0x5E};
    ASSERT_TRUE(Vci().SendPacket(vci_sim::kEtcFunction, stale));
    RunFor(5);
    Outs first;
    EXPECT_EQ(KovEtcFunction(request, first.buffer), STATUS_NOERROR);
    EXPECT_EQ(first.buffer[0], c.empties ? 0xEE : 0x5E);
    EXPECT_EQ(first.buffer[1], 0xA5);
    RunFor(5);
    Link().ResetCommBuffer();

    Vci().Faults().answers[vci_sim::kEtcFunction] = {.kind = Kind::kNever, .times = 1};
    const uint64_t start = platform::sim::Now();
    EXPECT_EQ(KovEtcFunction(request, first.buffer), ERR_FAILED);
    const uint64_t waited = platform::sim::Now() - start;
    EXPECT_GT(waited, c.wait_ms);
    EXPECT_LE(waited, c.wait_ms + command::kReadSliceMs);
    EXPECT_EQ(LogLines().back(), LogText(log::kEtcFunctionTimeout));
    Reopen();
  }
}

TEST_F(ServiceTest, CountsFromTheVciStayWithinTheAnswerAndTheCallersArrays) {
  // A count of 10 with two identifiers behind it: two are handed out, and the count says so.
  const Bytes short_ids = Join({{10}, BytesOf(uint32_t{0x100}), BytesOf(uint32_t{0x101})});
  // Sent ahead of the call, this packet is first in the queue and so is taken as the answer.
  ASSERT_TRUE(Vci().SendPacket(vci_sim::kReadHighCanId, short_ids));
  RunFor(5);
  Outs outs;
  EXPECT_EQ(KovReadHighCanID(&outs.count, outs.ids), STATUS_NOERROR);
  // The payload has 9 bytes, one for the count and 8 for identifiers, so (9 - 1) / 4 = 2 are
  // handed out, not the announced 10.
  EXPECT_EQ(outs.count, 2);
  EXPECT_EQ(outs.ids[1], 0x101u);
  EXPECT_EQ(outs.ids[2], kSentinel);
  RunFor(5);
  // The VCI's own answer to the request came in behind the prepared one and must not reach the
  // next read.
  Link().ResetCommBuffer();

  // 255 identifiers fill the caller's array exactly.
  std::vector<uint32_t> ids(255);
  // Each identifier equals its index, so 254 in the last entry shows that the tail of the list
  // arrived in its place.
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<uint32_t>(i);
  Vci().Device().low_can_ids = ids;
  Outs full;
  EXPECT_EQ(KovReadLowCanID(&full.count, full.ids), STATUS_NOERROR);
  EXPECT_EQ(full.count, 255);
  EXPECT_EQ(full.ids[254], 254u);

  // The largest answer fills the text buffer; one without a terminating zero still ends.
  Vci().Device().firmware_text = std::string(protocol::kMaxPayloadSize - 5, 'v');
  Outs longest;
  EXPECT_EQ(KovFWVersion(longest.text, &longest.version), STATUS_NOERROR);
  // 4 version bytes, kMaxPayloadSize - 5 letters and a zero fill the payload exactly, so the zero
  // falls on the array's last byte.
  EXPECT_EQ(longest.text[sizeof longest.text - 1], '\0');
  const Bytes unterminated = Join({BytesOf(2.5f), {'A', 'B', 'C'}});
  ASSERT_TRUE(Vci().SendPacket(vci_sim::kFwVersion, unterminated));
  RunFor(5);
  Outs text;
  EXPECT_EQ(KovFWVersion(text.text, &text.version), STATUS_NOERROR);
  // The answer ends after its three letters, so the zero must come from the driver; without it the
  // x filler would follow.
  EXPECT_STREQ(text.text, "ABC");
  RunFor(5);
  Link().ResetCommBuffer();

  // An answer without payload hands out no bytes.
  Vci().Device().etc_answer = {};
  Outs empty;
  uint8_t request[700] = {};
  EXPECT_EQ(KovEtcFunction(request, empty.buffer), STATUS_NOERROR);
  EXPECT_EQ(empty.buffer[0], 0xA5);
}

TEST_F(ServiceTest, BlocksAndAckFramesBeyondAPacketAreRefusedUnsent) {
  static uint8_t block[protocol::kMaxPayloadSize + 1] = {};
  const size_t sent = Sent();
  EXPECT_EQ(KovSetCanHWSet(block, sizeof block), ERR_EXCEEDED_LIMIT);
  EXPECT_EQ(Comm().m_LastError, ERR_EXCEEDED_LIMIT);
  PASSTHRU_MSG ack = AckRecord();
  ack.DataSize = passthru::kMsgDataSize + 1;
  uint32_t one = 1;
  EXPECT_EQ(KovSetAckFrame(&ack, &one), ERR_INVALID_MSG);
  // A count other than 1: sending failed, nothing logged.
  uint32_t two = 2;
  // Restores a valid record, so that only the count of 2 can be the cause of the failure.
  ack = AckRecord();
  EXPECT_EQ(KovSetAckFrame(&ack, &two), ERR_FAILED);
  EXPECT_EQ(Comm().m_LastError, 0x1001u);
  EXPECT_EQ(Sent(), sent);
  EXPECT_TRUE(LogLines().empty());

  // Exactly at the limit: kMaxPayloadSize plus 8 header bytes is a full packet, and it goes out.
  EXPECT_EQ(KovSetCanHWSet(block, protocol::kMaxPayloadSize), STATUS_NOERROR);
  EXPECT_EQ(LastRequest().size(), protocol::kMaxPacketSize);
}

TEST_F(ServiceTest, MilReadTakesEachEventOnceAndOtherwiseSaysNoEventWithinTenMs) {
  Outs outs;
  uint64_t start = platform::sim::Now();
  // With no event the poll waits its 10 ms and gives up with 0x1006. Unlike some request
  // time-outs, this leaves the link up.
  EXPECT_EQ(KovMilRead(&outs.a, &outs.v), 0x1006u);
  EXPECT_LE(platform::sim::Now() - start, 11u);
  EXPECT_GE(platform::sim::Now() - start, 10u);
  EXPECT_EQ(Comm().m_LastError, 0x1006u);
  EXPECT_EQ(LogLines().back(), LogText(log::kMilReadTimeout));
  EXPECT_EQ(Link().m_Connected, 1u);

  Vci().Device().mil_events = {{.delay_ms = 20, .status = 0x07, .value = 0x1234}};
  ASSERT_EQ(KovMilStart(&outs.a), STATUS_NOERROR);
  // The event comes 20 ms after the start, so 30 ms are enough to have it waiting; the poll alone,
  // at 10 ms, could miss it.
  RunFor(30);
  EXPECT_EQ(KovMilRead(&outs.a, &outs.v), STATUS_NOERROR);
  EXPECT_EQ(outs.a, 0x07);
  EXPECT_EQ(outs.v, 0x1234);
  EXPECT_EQ(KovMilRead(&outs.a, &outs.v), 0x1006u);

  // An event that came before a start is not handed out after it.
  RunFor(30);
  // Stands for an unread event from before the start. The device's list is emptied as well, so a
  // success afterwards could only come from this leftover flag.
  Link().m_MilEventReady = 1;
  Vci().Device().mil_events = {};
  ASSERT_EQ(KovMilStart(&outs.a), STATUS_NOERROR);
  EXPECT_EQ(KovMilRead(&outs.a, &outs.v), 0x1006u);
}

TEST_F(ServiceTest, EcuUpgradeReadTakesEachEventOnceAndAStartForgetsAnEarlierOne) {
  EXPECT_EQ(KovEcuUpgradeRead(0, 0), 0x1006u);
  EXPECT_EQ(LogLines().back(), LogText(log::kEcuUpgradeReadTimeout));
  EXPECT_EQ(Link().m_Connected, 1u);

  Vci().Device().ecu_upgrade_events = {{.delay_ms = 20}};
  ASSERT_EQ(KovEcuUpgradeStart(0), STATUS_NOERROR);
  RunFor(30);
  EXPECT_EQ(KovEcuUpgradeRead(0, 0), STATUS_NOERROR);
  EXPECT_EQ(KovEcuUpgradeRead(0, 0), 0x1006u);

  // An event of an earlier upgrade, never read, is not this upgrade's.
  Vci().Device().ecu_upgrade_events = {{.delay_ms = 20}};
  ASSERT_EQ(KovEcuUpgradeStart(0), STATUS_NOERROR);
  RunFor(30);
  // Emptied while the earlier event waits unread in the driver: the second start then brings none,
  // and 0x1006 shows that the start dropped the old one.
  Vci().Device().ecu_upgrade_events = {};
  ASSERT_EQ(KovEcuUpgradeStart(0), STATUS_NOERROR);
  EXPECT_EQ(KovEcuUpgradeRead(0, 0), 0x1006u);
}

}  // namespace
}  // namespace driver::testing
