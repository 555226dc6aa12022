// Answers that come after their command gave up, against the simulated VCI: each command takes
// only an answer under its own id (or the one the VCI confirms it under), so a late answer never
// ends a later command as its own. The late one is dropped by the next command's wait, which
// still gets its own answer, and nothing is left to shift the calls after it.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "driver_vci_fixture.h"
#include "vci_sim/commands.h"

namespace driver::testing {
namespace {

using Kind = vci_sim::AnswerFault::Kind;

class LateAnswerTest : public DriverVciTest {
 protected:
  void SetUp() override {
    DriverVciTest::SetUp();
    if (HasFatalFailure()) return;
    OpenConnected();
  }
};

struct LateCase {
  const char* name;
  uint16_t function_id;  // the request whose answer comes late
  uint32_t wait_ms;      // how long the command waits for it
  std::function<uint32_t()> call;
};

// One member of each family, with its wait.
std::vector<LateCase> LateCases() {
  static uint8_t bytes[4500];
  static uint32_t u32[2];
  static uint8_t u8[8];
  static float version;
  static char text[4500];
  static uint8_t chunk[] = {1, 2, 3};
  return {
      {"PassThruIoctl(READ_VBATT)", vci_sim::kIoctl, 5000,
       [] { return PassThruIoctl(0, READ_VBATT, nullptr, u32); }},
      {"PassThruSetProgrammingVoltage", vci_sim::kProgrammingVoltage, 5000,
       [] { return PassThruSetProgrammingVoltage(15, SHORT_TO_GROUND); }},
      {"PassThruConnect", vci_sim::kConnect, 12000,
       [] { return PassThruConnect(ISO15765, 0, u32); }},
      {"KovVciCommTest", vci_sim::kLinkTest, 5000, [] { return KovVciCommTest(4); }},
      {"KovFWVersion", vci_sim::kFwVersion, 5000, [] { return KovFWVersion(text, &version); }},
      {"KovReadVBatt", vci_sim::kReadVBatt, 10000, [] { return KovReadVBatt(bytes); }},
      {"KovReadSerial", vci_sim::kReadSerial, 5000, [] { return KovReadSerial(u32); }},
      {"KovReadCanVolt", vci_sim::kReadCanVolt, 10000,
       [] { return KovReadCanVolt(&u32[0], &u32[1]); }},
      {"KovReadVciInformation", vci_sim::kReadVciInformation, 3000,
       [] { return KovReadVciInformation(&u8[0], &u8[1], &u8[2]); }},
      {"KovSetVehicleSpeed", vci_sim::kSetVehicleSpeed, 5000,
       [] { return KovSetVehicleSpeed(0, 1, 2); }},
      {"KovSendFile", vci_sim::kSendFile, 5000, [] { return KovSendFile(sizeof chunk, chunk); }},
  };
}

// The calls that follow the late answer: each must get its own answer.
struct Probe {
  uint16_t function_id;
  std::function<void()> expect_own_answer;
};

std::vector<Probe> Probes() {
  return {
      {vci_sim::kReadSerial,
       [] {
         uint32_t serial[2] = {};
         EXPECT_EQ(KovReadSerial(serial), STATUS_NOERROR);
         EXPECT_EQ(serial[0], 0x304D4953u);  // "SIM0"
       }},
      {vci_sim::kFwVersion,
       [] {
         char text[4500] = {};
         float version = 0;
         EXPECT_EQ(KovFWVersion(text, &version), STATUS_NOERROR);
         EXPECT_STREQ(text, "2.10");
         EXPECT_EQ(version, 2.10f);
       }},
      {vci_sim::kReadVBatt,
       [] {
         char battery[4500] = {};
         EXPECT_EQ(KovReadVBatt(reinterpret_cast<uint8_t*>(battery)), STATUS_NOERROR);
         EXPECT_STREQ(battery, "12.6");
       }},
  };
}

TEST_F(LateAnswerTest, ALateAnswerIsDroppedByTheNextCommandsWhichGetTheirOwn) {
  for (const LateCase& c : LateCases()) {
    SCOPED_TRACE(c.name);
    const uint32_t late_ms = c.wait_ms + 2000;
    Vci().Faults().answers[c.function_id] = {.kind = Kind::kLate, .delay_ms = late_ms, .times = 1};
    ExpectNoAnswerAfter(c.wait_ms, c.call);
    if (Link().m_Connected == 0) Reopen();
    RunFor(late_ms);
    ASSERT_EQ(Link().m_CommDataTempCount, 1) << "the late answer waits in the queue";
    TakeDebugOutput();
    uint16_t dropped_by = 0;
    for (const Probe& probe : Probes()) {
      if (probe.function_id == c.function_id) continue;
      if (dropped_by == 0) dropped_by = probe.function_id;
      probe.expect_own_answer();
    }
    char dropped[80];
    std::snprintf(dropped, sizeof dropped,
                  "Kov2534DLL -> C2534Comm::ReadDataFromVCI answer not 0x%04X -> %04X\r\n",
                  static_cast<unsigned>(dropped_by), static_cast<unsigned>(c.function_id));
    EXPECT_TRUE(Contains(TakeDebugOutput(), TraceLine(dropped)));
    EXPECT_EQ(Link().m_CommDataTempCount, 0);
    EXPECT_EQ(Link().m_Connected, 1u);
  }
}

}  // namespace
}  // namespace driver::testing
