// The passthru program's view of messages: the line and the JSON object of a message in each of
// the forms the libraries hand on (the driver's four-byte identifier, the adapter's two bytes,
// a 29-bit one, K-line headers), flags and negative answers in words, and hex text read back.
#include "messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <nlohmann/json.hpp>

namespace passthru_tool {
namespace {

PASSTHRU_MSG Message(uint32_t protocol_id, uint32_t rx_status,
                     std::initializer_list<uint8_t> data) {
  PASSTHRU_MSG m;
  std::memset(&m, 0, sizeof m);
  m.ProtocolID = protocol_id;
  m.RxStatus = rx_status;
  std::copy(data.begin(), data.end(), m.Data);
  m.DataSize = static_cast<uint32_t>(data.size());
  return m;
}

TEST(MessageLine, EachFormGivesTheSameFields) {
  const struct {
    const char* what;
    PASSTHRU_MSG message;
    const char* line;
  } cases[] = {
      {"the driver's four-byte identifier", Message(ISO15765, 0, {0, 0, 0x07, 0xE8, 0x41, 0x0C}),
       "0.215 ISO15765 7E8 410C -"},
      {"the adapter's two bytes", Message(ISO15765, 0, {0x07, 0xE8, 0x41, 0x0C}),
       "0.215 ISO15765 7E8 410C -"},
      {"a 29-bit identifier", Message(CAN, CAN_29BIT_ID, {0x18, 0xDA, 0xF1, 0x10, 0x62}),
       "0.215 CAN 18DAF110 62 CAN_29BIT_ID"},
      {"an identifier alone", Message(CAN, 0, {0, 0, 0x07, 0xE8}), "0.215 CAN 7E8 - -"},
      {"flags, one without a name",
       Message(ISO15765, TX_MSG_TYPE | TX_DONE | 0x40000, {0, 0, 7, 0xE0}),
       "0.215 ISO15765 7E0 - TX_MSG_TYPE|TX_INDICATION|0x40000"},
      {"K-line header bytes", Message(ISO9141, RX_BREAK, {0x48, 0x6B, 0x10, 0x41, 0x0D, 0x39}),
       "0.215 ISO9141 - 486B10410D39 RX_BREAK"},
      {"a protocol without a name", Message(0x20, 0, {0x01}), "0.215 0x20 - 01 -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MessageLine(c.message, 0.2151), c.line);
  }
}

TEST(MessageLine, ASizeBeyondTheRecordIsReadNoFurtherThanTheRecord) {
  PASSTHRU_MSG m = Message(ISO15765, 0, {0, 0, 0x07, 0xE8});
  m.DataSize = 0xFFFFFFFF;
  const std::string line = MessageLine(m, 0);
  // The identifier, then the rest of the record's data in hex.
  EXPECT_EQ(line.size(),
            std::string("0.000 ISO15765 7E8  -").size() + 2 * (passthru::kMsgDataSize - 4));
}

TEST(MessageJson, ParsesBackToTheFields) {
  auto j = nlohmann::json::parse(MessageJson(
      Message(ISO15765, START_OF_MESSAGE | ISO15765_ADDR_TYPE, {0x07, 0xE8, 0x62}), 1.5));
  EXPECT_EQ(j.at("time"), 1.5);
  EXPECT_EQ(j.at("protocol"), "ISO15765");
  EXPECT_EQ(j.at("id"), 0x7E8);
  EXPECT_EQ(j.at("data"), "62");
  EXPECT_EQ(j.at("rx_status"), (nlohmann::json{"START_OF_MESSAGE", "ISO15765_ADDR_TYPE"}));
  EXPECT_EQ(j.at("rx_status_value"), START_OF_MESSAGE | ISO15765_ADDR_TYPE);

  j = nlohmann::json::parse(MessageJson(Message(ISO14230, 0, {0x83, 0xF1, 0x10}), 0));
  EXPECT_TRUE(j.at("id").is_null());
  EXPECT_EQ(j.at("data"), "83F110");
}

TEST(Candump, TheLogAndTheSpacedFormsOfEachFrame) {
  std::vector<uint8_t> eleven(11);
  for (std::size_t i = 0; i < eleven.size(); ++i) eleven[i] = static_cast<uint8_t>(i);
  PASSTHRU_MSG fd = Message(ISO15765, 0, {0, 0, 0x07, 0xE8});
  std::copy(eleven.begin(), eleven.end(), fd.Data + 4);
  fd.DataSize = 4 + 11;
  PASSTHRU_MSG too_long = Message(ISO15765, 0, {0, 0, 0x07, 0xE8});
  too_long.DataSize = 4 + 65;
  const uint64_t time = 1700000000123456;
  const struct {
    const char* what;
    PASSTHRU_MSG message;
    const char* log;
    const char* spaced;
  } cases[] = {
      {"the driver's four-byte identifier",
       Message(ISO15765, 0, {0, 0, 7, 0xE8, 0x41, 0x0C, 0x1A, 0xF8}),
       "(1700000000.123456) noxa0 7E8#410C1AF8", "  noxa0  7E8   [4]  41 0C 1A F8"},
      {"the adapter's two bytes", Message(CAN, 0, {7, 0xE8, 0x41}),
       "(1700000000.123456) noxa0 7E8#41", "  noxa0  7E8   [1]  41"},
      {"a 29-bit identifier", Message(CAN, CAN_29BIT_ID, {0x18, 0xDA, 0xF1, 0x10, 0x62}),
       "(1700000000.123456) noxa0 18DAF110#62", "  noxa0  18DAF110   [1]  62"},
      {"no data", Message(CAN, 0, {0, 0, 7, 0xE8}), "(1700000000.123456) noxa0 7E8#",
       "  noxa0  7E8   [0]  "},
      {"more than a classic frame", fd, "(1700000000.123456) noxa0 7E8##0000102030405060708090A",
       "  noxa0  7E8  [11]  00 01 02 03 04 05 06 07 08 09 0A"},
      {"more than any frame", too_long, "", ""},
      {"off CAN", Message(ISO9141, 0, {0x48, 0x6B, 0x10, 0x41}), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CandumpLogLine(c.message, time), c.log);
    EXPECT_EQ(CandumpLine(c.message, std::nullopt), c.spaced);
  }
  EXPECT_EQ(CandumpLine(cases[0].message, 250000), " (0.250000)  noxa0  7E8   [4]  41 0C 1A F8");
}

TEST(NegativeResponseName, TheCodesByTheirNames) {
  const std::pair<uint8_t, const char*> cases[] = {
      {0x11, "serviceNotSupported"},
      {0x12, "subFunctionNotSupported"},
      {0x13, "incorrectMessageLengthOrInvalidFormat"},
      {0x22, "conditionsNotCorrect"},
      {0x31, "requestOutOfRange"},
      {0x33, "securityAccessDenied"},
      {0x35, "invalidKey"},
      {0x36, "exceedNumberOfAttempts"},
      {0x37, "requiredTimeDelayNotExpired"},
      {0x78, "requestCorrectlyReceived-ResponsePending"},
      {0x7E, "subFunctionNotSupportedInActiveSession"},
      {0x7F, "serviceNotSupportedInActiveSession"},
      {0x00, "unknown"},
  };
  for (const auto& [code, name] : cases) EXPECT_STREQ(NegativeResponseName(code), name) << +code;
}

TEST(ParseHex, BytesAndNumbersInTheFormsACommandLineGives) {
  using Bytes = std::vector<uint8_t>;
  EXPECT_EQ(ParseHexBytes({"10", "03"}, 8), (Bytes{0x10, 0x03}));
  EXPECT_EQ(ParseHexBytes({"1003"}, 8), (Bytes{0x10, 0x03}));
  EXPECT_EQ(ParseHexBytes({"10 03,fF"}, 8), (Bytes{0x10, 0x03, 0xFF}));
  EXPECT_EQ(ParseHexBytes({}, 8), Bytes{});
  for (const auto& bad : std::vector<std::vector<std::string>>{{"1"}, {"1 03"}, {"GG"}, {"0x10"}}) {
    EXPECT_EQ(ParseHexBytes(bad, 8), std::nullopt) << bad[0];
  }
  EXPECT_EQ(ParseHexBytes({"010203"}, 2), std::nullopt);

  EXPECT_EQ(ParseHexNumber("7E0", 0x7FF), 0x7E0u);
  EXPECT_EQ(ParseHexNumber("0x7e0", 0x7FF), 0x7E0u);
  EXPECT_EQ(ParseHexNumber("800", 0x7FF), std::nullopt);
  EXPECT_EQ(ParseHexNumber("123456789", UINT32_MAX), std::nullopt);
  EXPECT_EQ(ParseHexNumber("", 0xFF), std::nullopt);
  EXPECT_EQ(ParseHexNumber("0x", 0xFF), std::nullopt);
}

}  // namespace
}  // namespace passthru_tool
