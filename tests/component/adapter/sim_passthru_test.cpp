// The simulated registered library on its own, as a host drives it: a conversation with the
// vehicle over ISO 15765 and K-line with echoes, indications and confirmations, the scripted
// faults, and the record of the calls.
#include "test_support/sim_passthru.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passthru/registered.h"
#include "platform/library.h"

namespace {

namespace registered = passthru::registered;

class SimPassThruTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library_.Load(NOXA_SIM_PASSTHRU_LIBRARY)) << library_.Error();
    Bind("PassThruOpen", open_);
    Bind("PassThruClose", close_);
    Bind("PassThruConnect", connect_);
    Bind("PassThruReadMsgs", read_);
    Bind("PassThruWriteMsgs", write_);
    Bind("PassThruStartMsgFilter", start_filter_);
    Bind("PassThruIoctl", ioctl_);
    Bind("SimPassThruScript", script_);
    Bind("SimPassThruCalls", calls_);
    ASSERT_EQ(script_("reset"), STATUS_NOERROR);
  }
  template <typename Function>
  void Bind(const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(library_.Resolve(name));
    ASSERT_NE(slot, nullptr) << name;
  }
  // Opens the device and connects a channel of `protocol` whose filter lets everything of
  // `pattern` through (a flow-control filter for ISO 15765).
  uint32_t OpenChannel(uint32_t protocol, std::vector<uint8_t> pattern) {
    uint32_t device = 0, channel = 0, filter = 0;
    EXPECT_EQ(open_(nullptr, &device), STATUS_NOERROR);
    EXPECT_EQ(connect_(device, protocol, 0, 0, &channel), STATUS_NOERROR);
    PASSTHRU_MSG mask{}, match{}, flow{};
    mask.DataSize = match.DataSize = static_cast<uint32_t>(pattern.size());
    for (size_t i = 0; i < pattern.size(); ++i) {
      mask.Data[i] = 0xFF;
      match.Data[i] = pattern[i];
    }
    flow = match;
    flow.Data[3] = 0xE0;
    const bool iso15765 = protocol == ISO15765;
    EXPECT_EQ(start_filter_(channel, iso15765 ? FLOW_CONTROL_FILTER : PASS_FILTER, &mask, &match,
                            iso15765 ? &flow : nullptr, &filter),
              STATUS_NOERROR);
    return channel;
  }
  uint32_t Write(uint32_t channel, uint32_t protocol, std::vector<uint8_t> data) {
    PASSTHRU_MSG message{};
    message.ProtocolID = protocol;
    message.DataSize = static_cast<uint32_t>(data.size());
    std::copy(data.begin(), data.end(), message.Data);
    uint32_t count = 1;
    return write_(channel, &message, &count, 100);
  }
  // The messages a read of up to `room` within `timeout_ms` returns, as status and data.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Read(uint32_t channel, uint32_t room,
                                                              uint32_t timeout_ms,
                                                              uint32_t* result = nullptr) {
    std::vector<PASSTHRU_MSG> messages(room);
    uint32_t count = room;
    const uint32_t status = read_(channel, messages.data(), &count, timeout_ms);
    if (result != nullptr) *result = status;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
    for (uint32_t i = 0; i < count; ++i) {
      out.push_back(
          {messages[i].RxStatus,
           std::vector<uint8_t>(messages[i].Data, messages[i].Data + messages[i].DataSize)});
    }
    return out;
  }
  std::string Calls() { return adapter::test::CallRecord(calls_); }

  platform::Library library_;
  registered::PassThruOpenFn open_ = nullptr;
  registered::PassThruCloseFn close_ = nullptr;
  registered::PassThruConnectFn connect_ = nullptr;
  registered::PassThruReadMsgsFn read_ = nullptr;
  registered::PassThruWriteMsgsFn write_ = nullptr;
  registered::PassThruStartMsgFilterFn start_filter_ = nullptr;
  registered::PassThruIoctlFn ioctl_ = nullptr;
  adapter::test::ScriptFn script_ = nullptr;
  adapter::test::CallsFn calls_ = nullptr;
};

TEST_F(SimPassThruTest, Iso15765AnswerWithEchoConfirmationAndIndication) {
  const uint32_t channel = OpenChannel(ISO15765, {0x00, 0x00, 0x07, 0xE8});
  ASSERT_EQ(script_("echo on\nconfirmation on\nindication on"), STATUS_NOERROR);
  ASSERT_EQ(Write(channel, ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x01, 0x0C}), STATUS_NOERROR);
  using Message = std::pair<uint32_t, std::vector<uint8_t>>;
  const std::vector<Message> expected = {
      {TX_MSG_TYPE, {0x00, 0x00, 0x07, 0xE0, 0x01, 0x0C}},
      {TX_DONE, {0x00, 0x00, 0x07, 0xE0}},
      {START_OF_MESSAGE, {0x00, 0x00, 0x07, 0xE8}},
      {0, {0x00, 0x00, 0x07, 0xE8, 0x41, 0x0C, 0x1A, 0xF8}},
  };
  EXPECT_EQ(Read(channel, 8, 0), expected);
  uint32_t result = 0;
  EXPECT_TRUE(Read(channel, 1, 0, &result).empty());
  EXPECT_EQ(result, ERR_BUFFER_EMPTY);

  // UDS over the same channel, without the extras.
  ASSERT_EQ(script_("echo off\nconfirmation off\nindication off"), STATUS_NOERROR);
  ASSERT_EQ(Write(channel, ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00}), STATUS_NOERROR);
  EXPECT_EQ(Read(channel, 8, 0), (std::vector<Message>{{0, {0x00, 0x00, 0x07, 0xE8, 0x7E, 0x00}}}));
  EXPECT_NE(Calls().find("PassThruOpen(NULL)\nPassThruConnect(1, 6, 0, 0)\n"), std::string::npos)
      << Calls();
}

TEST_F(SimPassThruTest, KLineAnswerAndScriptedFaults) {
  const uint32_t channel = OpenChannel(ISO9141, {0x48});
  ASSERT_EQ(Write(channel, ISO9141, {0x68, 0x6A, 0xF1, 0x01, 0x0C}), STATUS_NOERROR);
  using Message = std::pair<uint32_t, std::vector<uint8_t>>;
  EXPECT_EQ(Read(channel, 4, 0),
            (std::vector<Message>{{0, {0x48, 0x6B, 0x10, 0x41, 0x0C, 0x1A, 0xF8}}}));

  ASSERT_EQ(script_("silent on\nfail PassThruClose 0x07"), STATUS_NOERROR);
  ASSERT_EQ(Write(channel, ISO9141, {0x68, 0x6A, 0xF1, 0x01, 0x0C}), STATUS_NOERROR);
  uint32_t result = 0;
  EXPECT_TRUE(Read(channel, 1, 50, &result).empty()) << "a silent vehicle";
  EXPECT_EQ(result, ERR_TIMEOUT);
  EXPECT_EQ(close_(1), ERR_FAILED);
  EXPECT_EQ(script_("fail PassThruOpen\n"), ERR_FAILED) << "a line it does not understand";
  EXPECT_EQ(script_("reset"), STATUS_NOERROR);
  EXPECT_EQ(close_(1), STATUS_NOERROR);
  EXPECT_EQ(Calls(), "PassThruClose(1)\n");
  ASSERT_EQ(script_("record off"), STATUS_NOERROR);
  EXPECT_EQ(close_(1), ERR_INVALID_DEVICE_ID);
  EXPECT_EQ(Calls(), "PassThruClose(1)\n") << "a call with the record off leaves no line";
}

// The five-baud init's two keywords go only into room for two: less is refused with nothing
// written, as the driver refuses it.
TEST_F(SimPassThruTest, FiveBaudInitKeywordsNeedRoomForBoth) {
  const uint32_t channel = OpenChannel(ISO9141, {0x48});
  struct Case {
    uint32_t room;
    uint32_t result;
    uint32_t count;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {2, STATUS_NOERROR, 2, {0x08, 0x08, 0x00}},
      {8, STATUS_NOERROR, 2, {0x08, 0x08, 0x00}},
      {1, ERR_EXCEEDED_LIMIT, 1, {0x00, 0x00, 0x00}},
      {0, ERR_EXCEEDED_LIMIT, 0, {0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    uint8_t keywords[3] = {};
    SBYTE_ARRAY output{c.room, keywords};
    EXPECT_EQ(ioctl_(channel, FIVE_BAUD_INIT, nullptr, &output), c.result) << c.room;
    EXPECT_EQ(output.NumOfBytes, c.count) << c.room;
    EXPECT_EQ(std::vector<uint8_t>(keywords, keywords + 3), c.bytes) << c.room;
  }
}

}  // namespace
