// The adapter's message conversions, its filter rule, the hex text of its log lines and the
// packed hardware-setting block, each as a table of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adapter/hw_setting.h"
#include "adapter/message_conversion.h"

namespace adapter {
namespace {

using Bytes = std::vector<uint8_t>;

PASSTHRU_MSG Message(uint32_t protocol, const Bytes& data) {
  PASSTHRU_MSG message{};
  message.ProtocolID = protocol;
  message.DataSize = static_cast<uint32_t>(data.size());
  std::memcpy(message.Data, data.data(), data.size());
  return message;
}

Bytes DataOf(const PASSTHRU_MSG& message) {
  return Bytes(message.Data, message.Data + message.DataSize);
}

TEST(AdapterConversion, WrittenMessagesTakeTheLibraryForm) {
  struct Case {
    uint32_t protocol;
    Bytes data;
    WriteForm form;
    uint32_t library_protocol;
    Bytes sent;
  };
  const Case cases[] = {
      // Short form: the third byte is dropped, the identifier gets its upper half.
      {0x20,
       {0x07, 0xE0, 0x02, 0x10, 0x03},
       WriteForm::kConverted,
       6,
       {0x00, 0x00, 0x07, 0xE0, 0x10, 0x03}},
      {0x16,
       {0x07, 0xDF, 0x02, 0x01, 0x00},
       WriteForm::kConverted,
       5,
       {0x00, 0x00, 0x07, 0xDF, 0x01, 0x00}},
      {0x06, {0x07, 0xE0, 0x02}, WriteForm::kConverted, 6, {0x00, 0x00, 0x07, 0xE0}},
      {0x28,
       {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00},
       WriteForm::kConverted,
       6,
       {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00}},
      {0x100050,
       {0x00, 0x00, 0x07, 0xE0, 0x3E},
       WriteForm::kConverted,
       0x100050,
       {0x00, 0x00, 0x07, 0xE0, 0x3E}},
      {0x20, {0x00, 0x00, 0x00, 0x00, 0x3E}, WriteForm::kInvalid, 6, {}},
      {0x20, {0x00, 0x07}, WriteForm::kInvalid, 6, {}},
      {0x20, {0x07, 0xE0}, WriteForm::kCannotConvert, 6, {}},
      // Other protocols pass as they are.
      {ISO9141,
       {0x68, 0x6A, 0xF1, 0x01, 0x0C},
       WriteForm::kAsGiven,
       ISO9141,
       {0x68, 0x6A, 0xF1, 0x01, 0x0C}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << c.protocol);
    PASSTHRU_MSG message = Message(c.protocol, c.data);
    EXPECT_EQ(ToLibraryForm(message), c.form);
    EXPECT_EQ(LibraryProtocol(c.protocol), c.library_protocol);
    if (c.form == WriteForm::kInvalid || c.form == WriteForm::kCannotConvert) continue;
    EXPECT_EQ(DataOf(message), c.sent);
    EXPECT_EQ((message.TxFlags & ISO15765_FRAME_PAD) != 0, c.form == WriteForm::kConverted);
    if (c.data[0] != 0 && c.form == WriteForm::kConverted) {
      EXPECT_EQ(message.ExtraDataIndex, message.DataSize);
    }
  }
}

TEST(AdapterConversion, ShortFormAtTheEdgeOfTheRoom) {
  Bytes data(kMaxWriteDataSize, 0x11);
  data[0] = 0x07;
  PASSTHRU_MSG message = Message(0x20, data);
  EXPECT_EQ(ToLibraryForm(message), WriteForm::kCannotConvert) << "513 bytes do not fit";
  data.pop_back();
  message = Message(0x20, data);
  EXPECT_EQ(ToLibraryForm(message), WriteForm::kConverted);
  EXPECT_EQ(message.DataSize, kMaxWriteDataSize);
  // A size whose one byte more wraps to 0 does not fit either, and nothing moves.
  uint8_t bytes[8] = {0x07, 0xE0, 0x02, 0x01};
  uint32_t size = 0xFFFFFFFF;
  EXPECT_FALSE(ShortToLongForm(bytes, size, sizeof bytes));
  EXPECT_EQ(size, 0xFFFFFFFFu);
  EXPECT_EQ(bytes[0], 0x07);
}

TEST(AdapterConversion, ReceivedMessagesTakeTheHostForm) {
  PASSTHRU_MSG message = Message(0x20, {0x00, 0x00, 0x07, 0xE8, 0x06, 0x41, 0x00});
  ASSERT_TRUE(ToHostForm(message));
  EXPECT_EQ(DataOf(message), (Bytes{0x07, 0xE8, 0x06, 0x41, 0x00}));
  PASSTHRU_MSG k_line = Message(0x10001, {0x48, 0x6B, 0x10, 0x41, 0x0C});
  ASSERT_TRUE(ToHostForm(k_line));
  EXPECT_EQ(DataOf(k_line), (Bytes{0x48, 0x6B, 0x10, 0x41, 0x0C})) << "outside the CAN family";
  // Refused, and left as they came: a CAN identifier cut short, and a size beyond the record
  // whatever the protocol.
  PASSTHRU_MSG short_one = Message(0x20, {0x07});
  EXPECT_FALSE(ToHostForm(short_one));
  EXPECT_EQ(short_one.DataSize, 1u);
  for (const uint32_t protocol : {0x20u, 0x10001u}) {
    PASSTHRU_MSG oversized = Message(protocol, {0x00, 0x00, 0x07, 0xE8});
    oversized.DataSize = passthru::kMsgDataSize + 1;
    EXPECT_FALSE(ToHostForm(oversized)) << protocol;
    EXPECT_EQ(oversized.Data[2], 0x07);
  }
  for (const uint32_t protocol : {0x06u, 0x16u, 0x20u, 0x28u, 0x100050u}) {
    EXPECT_TRUE(IsCanFamily(protocol)) << protocol;
  }
  for (const uint32_t protocol : {0x03u, 0x04u, 0x05u, 0x0Cu}) {
    EXPECT_FALSE(IsCanFamily(protocol)) << protocol;
  }
}

TEST(AdapterConversion, SkippedRecordsOfOneReadAreRemovedAndTheRestMoveUp) {
  struct Case {
    const char* name;
    std::vector<uint32_t> statuses;
    std::vector<uint8_t> kept;  // the first data byte of each record kept, in order
  };
  const Case cases[] = {
      {"none skipped", {0, 0, 0}, {0, 1, 2}},
      {"echo, confirmation and indication before the answer",
       {TX_MSG_TYPE, TX_DONE, START_OF_MESSAGE, 0},
       {3}},
      {"skipped between and after", {0, TX_MSG_TYPE | 0x10, 0, TX_DONE}, {0, 2}},
      {"all skipped", {TX_MSG_TYPE, START_OF_MESSAGE}, {}},
      {"other status bits stay", {0x04, 0x100}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PASSTHRU_MSG> records(c.statuses.size() + 1);
    for (size_t i = 0; i < c.statuses.size(); ++i) {
      records[i] = Message(0x20, {static_cast<uint8_t>(i), 0xAA});
      records[i].RxStatus = c.statuses[i];
    }
    records.back() = Message(0x20, {0xEE});
    const uint32_t kept = DropSkipped(records.data(), static_cast<uint32_t>(c.statuses.size()));
    ASSERT_EQ(kept, c.kept.size());
    for (uint32_t i = 0; i < kept; ++i) {
      EXPECT_EQ(DataOf(records[i]), (Bytes{c.kept[i], 0xAA})) << i;
      EXPECT_EQ(records[i].RxStatus & kSkippedRxStatus, 0u);
    }
    EXPECT_EQ(DataOf(records.back()), Bytes{0xEE}) << "nothing past the count is touched";
  }
}

TEST(AdapterFilter, EveryProtocolRow) {
  PASSTHRU_MSG mask{}, pattern{}, flow{};
  const FilterMessages filter{mask, pattern, flow};
  struct Case {
    const char* name;
    uint32_t protocol;
    Bytes data;
    FilterChange change;
    Bytes mask, pattern, flow;  // the three messages after the call, DataSize bytes each
  };
  const Case cases[] = {
      {"K-line, bit 7 clear", ISO14230, {0x68}, FilterChange::kPass, {0xC0}, {0x00}, {}},
      {"K-line again: in place", 0x0C, {0x01}, FilterChange::kNone, {0xC0}, {0x00}, {}},
      {"K-line, bit 7 set", ISO14230, {0x81}, FilterChange::kPass, {0xC0}, {0x80}, {}},
      {"0x10001", 0x10001, {}, FilterChange::kPass, {0xFF}, {0x48}, {}},
      {"0x10006: in place", 0x10006, {}, FilterChange::kNone, {0xFF}, {0x48}, {}},
      // Clears what the one-byte rows left, which the flow-control rows below would keep in
      // bytes 0 and 1.
      {"CAN: every call",
       0x16,
       {0x00, 0x00, 0x07, 0xE0},
       FilterChange::kPass,
       {0x00, 0x00, 0x07, 0x00},
       {0x00, 0x00, 0x07, 0x00},
       {0x00, 0x00, 0x00, 0x00}},
      {"request to 0x7E0",
       0x20,
       {0x00, 0x00, 0x07, 0xE0, 0x01},
       FilterChange::kFlowControl,
       {0xFF, 0xFF, 0xFF, 0xFF},
       {0x00, 0x00, 0x07, 0xE8},
       {0x00, 0x00, 0x07, 0xE0}},
      {"the same again: in place",
       0x06,
       {0x00, 0x00, 0x07, 0xE0},
       FilterChange::kNone,
       {0xFF, 0xFF, 0xFF, 0xFF},
       {0x00, 0x00, 0x07, 0xE8},
       {0x00, 0x00, 0x07, 0xE0}},
      {"request to 0x7E8 answers from 0x7E9",
       0x28,
       {0x00, 0x00, 0x07, 0xE8},
       FilterChange::kFlowControl,
       {0xFF, 0xFF, 0xFF, 0xFF},
       {0x00, 0x00, 0x07, 0xE9},
       {0x00, 0x00, 0x07, 0xE8}},
      {"functional request",
       0x100050,
       {0x00, 0x00, 0x07, 0xDF},
       FilterChange::kPass,
       {0x00, 0x00, 0x07, 0x00},
       {0x00, 0x00, 0x07, 0x00},
       {0x00, 0x00, 0x00, 0x00}},
      {"functional again: in place",
       0x20,
       {0x00, 0x00, 0x07, 0xDF},
       FilterChange::kNone,
       {0x00, 0x00, 0x07, 0x00},
       {0x00, 0x00, 0x07, 0x00},
       {0x00, 0x00, 0x00, 0x00}},
      {"CAN: again",
       0x16,
       {},
       FilterChange::kPass,
       {0x00, 0x00, 0x07, 0x00},
       {0x00, 0x00, 0x07, 0x00},
       {0x00, 0x00, 0x00, 0x00}},
      {"too short for its identifier",
       0x20,
       {0x00, 0x00, 0x07},
       FilterChange::kNone,
       {0x00, 0x00, 0x07, 0x00},
       {0x00, 0x00, 0x07, 0x00},
       {0x00, 0x00, 0x00, 0x00}},
      {"other protocols",
       ISO9141,
       {0x68},
       FilterChange::kNone,
       {0x00, 0x00, 0x07, 0x00},
       {0x00, 0x00, 0x07, 0x00},
       {0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        PlanMsgFilter(c.protocol, c.data.data(), static_cast<uint32_t>(c.data.size()), filter),
        c.change);
    EXPECT_EQ(DataOf(mask), c.mask);
    EXPECT_EQ(DataOf(pattern), c.pattern);
    EXPECT_EQ(DataOf(flow), c.flow);
    EXPECT_EQ(mask.ProtocolID | pattern.ProtocolID | flow.ProtocolID | mask.TxFlags, 0u);
  }
  ClearFilter(filter);
  EXPECT_EQ(mask.DataSize + pattern.DataSize + flow.DataSize + pattern.Data[2], 0u);
}

TEST(AdapterHexString, TwoLowerCaseDigitsAndABlankPerByte) {
  HexText text;
  const uint8_t data[] = {0x07, 0xE0, 0x0A, 0xFF};
  EXPECT_EQ(HexString(data, 4, text), "07 e0 0a ff ");
  EXPECT_EQ(HexString(data, 0, text), "");
  EXPECT_EQ(HexString(data, 65536 + 2, text), "07 e0 ") << "the count modulo 65536";
  const std::vector<uint8_t> record(passthru::kMsgDataSize + 10, 0xAB);
  EXPECT_EQ(HexString(record.data(), 60000, text).size(), 3 * passthru::kMsgDataSize)
      << "never past a record's data";
}

TEST(AdapterHwSetting, PackedBlockAndTimingParameters) {
  std::vector<uint8_t> block(kHostSettingBlockSize, 0);
  const auto store16 = [&](size_t offset, uint16_t value) {
    block[offset] = static_cast<uint8_t>(value);
    block[offset + 1] = static_cast<uint8_t>(value >> 8);
  };
  // Each value its own index + 0x100, so that a value in the wrong place shows.
  const size_t offsets[] = {0x68, 0x34, 0x6C, 0x78, 0x7C, 0x80, 0x84, 0x88, 0x8C,
                            0x90, 0x94, 0x98, 0x9C, 0xA0, 0xA4, 0xA8, 0xAC, 0xB0,
                            0xB4, 0xB8, 0xC4, 0xC8, 0xCC, 0xD0, 0xD4, 0xD8, 0xDC};
  for (size_t i = 0; i < std::size(offsets); ++i) {
    store16(offsets[i], static_cast<uint16_t>(0x100 + i));
  }
  store16(0xAC, 2500);
  const PackedSettingBlock packed = PackSettingBlock(block.data());
  for (size_t i = 0; i < kPackedValueCount; ++i) {
    const uint16_t value = static_cast<uint16_t>(packed[2 * i] | (packed[2 * i + 1] << 8));
    EXPECT_EQ(value, i == 16 ? 1000 : 0x100 + i) << "value " << i;
  }
  for (size_t i = 2 * kPackedValueCount; i < packed.size(); ++i) ASSERT_EQ(packed[i], 0);

  const auto timing = TimingParameters(packed);
  const SCONFIG expected[] = {
      {TIDLE, 1000}, {P1_MAX, 0x104}, {P2_MAX, 0x106}, {P3_MIN, 0x107}, {P4_MIN, 0x109}};
  for (size_t i = 0; i < kTimingParameterCount; ++i) {
    EXPECT_EQ(timing[i].Parameter, expected[i].Parameter);
    EXPECT_EQ(timing[i].Value, expected[i].Value);
  }

  store16(0x8C, 2000);
  EXPECT_EQ(KeepAlivePeriodMs(block.data()), 1500u);
  block[0x8E] = 0x00;
  block[0x8F] = 0x80;  // 0x800007D0: the 32-bit product wraps, as it always did
  EXPECT_EQ(KeepAlivePeriodMs(block.data()), ((0x800007D0u * 3) >> 2));
}

}  // namespace
}  // namespace adapter
