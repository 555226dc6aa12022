// The 04.04 rules of the front as tables: the rates per protocol, the parameters and their
// ranges, message sizes, filters, and a text for every status.
#include "driver/api_0404/rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

namespace driver::api_0404 {
namespace {

PASSTHRU_MSG Message(uint32_t protocol_id, std::initializer_list<uint8_t> data) {
  PASSTHRU_MSG m;
  std::memset(&m, 0, sizeof m);
  m.ProtocolID = protocol_id;
  std::copy(data.begin(), data.end(), m.Data);
  m.DataSize = static_cast<uint32_t>(data.size());
  return m;
}

TEST(Rules0404, RatesAndParametersPerProtocol) {
  const struct {
    uint32_t protocol, parameter, value, expected;
  } cases[] = {
      {ISO15765, DATA_RATE, 500000, STATUS_NOERROR},
      {ISO15765, DATA_RATE, 125000, STATUS_NOERROR},
      {CAN, DATA_RATE, 250000, STATUS_NOERROR},
      {CAN, DATA_RATE, 1, ERR_INVALID_BAUDRATE},
      {ISO9141, DATA_RATE, 10400, STATUS_NOERROR},
      {ISO14230, DATA_RATE, 500000, ERR_INVALID_BAUDRATE},
      {ISO15765, LOOPBACK, 1, STATUS_NOERROR},
      {ISO15765, LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE},
      {ISO15765, ISO15765_STMIN, 0x100, ERR_INVALID_IOCTL_VALUE},
      {CAN, ISO15765_BS, 8, ERR_NOT_SUPPORTED},
      {ISO9141, P3_MIN, 110, STATUS_NOERROR},
      {ISO9141, PARITY, 3, ERR_INVALID_IOCTL_VALUE},
      {ISO14230, 0x7777, 0, ERR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.protocol << " " << c.parameter << "=" << c.value);
    EXPECT_EQ(CheckConfig(c.protocol, c.parameter, c.value), c.expected);
  }
  for (const uint32_t protocol : {CAN, ISO15765, ISO9141, ISO14230}) {
    EXPECT_TRUE(ProtocolSupported(protocol));
    // Every protocol's parameters start with the rate the connect sets, then LOOPBACK off.
    ASSERT_GE(DefaultConfigs(protocol).size(), 2u);
    EXPECT_EQ(DefaultConfigs(protocol)[0].parameter, DATA_RATE);
    EXPECT_EQ(DefaultConfigs(protocol)[1].parameter, LOOPBACK);
  }
  EXPECT_FALSE(ProtocolSupported(J1850VPW));
  EXPECT_FALSE(SetOnVci(LOOPBACK));
  EXPECT_TRUE(SetOnVci(DATA_RATE));
}

TEST(Rules0404, MessageSizes) {
  PASSTHRU_MSG big = Message(ISO15765, {0, 0, 7, 0xE0});
  big.DataSize = 4099;
  PASSTHRU_MSG too_big = big;
  too_big.DataSize = 4100;
  const struct {
    const char* what;
    uint32_t protocol;
    PASSTHRU_MSG message;
    bool periodic;
    uint32_t expected;
  } cases[] = {
      {"a CAN frame", CAN, Message(CAN, {0, 0, 7, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8}), false, 0},
      {"a CAN frame of 9 bytes", CAN, Message(CAN, {0, 0, 7, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
       false, ERR_INVALID_MSG},
      {"an identifier cut short", CAN, Message(CAN, {0, 0, 7}), false, ERR_INVALID_MSG},
      {"the largest ISO 15765 message", ISO15765, big, false, 0},
      {"one byte more", ISO15765, too_big, false, ERR_INVALID_MSG},
      {"a segmented periodic message", ISO15765, big, true, ERR_INVALID_MSG},
      {"another protocol", ISO15765, Message(CAN, {0, 0, 7, 0xE0}), false, ERR_MSG_PROTOCOL_ID},
      {"an empty K-line message", ISO9141, Message(ISO9141, {}), false, ERR_INVALID_MSG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CheckMessage(c.protocol, c.message, c.periodic), c.expected);
  }
}

TEST(Rules0404, FiltersPassWhatAPassFilterMatchesAndNoBlockFilterDoes) {
  const PASSTHRU_MSG mask = Message(CAN, {0xFF, 0xFF, 0xFF, 0xF0});
  const owner::Filter0404 filters[] = {
      MakeFilter(PASS_FILTER, mask, Message(CAN, {0, 0, 0x07, 0xE0})),
      MakeFilter(BLOCK_FILTER, Message(CAN, {0xFF, 0xFF, 0xFF, 0xFF}),
                 Message(CAN, {0, 0, 0x07, 0xEA})),
      {}};
  EXPECT_TRUE(Passes(filters, Message(CAN, {0, 0, 0x07, 0xE8, 0x41})));
  EXPECT_FALSE(Passes(filters, Message(CAN, {0, 0, 0x07, 0xEA, 0x41})));
  EXPECT_FALSE(Passes(filters, Message(CAN, {0, 0, 0x07, 0xF8})));
  EXPECT_FALSE(Passes(filters, Message(CAN, {0, 0})));
  EXPECT_FALSE(Passes({}, Message(CAN, {0, 0, 0x07, 0xE8})));

  const PASSTHRU_MSG id = Message(ISO15765, {0, 0, 0x07, 0xE0});
  const PASSTHRU_MSG two_bytes = Message(ISO15765, {0x07, 0xE0});
  EXPECT_EQ(CheckFilter(ISO15765, FLOW_CONTROL_FILTER, id, id, &id), STATUS_NOERROR);
  EXPECT_EQ(CheckFilter(CAN, FLOW_CONTROL_FILTER, id, id, &id), ERR_NOT_SUPPORTED);
  EXPECT_EQ(CheckFilter(ISO15765, FLOW_CONTROL_FILTER, two_bytes, two_bytes, &two_bytes),
            ERR_INVALID_MSG);
  EXPECT_EQ(CheckFilter(ISO15765, PASS_FILTER, id, two_bytes, nullptr), ERR_INVALID_MSG);
  EXPECT_EQ(CheckFilter(ISO15765, 7, id, id, nullptr), ERR_NOT_SUPPORTED);
}

TEST(Rules0404, EveryStatusHasAText) {
  for (uint32_t status = STATUS_NOERROR; status <= ERR_INVALID_DEVICE_ID; ++status) {
    SCOPED_TRACE(status);
    const std::string text = StatusText(status, 0);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "Unknown status");
    EXPECT_LT(text.size(), 80u);
  }
  // A failure of the driver's own tells its detail; a VCI gone is not connected.
  EXPECT_STREQ(StatusText(ERR_FAILED, 0x1002), "Read Data From Vci Error");
  EXPECT_EQ(StatusOf(0x1009), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(StatusOf(0x1007), ERR_FAILED);
  EXPECT_EQ(StatusOf(ERR_TIMEOUT), ERR_TIMEOUT);
}

}  // namespace
}  // namespace driver::api_0404
