// The hardware-setting exports against the simulated VCI: the requests, the confirmation wait of
// the two setting blocks, the refusals of the speed and TCR settings, the failures of the
// exchange and the bound on a block.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver_vci_fixture.h"
#include "vci_sim/commands.h"

namespace driver::testing {
namespace {

using Kind = vci_sim::AnswerFault::Kind;

// Runs the four hardware-setting exports through one table, so that most tests put the same
// situation to all of them and differ only where the table says so. The split that matters is
// setting_block: those two exports send a keep-alive, pause for 500 ms and then wait for one
// particular confirmation, while the speed and TCR exports send without a pause and accept the
// next answer. Tests that break the link or leave an answer behind reopen it or empty the queue,
// since the next command shares both.
constexpr uint32_t kSettingBlockPauseMs = 500;
// What the answer takes on the in-memory network, there and back, beyond the waits.
constexpr uint64_t kLatencyMs = 10;

uint8_t kBlock[] = {1, 2, 3};
// The trace of a setting block whose request could not be sent.
constexpr char kSendErrorTrace[] =
    "Kov2534DLL -> CUartCommKov::SendFrame SendData Error so.. not read process\r\n";

// One export with its expected traffic. call takes only the first argument, because the tests vary
// it to show that the request does not depend on it. wait_ms is the driver's limit for the answer
// and excludes the pause.
struct Command {
  const char* name;
  uint16_t id;
  std::function<uint32_t(uint32_t unused)> call;
  const char* request;  // in hex
  bool setting_block;   // a keep-alive and a pause first; waits for the confirmation
  uint32_t wait_ms;
  std::string timeout_line;
  std::string send_error_line;
};

// Expected packets are low byte first: the length, the id, two zero bytes, the byte sum and the
// payload. For KovSetHWSetting 8 + 3 bytes give 0B 00, id 0x1102 gives 02 11, and 0B + 02 + 11 +
// 01 + 02 + 03 = 24 in hex. A changed payload needs a new sum here.
std::vector<Command> Commands() {
  return {
      {"KovSetHWSetting", vci_sim::kSetHwSetting,
       [](uint32_t unused) { return KovSetHWSetting(unused, kBlock, sizeof kBlock); },
       "0B 00 02 11 00 00 24 00 01 02 03 ", true, 11000, LogText(log::kSetHWSettingTimeout),
       LogText(log::kSetHWSettingSendError)},
      {"KovHWReValueSet", vci_sim::kHwReValueSet,
       [](uint32_t unused) { return KovHWReValueSet(unused, kBlock, sizeof kBlock); },
       "0B 00 06 11 00 00 28 00 01 02 03 ", true, 11000, LogText(log::kHWReValueSetTimeout),
       LogText(log::kHWReValueSetSendError)},
      // Only the low byte of each speed argument goes out.
      {"KovSetVehicleSpeed", vci_sim::kSetVehicleSpeed,
       [](uint32_t unused) { return KovSetVehicleSpeed(unused, 0x1234, 0xAB56); },
       "0A 00 03 11 00 00 A8 00 34 56 ", false, 5000, LogText(log::kSetVehicleSpeedTimeout),
       LogText(log::kSetVehicleSpeedSendError)},
      {"KovTCRSet", vci_sim::kAckFrameOrTcrSet, [](uint32_t unused) { return KovTCRSet(unused); },
       "08 00 04 11 00 00 1D 00 ", false, 10000, LogText(log::kTCRSetTimeout),
       LogText(log::kTCRSetSendError)},
  };
}

class HardwareSettingTest : public DriverVciTest {
 protected:
  explicit HardwareSettingTest(Transport transport = Transport::kTcp) : DriverVciTest(transport) {}

  void SetUp() override {
    DriverVciTest::SetUp();
    OpenConnected();
  }

  // Queues `payload` under `id` at the driver, as an answer that came before the request.
  void Queue(uint16_t id, std::vector<uint8_t> payload) {
    ASSERT_TRUE(Vci().SendPacket(id, payload));
    RunFor(5);
  }
};

TEST_F(HardwareSettingTest, EachCommandSendsItsRequestWhateverTheFirstArgumentAndIsConfirmed) {
  for (const Command& c : Commands()) {
    SCOPED_TRACE(c.name);
    for (const uint32_t unused : {0u, 0xFFFFFFFFu}) {
      const uint32_t pings = Received(vci_sim::kKeepAlive);
      const uint64_t start = platform::sim::Now();
      EXPECT_EQ(c.call(unused), STATUS_NOERROR);
      EXPECT_EQ(Comm().m_LastError, 0u);
      EXPECT_EQ(Hex(LastFromPc(c.id)), c.request);
      EXPECT_EQ(Received(vci_sim::kKeepAlive) - pings, c.setting_block ? 1u : 0u);
      EXPECT_EQ(platform::sim::Now() - start >= kSettingBlockPauseMs, c.setting_block);
    }
  }
  const vci_sim::DeviceState& d = Vci().Device();
  EXPECT_EQ(Hex(d.hw_blocks.at(vci_sim::kSetHwSetting)), "01 02 03 ");
  EXPECT_EQ(Hex(d.hw_blocks.at(vci_sim::kHwReValueSet)), "01 02 03 ");
  EXPECT_EQ(Hex(Bytes{d.vehicle_speed[0], d.vehicle_speed[1]}), "34 56 ");
  EXPECT_EQ(d.tcr_settings, 2u);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(HardwareSettingTest, ADownLinkFailsEachCommandUnsentWithTheGeneralTrace) {
  PassThruClose(1);
  TakeDebugOutput();
  for (const Command& c : Commands()) {
    SCOPED_TRACE(c.name);
    const uint32_t received = Received(c.id) + Received(vci_sim::kKeepAlive);
    EXPECT_EQ(c.call(0), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(Comm().m_LastError, ERR_DEVICE_NOT_CONNECTED);
    // The whole list is compared, so a second trace line or another text fails too.
    EXPECT_EQ(TakeDebugOutput(),
              std::vector<std::string>{TraceLine("Kov2534DLL -> Device Not Connected \r\n")});
    EXPECT_EQ(Received(c.id) + Received(vci_sim::kKeepAlive), received);
  }
  EXPECT_TRUE(LogLines().empty());

  OpenConnected();
  // A connection closed by the VCI is reported as 0x1009, unlike the driver's own close above.
  CloseFromVci();
  for (const Command& c : Commands()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(0), 0x1009u);
    EXPECT_EQ(Comm().m_LastError, 0x1009u);
  }
}

TEST_F(HardwareSettingTest, ALinkThatCannotSendFailsWithTheSendErrorLine) {
  const std::string send_trace = TraceLine(kSendErrorTrace);
  for (const Command& c : Commands()) {
    SCOPED_TRACE(c.name);
    // The keep-alive in front of a setting block goes out; the request does not.
    ExpectSendFails([&] { return c.call(0); }, c.send_error_line, c.setting_block ? 1 : 0);
    // Only the setting blocks write this trace line; for the speed and TCR commands it must be
    // absent.
    EXPECT_EQ(Contains(TakeDebugOutput(), send_trace), c.setting_block);
    Reopen();
  }
}

TEST_F(HardwareSettingTest, AKeepAliveThatTakesTheLinkDownLeavesTheBlockToFailAsASend) {
  for (const Command& c : Commands()) {
    if (!c.setting_block) continue;
    SCOPED_TRACE(c.name);
    const uint32_t received = Received(c.id);
    // The first send, the keep-alive's, fails and tears the link down.
    ExpectSendFails([&] { return c.call(0); }, c.send_error_line);
    // Both log lines are expected: the failed keep-alive does not end the call, which goes on to
    // the block and logs its send error as well.
    EXPECT_TRUE(Contains(LogLines(), LogText(log::kPingSendError)));
    EXPECT_TRUE(Contains(TakeDebugOutput(), TraceLine(kSendErrorTrace)));
    EXPECT_EQ(Received(c.id), received);
    EXPECT_EQ(Link().m_Connected, 0u);
    Reopen();
  }
}

class SerialHardwareSettingTest : public HardwareSettingTest {
 protected:
  SerialHardwareSettingTest() : HardwareSettingTest(Transport::kSerial) {}
};

// A teardown leaves the serial port open: the block must not go out on it, to be carried out by
// the VCI (and its confirmation taken by the next command) while the host is told it failed.
TEST_F(SerialHardwareSettingTest, AKeepAliveWriteThatFailsLeavesTheBlockUnsent) {
  for (const Command& c : Commands()) {
    if (!c.setting_block) continue;
    SCOPED_TRACE(c.name);
    const uint32_t received = Received(c.id);
    platform::sim::StartCallSweep(
        {.fail = {1}, .kinds = {platform::sim::FailableCall::kSerialWrite}});
    EXPECT_EQ(c.call(0), ERR_FAILED);
    platform::sim::EndCallSweep();
    EXPECT_EQ(Comm().m_LastError, command::kErrSendFailed);
    EXPECT_EQ(LogLines().back(), c.send_error_line);
    EXPECT_TRUE(Contains(LogLines(), LogText(log::kPingSendError)));
    RunFor(kLatencyMs);
    EXPECT_EQ(Received(c.id), received);
    Reopen();
    uint32_t serial[2] = {};
    EXPECT_EQ(KovReadSerial(serial), STATUS_NOERROR);
    EXPECT_EQ(std::memcmp(serial, Vci().Device().serial.data(), sizeof serial), 0);
  }
}

TEST_F(HardwareSettingTest, NoAnswerInTimeFailsAndKeepsTheLinkUp) {
  for (const Command& c : Commands()) {
    SCOPED_TRACE(c.name);
    Vci().Faults().answers[c.id] = {.kind = Kind::kNever, .times = 1};
    TakeDebugOutput();
    const uint64_t start = platform::sim::Now();
    EXPECT_EQ(c.call(0), ERR_FAILED);
    // Takes out the 500 ms pause, so that the rest can be held against wait_ms: for a setting
    // block more than 11000 ms, and at most one read slice and 10 ms beyond.
    const uint64_t waited = platform::sim::Now() - start - (c.setting_block ? 500 : 0);
    EXPECT_GT(waited, c.wait_ms);
    EXPECT_LE(waited, c.wait_ms + command::kReadSliceMs + kLatencyMs);
    EXPECT_EQ(Comm().m_LastError, 0x1002u);
    EXPECT_EQ(LogLines().back(), c.timeout_line);
    const std::string trace =
        TraceLine("Kov2534DLL -> " + std::string(c.name) + "  response time out(11000)\r\n");
    EXPECT_EQ(Contains(TakeDebugOutput(), trace), c.setting_block);
    EXPECT_EQ(Link().m_Connected, 1u);
  }
}

TEST_F(HardwareSettingTest, SpeedAndTcrFailOnARefusalUnderTheirOwnIdOnly) {
  for (const Command& c : Commands()) {
    if (c.setting_block) continue;
    SCOPED_TRACE(c.name);
    Vci().Faults().answers[c.id] = {.kind = Kind::kNegative, .result = 1, .times = 1};
    EXPECT_EQ(c.call(0), ERR_FAILED);
    EXPECT_EQ(Comm().m_LastError, 0x1003u);
    // A refusal under another id is dropped: the command's own answer counts.
    Queue(vci_sim::kSetHwSetting, {1});
    // The queued packet is taken first. Its payload of 1 would be a refusal under the command's
    // own id, but under another id the call ends as a success.
    EXPECT_EQ(c.call(0), STATUS_NOERROR);
    EXPECT_EQ(Comm().m_LastError, 0u);
    RunFor(10);
    // The command's real answer arrives only after the call has ended and must go, or the next
    // command would take it as its own.
    Link().ResetCommBuffer();
  }
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(HardwareSettingTest, SettingBlocksDropEveryAnswerButTheConfirmation) {
  struct Case {
    const char* name;
    std::function<uint32_t()> call;
    // KovSetHWSetting traces the refusal it skips; KovHWReValueSet skips it without a trace.
    size_t refusal_traces;
  };
  const Case cases[] = {
      {"KovSetHWSetting", [] { return KovSetHWSetting(0, kBlock, sizeof kBlock); }, 1},
      {"KovHWReValueSet", [] { return KovHWReValueSet(0, kBlock, sizeof kBlock); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Waiting before the VCI's own confirmation: a refusal, a vehicle message (which stays
    // queued for the reads), an answer of another command and one under the re-value id.
    Queue(vci_sim::kSetHwSetting, {1});
    const uint8_t message[] = {0, 0, 7, 0xE8, 0x01};
    ASSERT_TRUE(Vci().SendVehicleMessage(6, message));
    Queue(vci_sim::kReadSerial, {0});
    Queue(vci_sim::kHwReValueSet, {0});
    TakeDebugOutput();
    EXPECT_EQ(c.call(), STATUS_NOERROR);
    EXPECT_EQ(Comm().m_LastError, 0u);
    const auto trace = TakeDebugOutput();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "KOV_ERR_RES_NEGA"), c.refusal_traces);
    RunFor(10);
    // Of all that was queued only the vehicle message may remain. Bytes 2 and 3 hold the id low
    // byte first, so 02 10 is 0x1002.
    ASSERT_EQ(Link().m_CommDataTempCount, 1);
    EXPECT_EQ(Link().m_CommDataTemp[Link().m_CommDataTempRead][2], 0x02);
    EXPECT_EQ(Link().m_CommDataTemp[Link().m_CommDataTempRead][3], 0x10);
    Link().ResetCommBuffer();
  }
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(HardwareSettingTest, ARefusalStartsTheWaitAfreshAndAReValueAnswerIsDropped) {
  struct Case {
    const char* name;
    uint16_t id;
    vci_sim::AnswerFault fault;
    std::function<uint32_t()> call;
    std::string line;
  };
  const Case cases[] = {
      {"refused",
       vci_sim::kSetHwSetting,
       {.kind = Kind::kNegative, .result = 2, .times = 1},
       [] { return KovSetHWSetting(0, kBlock, sizeof kBlock); },
       LogText(log::kSetHWSettingTimeout)},
      {"refused",
       vci_sim::kHwReValueSet,
       {.kind = Kind::kNegative, .result = 2, .times = 1},
       [] { return KovHWReValueSet(0, kBlock, sizeof kBlock); },
       LogText(log::kHWReValueSetTimeout)},
      {"answered under 0x1106",
       vci_sim::kHwReValueSet,
       {.kind = Kind::kOtherId, .other_id = vci_sim::kHwReValueSet, .times = 1},
       [] { return KovHWReValueSet(0, kBlock, sizeof kBlock); },
       LogText(log::kHWReValueSetTimeout)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vci().Faults().answers[c.id] = c.fault;
    const uint64_t start = platform::sim::Now();
    EXPECT_EQ(c.call(), ERR_FAILED);
    // The answer came right after the request; a full wait followed it.
    const uint64_t waited = platform::sim::Now() - start - kSettingBlockPauseMs;
    EXPECT_GT(waited, 11000u);
    EXPECT_LE(waited, 11000u + command::kReadSliceMs + kLatencyMs);
    EXPECT_EQ(Comm().m_LastError, 0x1002u);
    EXPECT_EQ(LogLines().back(), c.line);
    EXPECT_EQ(Link().m_Connected, 1u);
  }
}

TEST_F(HardwareSettingTest, ASettingBlockTakesAnswersAgainAfterAStopRequest) {
  KovTerminateProgram();
  // The setting block gets its answer after the stop request and leaves m_StopRequested at 0; the
  // TCR command then runs with the flag cleared.
  EXPECT_EQ(KovHWReValueSet(0, kBlock, sizeof kBlock), STATUS_NOERROR);
  EXPECT_EQ(App().m_StopRequested, 0u);
  EXPECT_EQ(KovTCRSet(0), STATUS_NOERROR);
}

TEST_F(HardwareSettingTest, ABlockBeyondAPacketIsRefusedUnsent) {
  // One byte more than a payload can hold; static keeps the large array off the stack.
  static uint8_t block[protocol::kMaxPayloadSize + 1] = {};
  // The keep-alive is counted as well, because the size check must come before the ping, not just
  // before the request.
  const uint32_t received = Received(vci_sim::kKeepAlive) + Received(vci_sim::kSetHwSetting) +
                            Received(vci_sim::kHwReValueSet);
  EXPECT_EQ(KovSetHWSetting(0, block, sizeof block), ERR_EXCEEDED_LIMIT);
  EXPECT_EQ(KovHWReValueSet(0, block, sizeof block), ERR_EXCEEDED_LIMIT);
  EXPECT_EQ(Comm().m_LastError, ERR_EXCEEDED_LIMIT);
  // Gives a packet sent by mistake time to arrive and be counted.
  RunFor(10);
  EXPECT_EQ(Received(vci_sim::kKeepAlive) + Received(vci_sim::kSetHwSetting) +
                Received(vci_sim::kHwReValueSet),
            received);
  EXPECT_TRUE(LogLines().empty());

  // The largest block that fits: payload and the 8 header bytes fill a packet exactly.
  EXPECT_EQ(KovSetHWSetting(0, block, protocol::kMaxPayloadSize), STATUS_NOERROR);
  EXPECT_EQ(LastFromPc(vci_sim::kSetHwSetting).size(), protocol::kMaxPacketSize);
}

}  // namespace
}  // namespace driver::testing
