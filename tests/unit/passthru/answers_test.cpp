// Answers told from traffic: for each request form (physical and functional, 11 and 29 bits, the
// K-line and J1850 headers, a fixed --from) what each received message is to it, and a busy
// bus's stream read as send, obd and uds read it.
#include "answers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

namespace passthru_tool {
namespace {

PASSTHRU_MSG Message(uint32_t protocol_id, std::initializer_list<uint8_t> data,
                     uint32_t rx_status = 0) {
  PASSTHRU_MSG m;
  std::memset(&m, 0, sizeof m);
  // As the driver hands messages on: ProtocolID 0 for the channel's protocol.
  m.ProtocolID = protocol_id == ISO15765 ? 0 : protocol_id;
  m.RxStatus = rx_status;
  std::copy(data.begin(), data.end(), m.Data);
  m.DataSize = static_cast<uint32_t>(data.size());
  return m;
}

// An 11-bit identifier in the driver's four-byte form, then the data.
PASSTHRU_MSG Can(uint32_t id, std::initializer_list<uint8_t> data, uint32_t rx_status = 0) {
  std::vector<uint8_t> bytes{static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                             static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  PASSTHRU_MSG m = Message(ISO15765, {}, rx_status | (id > 0x7FF ? CAN_29BIT_ID : 0));
  std::copy(bytes.begin(), bytes.end(), m.Data);
  m.DataSize = static_cast<uint32_t>(bytes.size());
  return m;
}

TEST(AnswerMatcher, TellsEachRequestsAnswersFromTraffic) {
  using K = AnswerKind;
  const AnswerMatcher speed(ISO15765, 0x7E0, {}, {0x01, 0x0D});
  const AnswerMatcher functional(ISO15765, 0x7DF, {}, {0x01, 0x0C});
  const AnswerMatcher vin(ISO15765, 0x7E0, {}, {0x22, 0xF1, 0x90});
  const AnswerMatcher session(ISO15765, 0x7E0, {}, {0x10, 0x83});  // answer suppressed bit
  const AnswerMatcher fixed(ISO15765, 0x7E0, {}, {0x01, 0x0D}, 0x7EA);
  const AnswerMatcher extended(ISO15765, 0x18DA10F1, {}, {0x22, 0xF1, 0x90});
  const AnswerMatcher extended_functional(ISO15765, 0x18DB33F1, {}, {0x01, 0x0C});
  const AnswerMatcher iso9141(ISO9141, 0, {0x68, 0x6A, 0xF1}, {0x01, 0x0C});
  const AnswerMatcher iso14230(ISO14230, 0, {0xC2, 0x33, 0xF1}, {0x01, 0x0D});
  const AnswerMatcher physical14230(ISO14230, 0, {0x82, 0x10, 0xF1}, {0x21, 0x01});
  const AnswerMatcher j1850(J1850VPW, 0, {0x68, 0x6A, 0xF1}, {0x09, 0x02});
  const struct {
    const char* what;
    const AnswerMatcher& request;
    PASSTHRU_MSG message;
    AnswerKind kind;
  } cases[] = {
      {"the answer", speed, Can(0x7E8, {0x41, 0x0D, 0x39}), K::kPositive},
      {"the engine speed broadcast", speed, Can(0x7E8, {0x41, 0x0C, 0x13, 0x48}), K::kTraffic},
      {"another unit's answer", speed, Can(0x7E9, {0x41, 0x0D, 0x39}), K::kTraffic},
      {"the request's echo", speed, Can(0x7E0, {0x01, 0x0D}, TX_MSG_TYPE), K::kTraffic},
      {"a first-frame indication", vin, Can(0x7E8, {0x62, 0xF1, 0x90}, START_OF_MESSAGE),
       K::kTraffic},
      {"an answer cut to its service byte", speed, Can(0x7E8, {0x41}), K::kTraffic},
      {"another service's answer", speed, Can(0x7E8, {0x49, 0x0D, 0x39}), K::kTraffic},
      {"a negative answer", speed, Can(0x7E8, {0x7F, 0x01, 0x31}), K::kNegative},
      {"a negative answer to another service", speed, Can(0x7E8, {0x7F, 0x22, 0x31}), K::kTraffic},
      {"a pending answer", vin, Can(0x7E8, {0x7F, 0x22, 0x78}), K::kPending},
      {"a cut negative answer", vin, Can(0x7E8, {0x7F, 0x22}), K::kTraffic},
      {"the identifier's answer", vin, Can(0x7E8, {0x62, 0xF1, 0x90, 0x53}), K::kPositive},
      {"another identifier's answer", vin, Can(0x7E8, {0x62, 0xF1, 0x91, 0x53}), K::kTraffic},
      {"a session without the suppress bit", session, Can(0x7E8, {0x50, 0x03}), K::kPositive},
      {"another session", session, Can(0x7E8, {0x50, 0x02}), K::kTraffic},
      {"functional: the engine unit", functional, Can(0x7E8, {0x41, 0x0C, 0x13, 0x48}),
       K::kPositive},
      {"functional: the last unit", functional, Can(0x7EF, {0x41, 0x0C, 0x13, 0x48}), K::kPositive},
      {"functional: not an answering id", functional, Can(0x7F0, {0x41, 0x0C, 0x13, 0x48}),
       K::kTraffic},
      {"--from: the unit named", fixed, Can(0x7EA, {0x41, 0x0D, 0x39}), K::kPositive},
      {"--from: the usual one", fixed, Can(0x7E8, {0x41, 0x0D, 0x39}), K::kTraffic},
      {"29-bit: source and target swapped", extended, Can(0x18DAF110, {0x62, 0xF1, 0x90}),
       K::kPositive},
      {"29-bit: another unit", extended, Can(0x18DAF111, {0x62, 0xF1, 0x90}), K::kTraffic},
      {"29-bit functional: any unit", extended_functional,
       Can(0x18DAF11A, {0x41, 0x0C, 0x13, 0x48}), K::kPositive},
      {"ISO 9141: the functional answer", iso9141,
       Message(ISO9141, {0x48, 0x6B, 0x10, 0x41, 0x0C, 0x13, 0x48}), K::kPositive},
      {"ISO 9141: a request of another tester", iso9141,
       Message(ISO9141, {0x68, 0x6A, 0xF2, 0x41, 0x0C, 0x13, 0x48}), K::kTraffic},
      {"ISO 14230: to the tester", iso14230,
       Message(ISO14230, {0x83, 0xF1, 0x10, 0x41, 0x0D, 0x39}), K::kPositive},
      {"ISO 14230: to another tester", iso14230,
       Message(ISO14230, {0x83, 0xF2, 0x10, 0x41, 0x0D, 0x39}), K::kTraffic},
      {"ISO 14230: with a length byte", iso14230,
       Message(ISO14230, {0x80, 0xF1, 0x10, 0x03, 0x41, 0x0D, 0x39}), K::kPositive},
      {"ISO 14230 physical: the unit asked", physical14230,
       Message(ISO14230, {0x83, 0xF1, 0x10, 0x61, 0x01, 0x00}), K::kPositive},
      {"ISO 14230 physical: another unit", physical14230,
       Message(ISO14230, {0x83, 0xF1, 0x11, 0x61, 0x01, 0x00}), K::kTraffic},
      {"J1850: the functional answer", j1850,
       Message(J1850VPW, {0x48, 0x6B, 0x10, 0x49, 0x02, 0x01, 0x31}), K::kPositive},
      {"J1850: a message of another protocol", j1850,
       Message(ISO9141, {0x48, 0x6B, 0x10, 0x49, 0x02, 0x01, 0x31}), K::kTraffic},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.request.Classify(c.message), c.kind) << c.what;
  }
}

TEST(AnswerMatcher, FindsTheAnswerBetweenTrafficOnABusyBus) {
  // Broadcasts before, between and after; another request's answer; a pending answer first.
  const PASSTHRU_MSG broadcast = Can(0x7E8, {0x41, 0x0C, 0x13, 0x48});
  const PASSTHRU_MSG stream[] = {
      broadcast,
      Can(0x7E8, {0x7F, 0x01, 0x78}),
      broadcast,
      Can(0x7E8, {0x41, 0x05, 0x80}),
      Can(0x7E8, {0x41, 0x0D, 0x00}),
      broadcast,
  };
  const AnswerMatcher request(ISO15765, 0x7E0, {}, {0x01, 0x0D});
  std::vector<AnswerKind> kinds;
  for (const PASSTHRU_MSG& m : stream) kinds.push_back(request.Classify(m));
  using K = AnswerKind;
  EXPECT_EQ(kinds, (std::vector<K>{K::kTraffic, K::kPending, K::kTraffic, K::kTraffic, K::kPositive,
                                   K::kTraffic}));
  std::size_t size = 0;
  const uint8_t* data = request.ServiceData(stream[4], &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), (std::vector<uint8_t>{0x41, 0x0D, 0x00}));
  EXPECT_EQ(request.ServiceData(stream[0], &size), nullptr);
}

}  // namespace
}  // namespace passthru_tool
