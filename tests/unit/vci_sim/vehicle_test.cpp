// The vehicle model's answers, on ISO 15765 and on the K-line protocols.
#include "vci_sim/vehicle.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace vci_sim::test {
namespace {

struct VehicleCase {
  const char* name;
  uint32_t protocol_id;
  std::string request;
  std::string answer;  // empty: no answer
};

TEST(Vehicle, Answers) {
  Vehicle vehicle;
  vehicle.State().engine_rpm = 850;
  vehicle.State().speed_kmh = 42;
  vehicle.State().vin = "WSIM1234567890123";
  const std::string vin = "57 53 49 4D 31 32 33 34 35 36 37 38 39 30 31 32 33";
  const VehicleCase cases[] = {
      {"PID 00, functional", 6, "00 00 07 DF 01 00", "00 00 07 E8 41 00 08 18 00 00"},
      {"PID 0C engine speed: 850 rpm is 3400 quarters", 6, "00 00 07 DF 01 0C",
       "00 00 07 E8 41 0C 0D 48"},
      {"PID 0D vehicle speed", 6, "00 00 07 E0 01 0D", "00 00 07 E8 41 0D 2A"},
      {"PID 05 coolant, physical", 6, "00 00 07 E0 01 05", "00 00 07 E8 41 05 82"},
      {"unsupported PID, functional: silent", 6, "00 00 07 DF 01 42", ""},
      {"unsupported PID, physical: negative", 6, "00 00 07 E0 01 42", "00 00 07 E8 7F 01 31"},
      {"service 09 VIN", 6, "00 00 07 DF 09 02", "00 00 07 E8 49 02 01 " + vin},
      {"UDS session", 6, "00 00 07 E0 10 03", "00 00 07 E8 50 03 00 32 01 F4"},
      {"UDS VIN by identifier F190", 6, "00 00 07 E0 22 F1 90", "00 00 07 E8 62 F1 90 " + vin},
      {"UDS tester present", 6, "00 00 07 E0 3E 00", "00 00 07 E8 7E 00"},
      {"UDS tester present, no answer wanted", 6, "00 00 07 E0 3E 80", ""},
      {"unknown service, physical", 6, "00 00 07 E0 31 01", "00 00 07 E8 7F 31 11"},
      {"another CAN identifier: nobody answers", 6, "00 00 07 E1 01 0C", ""},
      {"ISO 9141", 3, "68 6A F1 01 0C", "48 6B 10 41 0C 0D 48"},
      {"ISO 14230", 4, "C2 33 F1 01 0D", "83 F1 10 41 0D 2A"},
      {"other protocols: silent", 1, "00 00 07 DF 01 0C", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VehicleMessage answer;
    const bool answered = vehicle.Answer(c.protocol_id, Hex(c.request), answer);
    EXPECT_EQ(answered, !c.answer.empty());
    if (answered) {
      EXPECT_EQ(ToHex(Bytes(answer.Data().begin(), answer.Data().end())), c.answer);
      EXPECT_EQ(answer.protocol_id, c.protocol_id);
    }
  }
}

class VehicleBehindTheVci : public SimulatorTest {};

TEST_F(VehicleBehindTheVci, WrittenRequestIsConfirmedThenAnsweredWithAMessage) {
  sim->TheVehicle().State().answer_delay_ms = 20;
  const Bytes data = Hex("00 00 07 DF 01 0C");
  Bytes payload = Hex("E8 03 00 00 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  payload.insert(payload.end(), {6, 0, 0, 0, 0, 0, 0, 0});
  payload.insert(payload.end(), data.begin(), data.end());
  FromPc(Packet(0x1003, payload));
  auto answers = Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(protocol::ReadHeader(answers[0])->FunctionID, 0x1003);
  Run(30);
  answers = Answers();
  ASSERT_EQ(answers.size(), 1u);
  const Bytes& message = answers[0];
  EXPECT_EQ(protocol::ReadHeader(message)->FunctionID, 0x1002);
  EXPECT_EQ(ToHex(Bytes(message.begin() + 8, message.begin() + 16)), "06 00 00 00 00 00 00 00");
  EXPECT_EQ(ToHex(Bytes(message.begin() + 24, message.end())),
            "08 00 00 00 08 00 00 00 00 00 07 E8 41 0C 0D 48");
}

TEST_F(VehicleBehindTheVci, StreamAtARate) {
  sim->StartStream({.rate_per_s = 100, .count = 5});
  Run(200);
  EXPECT_EQ(sim->StreamSent(), 5u);
  EXPECT_EQ(Answers().size(), 5u);
}

// As fast as the link takes: a stream that found the link full goes on when room comes back.
TEST_F(VehicleBehindTheVci, StreamAsFastAsTheLinkTakesWaitsForRoom) {
  link->SetRoom(0);
  sim->StartStream({.rate_per_s = 0, .count = 50});
  Run(20);
  EXPECT_EQ(sim->StreamSent(), 0u);
  link->SetRoom(1 << 20);
  Run(20);
  EXPECT_EQ(sim->StreamSent(), 50u);
  EXPECT_EQ(Answers().size(), 50u);
}

}  // namespace
}  // namespace vci_sim::test
