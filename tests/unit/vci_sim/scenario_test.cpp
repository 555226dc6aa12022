// Scenario files: a full round trip, the errors with their lines, and applying one.
#include "vci_sim/scenario.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace vci_sim::test {
namespace {

TEST(Scenario, RoundTrip) {
  Scenario scenario;
  const char* text =
      "# a VCI with old firmware\n"
      "serial 41 42 43 44 45 46 47 48\n"
      "firmware 2.09 old one\n"
      "am-version 0x0203\n"
      "can-volt 1 2\n"
      "high-can-ids 0x7E8 0x7E9\n"
      "low-can-ids 5\n"
      "vci-info 3 4 01 02 03 04 05\n"
      "fr-mode 1\nself-test 9\nmil-start-status 2\nbattery 11.9 V\n"
      "etc-answer 00 11\nfive-baud-keys 94 94\n"
      "file LOG.TXT 7 01 02 03\nrecord-list 41 00 42\n"
      "chunk-size 500\nchunk-pace 20\n"
      "mil-event 100 1 4660\necu-event 250\nframe-size 64\n"
      "vehicle rpm 3000\nvehicle speed 88\nvehicle coolant 70\nvehicle vin ABCDEFGHJKLMNPRST\n"
      "vehicle delay 0\nvehicle silent 1\nvehicle traffic 20\nvehicle pending 2\n"
      "fault 0x1000 late 3000 times 2\nfault 0x1309 negative 5\nfault 0x2210 other-id 0x1234\n"
      "fault 0x1301 never\nfault 0x1303 twice\n"
      "link corrupt-checksum 1\nlink repeat 2\nlink split 3 2500\nlink close-after 4\n"
      "link reconnect-delay 700\nlink drop-datagrams 5\nlink drop-every 6\n";
  ASSERT_EQ(ParseScenario(text, scenario), std::nullopt);
  EXPECT_EQ(scenario.device.firmware_text, "old one");
  EXPECT_EQ(scenario.device.high_can_ids, (std::vector<uint32_t>{0x7E8, 0x7E9}));
  EXPECT_EQ(scenario.faults.answers[0x1000].delay_ms, 3000u);
  EXPECT_EQ(scenario.faults.link.split_gap_ms, 2500u);
  EXPECT_EQ(scenario.vehicle.engine_rpm, 3000u);

  const std::string written = WriteScenario(scenario);
  Scenario again;
  ASSERT_EQ(ParseScenario(written, again), std::nullopt) << written;
  EXPECT_EQ(again, scenario) << written;
  EXPECT_EQ(WriteScenario(again), written);
}

TEST(Scenario, ErrorsNameTheLineAndTheReason) {
  const struct {
    const char* text;
    int line;
    const char* reason;
  } cases[] = {
      {"serial 01 02\n", 1, "serial: needs 8 values"},
      {"\n# fine\nfr-mode 256\n", 3, "not a number up to 255: 256"},
      {"colour blue\n", 1, "unknown setting colour"},
      {"fault 0x1000 sometimes\n", 1, "fault: unknown kind sometimes"},
      {"link split 3\n", 1, "link: needs 3 values"},
      {"etc-answer 0G\n", 1, "not a number up to 255: 0x0G"},
      {"chunk-size 1001\n", 1, "chunk-size: 1 to 1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Scenario scenario;
    const auto error = ParseScenario(c.text, scenario);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->line, c.line);
    EXPECT_NE(error->reason.find(c.reason), std::string::npos) << error->reason;
  }
  Scenario scenario;
  const auto missing = LoadScenarioFile("/nonexistent/scenario.txt", scenario);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->line, 0);
}

class ScenarioApplied : public SimulatorTest {};

TEST_F(ScenarioApplied, TheSimulatorAnswersAsTheScenarioSays) {
  Scenario scenario;
  ASSERT_EQ(ParseScenario("self-test 7\nfault 0x1303 never\n", scenario), std::nullopt);
  ApplyScenario(scenario, *sim);
  FromPc(Packet(0x1301, Hex("01 02")));
  FromPc(Packet(0x1303));
  const auto answers = Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(ToHex(answers[0]), ToHex(Packet(0x1301, Hex("07"))));
}

}  // namespace
}  // namespace vci_sim::test
