// Hosts as they really are: no message loop of their own, calls from several threads, and commands
// issued while vehicle messages stream in.
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/thread.h"
#include "readwrite_fixture.h"
#include "vci_sim/commands.h"

namespace driver::testing {
namespace {

// The serial the simulated VCI reports, as KovReadSerial's first u32 holds it.
constexpr uint32_t kSimSerialHead = 0x304D4953;  // "SIM0"

// An OBD-II request for the engine speed, and the answer's first data bytes.
PASSTHRU_MSG EngineSpeedRequest() {
  return Record(kIso15765Protocol, {0x00, 0x00, 0x07, 0xDF, 0x01, 0x0C});
}
const Bytes kEngineSpeedAnswerHead{0x00, 0x00, 0x07, 0xE8, 0x41, 0x0C};

class HostTest : public ReadWriteTest {
 protected:
  void SetUp() override {
    ReadWriteTest::SetUp();
    if (HasFatalFailure()) return;
    uint32_t channel = 0;
    ASSERT_EQ(PassThruConnect(kIso15765Protocol, 0, &channel), STATUS_NOERROR);
    RunFor(10);
    MarkNow();
  }

  // Virtual time passes with nothing of the driver dispatched, as for a host that never pumps
  // between its calls: this thread leaves the driver's context and waits on its own queue.
  void IdleOutsideTheDriver(uint32_t ms) {
    inside_.reset();
    platform::Sleep(ms);
    inside_.emplace(owner::DriverContext());
  }
};

TEST_F(HostTest, AVciThatReconnectsIsTakenBackAtTheNextCallWithoutPumping) {
  CloseFromVci();
  uint32_t serial[2] = {};
  EXPECT_EQ(KovReadSerial(serial), command::kErrClosedByVci);
  Vci().ConnectTcp(kDriverAddress, kTcpPort);
  IdleOutsideTheDriver(1000);
  // The accept waits for the driver; the next call takes it before it looks at the link.
  EXPECT_EQ(KovReadSerial(serial), STATUS_NOERROR);
  EXPECT_EQ(serial[0], kSimSerialHead);
  EXPECT_EQ(Link().m_ClosedByVci, 0u);
  PASSTHRU_MSG request = EngineSpeedRequest();
  uint32_t count = 1;
  EXPECT_EQ(PassThruWriteMsgs(0, &request, &count, 1000), STATUS_NOERROR);
}

// A command whose answer is lost ends with its time-out, but leaves the link listening (or
// already connected again) rather than torn down for good, whichever the driver sees first: the
// VCI closing the connection during the wait, or the time-out, the VCI's close coming later.
TEST_F(HostTest, AVciThatGoesAwayAroundACommandsTimeOutIsTakenBackWithoutAnOpen) {
  const auto reconnect = [&] {
    Vci().Disconnect();
    Vci().ConnectTcp(kDriverAddress, kTcpPort);
  };
  for (const bool closes_during_the_wait : {true, false}) {
    SCOPED_TRACE(closes_during_the_wait ? "closed during the wait" : "closed after the time-out");
    Vci().Faults().answers[vci_sim::kReadSerial] = {.kind = vci_sim::AnswerFault::Kind::kNever,
                                                    .times = 1};
    std::optional<Later> away;
    if (closes_during_the_wait) away.emplace(100, reconnect);
    uint32_t serial[2] = {};
    EXPECT_EQ(KovReadSerial(serial), ERR_FAILED);
    EXPECT_EQ(Comm().m_LastError, command::kErrNoAnswer);
    if (!closes_during_the_wait) reconnect();
    IdleOutsideTheDriver(1000);
    EXPECT_EQ(KovReadSerial(serial), STATUS_NOERROR);
    EXPECT_EQ(serial[0], kSimSerialHead);
    EXPECT_EQ(Link().m_Connected, 1u);
  }
}

TEST_F(HostTest, ACommandLeavesTheVehicleMessagesBeforeItsAnswerQueuedInOrder) {
  // Vehicle messages cross the link ahead of the serial's answer, and more follow it.
  for (uint8_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(Vci().SendVehicleMessage(kIso15765Protocol, Bytes{0x00, 0x00, 0x07, 0xE8, i}));
  }
  Later more(3, [&] {
    Vci().SendVehicleMessage(kIso15765Protocol, Bytes{0x00, 0x00, 0x07, 0xE8, 3});
  });
  uint32_t serial[2] = {};
  EXPECT_EQ(KovReadSerial(serial), STATUS_NOERROR);
  EXPECT_EQ(serial[0], kSimSerialHead);
  RunFor(10);
  PASSTHRU_MSG records[8];
  uint32_t count = 8;
  EXPECT_EQ(PassThruReadMsgs(0, records, &count, 100), STATUS_NOERROR);
  ASSERT_EQ(count, 4u);
  for (uint8_t i = 0; i < 4; ++i) {
    EXPECT_EQ(DataOf(records[i], 5), (Bytes{0x00, 0x00, 0x07, 0xE8, i})) << int{i};
  }
}

// Two host threads, neither of them the one that started the driver, and none pumping: one writes
// engine-speed requests and reads the answers, the other asks for the serial and the firmware.
// For a virtual minute every call succeeds with its own answer.
TEST_F(HostTest, TwoHostThreadsEachGetTheirOwnAnswersForAMinute) {
  constexpr uint64_t kRunMs = 60000;
  inside_.reset();
  const uint64_t end = platform::sim::Now() + kRunMs;
  std::atomic<int> answers{0};
  std::atomic<int> serials{0};
  std::optional<std::string> failure;
  std::atomic<bool> failed{false};
  const auto fail = [&](std::string what) {
    if (!failed.exchange(true)) failure = std::move(what);
  };
  platform::Thread reader;
  platform::Thread commander;
  ASSERT_TRUE(reader.Start([&] {
    while (platform::sim::Now() < end && !failed) {
      PASSTHRU_MSG request = EngineSpeedRequest();
      uint32_t count = 1;
      const uint32_t written = PassThruWriteMsgs(0, &request, &count, 1000);
      if (written != STATUS_NOERROR) return fail("write " + std::to_string(written));
      PASSTHRU_MSG record;
      count = 1;
      const uint32_t read = PassThruReadMsgs(0, &record, &count, 1000);
      if (read != STATUS_NOERROR || count != 1) return fail("read " + std::to_string(read));
      if (DataOf(record, kEngineSpeedAnswerHead.size()) != kEngineSpeedAnswerHead)
        return fail("read a message that is no engine-speed answer");
      ++answers;
    }
  }));
  ASSERT_TRUE(commander.Start([&] {
    while (platform::sim::Now() < end && !failed) {
      uint32_t serial[2] = {};
      const uint32_t result = KovReadSerial(serial);
      if (result != STATUS_NOERROR || serial[0] != kSimSerialHead)
        return fail("serial " + std::to_string(result));
      char text[80] = {};
      float version = 0;
      if (KovFWVersion(text, &version) != STATUS_NOERROR) return fail("firmware version");
      ++serials;
      platform::Sleep(50);
    }
  }));
  reader.Join();
  commander.Join();
  inside_.emplace(owner::DriverContext());
  EXPECT_FALSE(failure.has_value()) << failure.value_or("");
  EXPECT_GT(answers, 100);
  EXPECT_GT(serials, 100);
  EXPECT_EQ(Link().m_Connected, 1u);
}

// Four host threads, each with commands of its own, while the VCI answers most commands twice
// and its first CAN voltages after the command gave up: the second and the late answers wait in
// the queue for whichever command comes next. For a virtual minute every call that succeeds has
// its own answer.
TEST_F(HostTest, FourHostThreadsGetOnlyTheirOwnAnswersWhileAnswersComeTwiceOrLate) {
  constexpr uint64_t kRunMs = 60000;
  constexpr uint32_t kCanVolt = 0x01020304;
  Vci().Device().can_volt_high = kCanVolt;
  Vci().Device().vci_info_first = 0x11;
  using Kind = vci_sim::AnswerFault::Kind;
  for (const uint16_t id : {vci_sim::kReadSerial, vci_sim::kFwVersion, vci_sim::kReadVBatt,
                            vci_sim::kReadVciInformation}) {
    Vci().Faults().answers[id] = {.kind = Kind::kTwice};
  }
  Vci().Faults().answers[vci_sim::kReadCanVolt] = {
      .kind = Kind::kLate, .delay_ms = 11000, .times = 3};
  inside_.reset();
  const uint64_t end = platform::sim::Now() + kRunMs;
  std::optional<std::string> failure;
  std::atomic<bool> failed{false};
  const auto fail = [&](std::string what) {
    if (!failed.exchange(true)) failure = std::move(what);
  };
  // Each thread's call: empty when it got its own answer, else what it got wrong.
  struct Caller {
    const char* name;
    std::function<std::string()> call;
    std::atomic<int> own{0};
  };
  Caller callers[] = {
      {"serial",
       [] {
         uint32_t serial[2] = {};
         const uint32_t result = KovReadSerial(serial);
         return result == STATUS_NOERROR && serial[0] == kSimSerialHead ? "" : "serial";
       }},
      {"firmware",
       [] {
         char text[4500] = {};
         float version = 0;
         const uint32_t result = KovFWVersion(text, &version);
         return result == STATUS_NOERROR && std::string(text) == "2.10" ? "" : "firmware";
       }},
      {"battery",
       [] {
         char battery[4500] = {};
         const uint32_t result = KovReadVBatt(reinterpret_cast<uint8_t*>(battery));
         return result == STATUS_NOERROR && std::string(battery) == "12.6" ? "" : "battery";
       }},
      {"CAN voltage and VCI information",
       [] {
         // A CAN voltage whose answer is late times out, the link staying up.
         uint32_t volts[2] = {};
         const uint32_t result = KovReadCanVolt(&volts[0], &volts[1]);
         if (result != ERR_FAILED && (result != STATUS_NOERROR || volts[0] != kCanVolt)) {
           return "CAN voltage";
         }
         uint8_t first = 0, second = 0, third[5] = {};
         return KovReadVciInformation(&first, &second, third) == STATUS_NOERROR && first == 0x11
                    ? ""
                    : "VCI information";
       }},
  };
  platform::Thread threads[std::size(callers)];
  for (size_t i = 0; i < std::size(callers); ++i) {
    Caller& caller = callers[i];
    ASSERT_TRUE(threads[i].Start([&, i] {
      while (platform::sim::Now() < end && !failed) {
        if (const std::string wrong = caller.call(); !wrong.empty()) return fail(wrong);
        ++caller.own;
        platform::Sleep(static_cast<uint32_t>(10 + 7 * i));
      }
    }));
  }
  for (platform::Thread& thread : threads) thread.Join();
  inside_.emplace(owner::DriverContext());
  EXPECT_FALSE(failure.has_value()) << failure.value_or("");
  for (const Caller& caller : callers) EXPECT_GT(caller.own, 5) << caller.name;
  EXPECT_EQ(Link().m_Connected, 1u);
}

}  // namespace
}  // namespace driver::testing
